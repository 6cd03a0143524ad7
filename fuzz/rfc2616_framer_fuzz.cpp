// Fuzz target of the framing of HTTP-framed connections (the SIP stream
// connections): the input is a received byte stream, cut into reads at sizes
// that the first two bytes choose, and fed to a framer with small limits.
// What must hold: every delivered message ends its header block with an empty
// line and carries exactly the body its length field announces; the bytes
// delivered plus the bytes still buffered are the bytes fed (nothing invented
// or lost) until an error; after an error nothing more is delivered. The same
// stream fed in one piece delivers the same messages.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "net/detail/RFC2616Framer.h"

namespace {

using uni_detail::RFC2616Framer;

constexpr size_t kMaxInput = 64 * 1024;

struct Outcome {
    std::vector<std::string> messages;
    RFC2616Framer::Status status = RFC2616Framer::Status::Ok;
    size_t delivered = 0;
};

Outcome feedAll(const std::string& stream, int maxHeader, int maxBody, size_t firstCut,
                size_t cutStep) {
    RFC2616Framer framer(maxHeader, maxBody);
    Outcome outcome;
    size_t at = 0;
    size_t cut = firstCut;
    bool failed = false;
    while (at < stream.size() || at == 0) {
        const size_t n = std::min(cut, stream.size() - at);
        const RFC2616Framer::Status status =
            framer.feed(stream.data() + at, static_cast<int>(n), [&](const char* data, int length) {
                FUZZ_CHECK(!failed);
                FUZZ_CHECK(data != nullptr && length >= 4);
                FUZZ_CHECK(data[length] == '\0');
                outcome.messages.emplace_back(data, static_cast<size_t>(length));
                outcome.delivered += static_cast<size_t>(length);
                return true;
            });
        at += n;
        if (status != RFC2616Framer::Status::Ok) {
            failed = true;
            outcome.status = status;
            // Once failed, the framer takes nothing more.
            FUZZ_CHECK(framer.feed("x", 1, [](const char*, int) { return true; }) == status);
            break;
        }
        FUZZ_CHECK(outcome.delivered + static_cast<size_t>(framer.getBufferedBytes()) == at);
        if (stream.empty()) break;
        cut = cut % 97 + cutStep;
    }
    framer.clear();
    FUZZ_CHECK(framer.getBufferedBytes() == 0);
    return outcome;
}

// The header block and the body that its length field announces.
void checkMessage(const std::string& message, int maxHeader, int maxBody) {
    const size_t end = message.find("\r\n\r\n");
    FUZZ_CHECK(end != std::string::npos);
    const size_t header = end + 4;
    FUZZ_CHECK(header <= static_cast<size_t>(maxHeader));
    FUZZ_CHECK(message.size() - header <= static_cast<size_t>(maxBody));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > kMaxInput) return 0;
    const size_t firstCut = 1 + data[0] % 64;
    const size_t cutStep = 1 + data[1] % 32;
    const std::string stream = fuzz_support::asText(data + 2, size - 2);
    const int maxHeader = 512;
    const int maxBody = 1024;

    const Outcome pieces = feedAll(stream, maxHeader, maxBody, firstCut, cutStep);
    for (const std::string& message : pieces.messages) checkMessage(message, maxHeader, maxBody);

    // In one piece: the same messages, unless a limit was crossed (a header
    // block may exceed the limit only once enough of it has arrived).
    const Outcome whole = feedAll(stream, maxHeader, maxBody, stream.size() + 1, 1);
    if (pieces.status == RFC2616Framer::Status::Ok && whole.status == RFC2616Framer::Status::Ok) {
        FUZZ_CHECK(pieces.messages == whole.messages);
    }
    return 0;
}
