#include "sip/message/SIPReceived.h"

#include <cctype>
#include <cstdint>

#include "net/uri/URI.h"
#include "sip/detail/SipText.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPMethods.h"
#include "sip/header/SIPStatusCodes.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SIPResponse.h"

namespace {

// A message begins with a letter or digit, "[" or "{", or any other
// character a method token may begin with (RFC 3261 allows "!", "%", "~" and
// their kind); line breaks and keep-alive bytes before it are skipped.
bool isReceivedTextStart(unsigned char c) {
    return std::isalnum(c) || c == '[' || c == '{' || sip_text::isTokenChar(static_cast<char>(c));
}

// The empty line that ends a header section.
constexpr std::string_view kReceivedHeadEnd = "\r\n\r\n";

bool startsWithSipVersion(std::string_view text) {
    return text.size() >= 4 && (text[0] == 'S' || text[0] == 's') &&
           (text[1] == 'I' || text[1] == 'i') && (text[2] == 'P' || text[2] == 'p') &&
           text[3] == '/';
}

}  // namespace

namespace sip_received {

UniRef<SIPMessage> newMessageFor(SIPMessageOwner* owner, std::string_view& text) {
    size_t start = 0;
    while (start < text.size() && !isReceivedTextStart(static_cast<unsigned char>(text[start]))) {
        ++start;
    }
    text.remove_prefix(start);
    size_t lineEnd = 0;
    while (lineEnd < text.size() && text[lineEnd] != '\n' && text[lineEnd] != '\r') ++lineEnd;
    // A first line shorter than the version, or without its line end, is no message.
    if (lineEnd < 8 || lineEnd >= text.size()) return UniRef<SIPMessage>();
    if (startsWithSipVersion(text)) {
        return UniRef<SIPMessage>::adopt(new SIPResponse(owner, 0));
    }
    // A request line ends with a SIP version, spaces after it allowed here:
    // a request with a wrong version or stray spaces is still answered (400,
    // 505), and so is one of a method we do not know (501).
    std::string_view line = text.substr(0, lineEnd);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    const size_t space = line.find(' ');
    const size_t lastSpace = line.rfind(' ');
    if (space == std::string_view::npos || space == lastSpace ||
        !startsWithSipVersion(line.substr(lastSpace + 1))) {
        return UniRef<SIPMessage>();
    }
    for (size_t i = 0; i < space; ++i) {
        if (!sip_text::isTokenChar(line[i])) return UniRef<SIPMessage>();
    }
    const int method = sip_method::fromName(text.data(), static_cast<int>(space));
    return UniRef<SIPMessage>::adopt(new SIPRequest(owner, method, URI()));
}

UniRef<SIPMessage> parse(SIPMessageOwner* owner, std::string_view text, bool* parsed) {
    UniRef<SIPMessage> message = newMessageFor(owner, text);
    const bool result = message && message->parse(sip_text::toUniStr(text));
    if (parsed) *parsed = result;
    return message;
}

const char* refusalOf(SIPMessage* message, bool parsed, std::string_view text, bool datagram,
                      int* status) {
    *status = sip_status::kBadRequest;
    // A datagram that ends inside its header section is a message cut short,
    // whatever its fields say: its last field may be a piece of one (a
    // Contact cut to "<sip:user@127"), and a field it lacks may be one it
    // would have had.
    const size_t headEnd = text.find(kReceivedHeadEnd);
    if (datagram && headEnd == std::string_view::npos) return "Incomplete Header Section";
    if (message->getFaultStatus() != 0) {
        *status = message->getFaultStatus();
        return message->getFaultReason();
    }
    if (!parsed) return "Message Too Large";
    for (int kind : {SIPHeaderField::KIND_VIA, SIPHeaderField::KIND_FROM, SIPHeaderField::KIND_TO,
                     SIPHeaderField::KIND_CALL_ID, SIPHeaderField::KIND_CSEQ}) {
        if (!message->hasFieldType(kind)) return "Missing Required Header Field";
    }
    // A request of a method we do not know is answered 501 later; a response
    // needs its status code and the method of its CSeq.
    if (!message->isRequest() &&
        (message->getMethod() == 0 || message->getCode() < sip_status::kTrying)) {
        return "Malformed Status-Line";
    }
    if (!datagram) return nullptr;
    // The body a datagram holds is all there is of it.
    const int64_t received = static_cast<int64_t>(text.size() - headEnd - kReceivedHeadEnd.size());
    UniRef<UniHeaderField> field = UniRef<UniHeaderField>::adopt(
        message->getFieldByType(SIPHeaderField::KIND_CONTENT_LENGTH, 0));
    if (!field) return nullptr;
    const UniStr declared = field->getValue().trim();
    if (!declared.isNumeric() || declared.length() > 10) return "Bad Content-Length";
    return declared.toInt64() <= received ? nullptr : "Content-Length Larger Than Message";
}

UniRef<SIPMessage> read(SIPMessageOwner* owner, std::string_view text, bool datagram,
                        const char** refusal, int* status) {
    *refusal = nullptr;
    *status = 0;
    UniRef<SIPMessage> message = newMessageFor(owner, text);
    if (!message) return message;
    const bool parsed = message->parse(sip_text::toUniStr(text));
    *refusal = refusalOf(message.get(), parsed, text, datagram, status);
    if (*refusal == nullptr) *status = 0;
    return message;
}

}  // namespace sip_received
