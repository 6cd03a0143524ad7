// Fuzz target of the SIP reader's datagram framing: the input is one received
// UDP datagram, read as the reader reads it (sip_received::read with the
// datagram's rules), and so are its prefixes, each as a datagram of its own.
// What must hold: nothing reads outside the input or loops; a datagram the
// reader takes holds its whole header section, ended by the empty line, and
// at least as much body as its Content-Length says; when the input is a whole
// request the reader takes (a recorded one: its body exactly as long as its
// Content-Length), every shorter prefix of it is no message (dropped) or is
// refused, with 400 when it is a request, so that none reaches a transaction
// or a call (the reader hands on only what it takes).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "base/object/UniRef.h"
#include "base/text/UniHeaderField.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/message/SIPMessage.h"
#include "sip/message/SIPReceived.h"

namespace {

constexpr size_t kMaxInput = 8 * 1024;
// Up to a datagram of this size every prefix is read; beyond it the prefixes
// that end near a line end (where cuts change what the reader sees) and a
// stride of the others.
constexpr size_t kEveryPrefixUpTo = 1500;
constexpr size_t kStride = 61;
constexpr std::string_view kHeadEnd = "\r\n\r\n";

struct Verdict {
    UniRef<SIPMessage> message;  // null: no message, dropped
    const char* refusal = nullptr;
    int status = 0;
};

Verdict read(std::string_view datagram) {
    Verdict verdict;
    verdict.message =
        sip_received::read(nullptr, datagram, true, &verdict.refusal, &verdict.status);
    return verdict;
}

// The Content-Length value, or -1 without one (or with one that is no number).
long long declaredLength(SIPMessage* message) {
    UniRef<UniHeaderField> field = UniRef<UniHeaderField>::adopt(
        message->getFieldByType(SIPHeaderField::KIND_CONTENT_LENGTH, 0));
    if (!field) return -1;
    const UniStr value = field->getValue().trim();
    if (!value.isNumeric() || value.length() > 10) return -1;
    return value.toInt64();
}

// The datagram from the message's first line on, as the reader reads it
// (line breaks and keep-alive bytes before it skipped).
std::string_view fromFirstLine(std::string_view datagram) {
    (void)sip_received::newMessageFor(nullptr, datagram);
    return datagram;
}

// A datagram the reader took holds the whole message.
void checkTaken(std::string_view datagram, SIPMessage* message) {
    datagram = fromFirstLine(datagram);
    const size_t headEnd = datagram.find(kHeadEnd);
    FUZZ_CHECK(headEnd != std::string_view::npos);
    const long long declared = declaredLength(message);
    const long long body = static_cast<long long>(datagram.size() - headEnd - kHeadEnd.size());
    FUZZ_CHECK(declared <= body);
}

bool nearLineEnd(std::string_view text, size_t at) {
    for (size_t i = at >= 2 ? at - 2 : 0; i < text.size() && i <= at + 2; ++i) {
        if (text[i] == '\r' || text[i] == '\n') return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    const std::string input = fuzz_support::asText(data, size);
    const std::string_view whole(input);
    const Verdict all = read(whole);
    if (all.message && all.refusal == nullptr) checkTaken(whole, all.message.get());

    // A recorded request: taken whole, its body just as long as it says.
    bool recorded = false;
    if (all.message && all.refusal == nullptr && all.message->isRequest()) {
        const std::string_view text = fromFirstLine(whole);
        const size_t headEnd = text.find(kHeadEnd);
        recorded = declaredLength(all.message.get()) ==
                   static_cast<long long>(text.size() - headEnd - kHeadEnd.size());
    }
    for (size_t length = 1; length < size; ++length) {
        if (size > kEveryPrefixUpTo && length % kStride != 0 && !nearLineEnd(whole, length)) {
            continue;
        }
        const std::string_view prefix = whole.substr(0, length);
        const Verdict cut = read(prefix);
        if (!cut.message) continue;
        if (cut.refusal == nullptr) {
            checkTaken(prefix, cut.message.get());
            FUZZ_CHECK(!recorded);
        } else if (recorded && cut.message->isRequest()) {
            FUZZ_CHECK(cut.status == 400);
        }
    }
    return 0;
}
