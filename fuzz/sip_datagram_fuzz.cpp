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
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "base/object/UniRef.h"
#include "sip/message/SIPMessage.h"
#include "sip/message/SIPReceived.h"

namespace {

constexpr size_t kMaxInput = 8 * 1024;
// Up to a datagram of this size every prefix is read; beyond it the prefixes
// that end near a line end (where a cut changes what the reader sees), the
// last bytes, and a stride of the others (the tests read every prefix of the
// seeds).
constexpr size_t kEveryPrefixUpTo = 256;
constexpr size_t kHeadStride = 17;
constexpr size_t kBodyStride = 61;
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

// The datagram from the message's first line on, as the reader reads it
// (line breaks and keep-alive bytes before it skipped).
std::string_view fromFirstLine(std::string_view datagram) {
    (void)sip_received::newMessageFor(nullptr, datagram);
    return datagram;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool namesContentLength(std::string_view name) {
    if (name.size() == 1) return name[0] == 'l' || name[0] == 'L';
    constexpr std::string_view kName = "content-length";
    if (name.size() != kName.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != kName[i]) return false;
    }
    return true;
}

// The Content-Length the head carries as sent (the parsed message has one
// even when the datagram has none: its body's length), or -1 without one or
// with one that is no number of at most ten digits.
long long writtenLength(std::string_view head) {
    // Lines end at any CR or LF, as the parser reads them; the first is the
    // start line.
    bool startLine = true;
    for (size_t at = 0; at < head.size();) {
        size_t end = head.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = head.size();
        const std::string_view line = head.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        if (startLine) {
            startLine = false;
            continue;
        }
        // A line that begins with a blank continues the field before it.
        if (isBlank(line.front())) continue;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos ||
            !namesContentLength(trimBlanks(line.substr(0, colon)))) {
            continue;
        }
        const std::string_view value = trimBlanks(line.substr(colon + 1));
        if (value.empty() || value.size() > 10) return -1;
        long long number = 0;
        for (const char c : value) {
            if (c < '0' || c > '9') return -1;
            number = number * 10 + (c - '0');
        }
        return number;
    }
    return -1;
}

// A datagram the reader took holds the whole message: its head ends with the
// empty line, and a Content-Length it carries is no more than its body.
void checkTaken(std::string_view datagram, SIPMessage* message) {
    datagram = fromFirstLine(datagram);
    const size_t headEnd = datagram.find(kHeadEnd);
    FUZZ_CHECK(headEnd != std::string_view::npos);
    const long long body = static_cast<long long>(datagram.size() - headEnd - kHeadEnd.size());
    FUZZ_CHECK(writtenLength(datagram.substr(0, headEnd + 2)) <= body);
    FUZZ_CHECK(message->getContentLength() <= body);
}

bool nearLineEnd(std::string_view text, size_t at) {
    for (size_t i = at >= 2 ? at - 2 : 0; i < text.size() && i <= at + 2; ++i) {
        if (text[i] == '\r' || text[i] == '\n') return true;
    }
    return false;
}

bool isCutPoint(std::string_view text, size_t headEnd, size_t length) {
    if (text.size() <= kEveryPrefixUpTo || length + 3 >= text.size()) return true;
    const size_t bodyStart =
        headEnd == std::string_view::npos ? text.size() : headEnd + kHeadEnd.size();
    if (length <= bodyStart) {
        return length % kHeadStride == 0 || nearLineEnd(text, length);
    }
    return length % kBodyStride == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    const std::string input = fuzz_support::asText(data, size);
    const std::string_view whole(input);
    const Verdict all = read(whole);
    if (all.message && all.refusal == nullptr) checkTaken(whole, all.message.get());

    // A recorded request: taken whole, its body just as long as its
    // Content-Length says.
    const std::string_view text = fromFirstLine(whole);
    const size_t headEnd = text.find(kHeadEnd);
    bool recorded = false;
    if (all.message && all.refusal == nullptr && all.message->isRequest()) {
        recorded = writtenLength(text.substr(0, headEnd + 2)) ==
                   static_cast<long long>(text.size() - headEnd - kHeadEnd.size());
    }
    const size_t skipped = whole.size() - text.size();
    for (size_t length = 1; length < size; ++length) {
        if (length > skipped && !isCutPoint(text, headEnd, length - skipped)) continue;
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
