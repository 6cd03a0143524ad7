// Fuzz target of the SIP message parser: the input is one received message
// (request or response, chosen by the reader's own entry point). It is
// parsed, printed with full and compact names, and its print parsed again.
// What must hold: nothing reads outside the input or loops; print and parse
// reach a fixpoint within a few rounds, where full and compact names read
// back alike; the log summary and the field accessors work on whatever was
// parsed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "base/object/UniRef.h"
#include "base/text/UniStrBuf.h"
#include "sip/message/SIPMessage.h"
#include "sip/message/SIPReceived.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;
constexpr int kMaxRounds = 4;

// As the SIP reader reads received bytes.
UniRef<SIPMessage> parse(const std::string& text) {
    return sip_received::parse(nullptr, std::string_view(text));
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
    if (!first) return 0;  // no message: the reader drops such bytes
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
        FUZZ_CHECK(again.get() != nullptr);  // a printed message is one the reader takes
        const std::string next = print(again.get(), false);
        settled = next == previous;
        if (settled) {
            auto compact = parse(print(again.get(), true));
            FUZZ_CHECK(compact.get() != nullptr);
            FUZZ_CHECK(print(compact.get(), false) == next);
        }
        previous = next;
    }
    FUZZ_CHECK(settled);
    return 0;
}
