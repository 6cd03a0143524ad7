// Fuzz target of the in-call text protocol ZIVO: the input is a series of
// requests (INFO bodies of one call) separated by NUL bytes, each handed to
// the call's handler as the SIP call does, verbose and then terse.
// What must hold: nothing reads outside a request; the response is the
// version line and one known result per non-empty request line; the zones the
// listener heard of (changed, not deleted since) are exactly the handler's
// zones, each valid and found by its id; a point inside a zone finds an enabled
// zone that contains it; only http and https links without blanks or control
// characters reach the listener.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "callcontrol/mediacontrol/ZIVOHandler.h"
#include "callcontrol/mediacontrol/ZIVOListener.h"
#include "capability/ZIVOZone.h"

namespace {

constexpr size_t kMaxInput = 16 * 1024;
constexpr std::string_view kVersionLine = "Version: 1.0\r\n";

class TrackingListener : public ZIVOListener {
public:
    void onOpenLink(const UniStrAbstract& link) override {
        std::string scheme(link.view().substr(0, 8));
        for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        FUZZ_CHECK(scheme.rfind("http://", 0) == 0 || scheme == "https://");
        for (char c : link.view()) FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != 0x7F);
    }
    void onZoneChanged(int id) override { alive.insert(id); }
    void onZoneDeleted(int id) override { alive.erase(id); }

    std::set<int> alive;
};

// Non-empty pieces between CR and LF, as the handler counts request lines.
int requestLines(std::string_view request) {
    int lines = 0;
    size_t start = 0;
    while (start <= request.size()) {
        size_t end = request.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = request.size();
        if (end > start) ++lines;
        start = end + 1;
    }
    return lines;
}

// The response's result lines: each a known code, with its name when verbose.
int checkResponse(std::string_view response, bool verbose) {
    FUZZ_CHECK(response.substr(0, kVersionLine.size()) == kVersionLine);
    int results = 0;
    for (size_t at = kVersionLine.size(); at < response.size();) {
        const size_t end = response.find("\r\n", at);
        FUZZ_CHECK(end != std::string_view::npos);
        const std::string_view line = response.substr(at, end - at);
        const size_t blank = line.find(' ');
        const std::string code(line.substr(0, blank));
        const int result = std::stoi(code);
        FUZZ_CHECK(result <= ZIVOHandler::ZIVO_OK &&
                   result >= ZIVOHandler::ZIVO_UNSUPPORTED_COMMAND);
        FUZZ_CHECK(std::to_string(result) == code);
        if (verbose) {
            FUZZ_CHECK(blank != std::string_view::npos &&
                       line.substr(blank + 1) == ZIVOHandler::resultName(result));
        } else {
            FUZZ_CHECK(blank == std::string_view::npos);
        }
        ++results;
        at = end + 2;
    }
    return results;
}

void checkZones(ZIVOHandler& handler, const TrackingListener& listener) {
    FUZZ_CHECK(handler.getZoneCount() == static_cast<int>(listener.alive.size()));
    for (int id : listener.alive) {
        auto zone = UniRef<ZIVOZone>::adopt(handler.getZone(id));
        FUZZ_CHECK(zone.get() != nullptr);
        FUZZ_CHECK(zone->isValid());
        FUZZ_CHECK(zone->getId() == id);
        // The centre of an enabled zone finds a zone that holds it (a zone
        // narrower than the rounding of its centre has none).
        const double x = (zone->getX1() + zone->getX2()) / 2;
        const double y = (zone->getY1() + zone->getY2()) / 2;
        if (!zone->contains(x, y)) continue;
        auto hit = UniRef<ZIVOZone>::adopt(handler.getZoneAt(x, y));
        FUZZ_CHECK(hit.get() != nullptr);
        FUZZ_CHECK(hit->isEnabled() && hit->contains(x, y));
    }
    (void)handler.dumpZones(-1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string input = fuzz_support::asText(data, size);
    auto handler = UniRef<ZIVOHandler>::adopt(new ZIVOHandler());
    TrackingListener listener;
    handler->setListener(&listener);
    bool verbose = true;
    for (size_t start = 0; start <= input.size();) {
        size_t end = input.find('\0', start);
        if (end == std::string::npos) end = input.size();
        const std::string request = input.substr(start, end - start);
        handler->setVerbose(verbose);
        const UniStr response =
            handler->processRequest(UniStr(request.data(), static_cast<int>(request.size())));
        FUZZ_CHECK(checkResponse(response.view(), verbose) == requestLines(request));
        checkZones(*handler, listener);
        verbose = !verbose;
        start = end + 1;
    }
    handler->setListener(nullptr);
    return 0;
}
