// Fuzz target of the SIP message parser: the input is one received message
// (request or response, chosen by its start as the receive path does). It is
// parsed, printed with full and compact names, and its print parsed again.
// What must hold: nothing reads outside the input or loops; print and parse
// reach a fixpoint within a few rounds, where full and compact names read
// back alike; the log summary and the field accessors work on whatever was
// parsed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "base/object/UniRef.h"
#include "base/text/UniStrBuf.h"
#include "sip/header/SIPMethods.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SIPResponse.h"

namespace {


constexpr size_t kMaxInput = 64 * 1024;
constexpr int kMaxRounds = 4;

UniRef<SIPMessage> parse(const std::string& text) {
    SIPMessage* message = nullptr;
    if (text.rfind("SIP/", 0) == 0) {
        message = new SIPResponse(nullptr, 0);
    } else {
        const size_t blank = text.find(' ');
        const int method = blank == std::string::npos
                               ? 0
                               : sip_method::fromName(text.data(), static_cast<int>(blank));
        message = new SIPRequest(nullptr, method, URI());
    }
    message->parse(UniStr(text.data(), static_cast<int>(text.size())));
    return UniRef<SIPMessage>::adopt(message);
}

std::string print(SIPMessage* message, bool compact) {
    const UniStr text = message->toString(compact);
    return std::string(text.c_str(), static_cast<size_t>(text.length()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string input = fuzz_support::asText(data, size);
    auto first = parse(input);
    UniStrBuf summary;
    first->getSummary(summary);
    (void)first->getToURI();
    (void)first->getContactURI();
    (void)first->getFromTag();
    (void)first->isComplete();

    // Printing is a fixpoint within a few rounds (a round may still drop what
    // a field could not hold, e.g. a failed Via or an SDP line), and the
    // compact print of the fixpoint reads back as the same message.
    std::string previous = print(first.get(), false);
    bool settled = false;
    for (int round = 0; round < kMaxRounds && !settled; ++round) {
        auto again = parse(previous);
        const std::string next = print(again.get(), false);
        settled = next == previous;
        if (settled) {
            auto compact = parse(print(again.get(), true));
            FUZZ_CHECK(print(compact.get(), false) == next);
        }
        previous = next;
    }
    FUZZ_CHECK(settled);
    return 0;
}
