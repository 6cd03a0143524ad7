#include "sip/message/SIPReceived.h"

#include <cctype>

#include "net/uri/URI.h"
#include "sip/header/SIPMethods.h"
#include "sip/header/SipText.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SIPResponse.h"

namespace {

// A message begins with a letter or digit, "[" or "{", or any other
// character a method token may begin with (RFC 3261 allows "!", "%", "~" and
// their kind); line breaks and keep-alive bytes before it are skipped.
bool isReceivedTextStart(unsigned char c) {
    return std::isalnum(c) || c == '[' || c == '{' || sip_text::isTokenChar(static_cast<char>(c));
}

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

}  // namespace sip_received
