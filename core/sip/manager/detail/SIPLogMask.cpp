#include "sip/manager/detail/SIPLogMask.h"

#include "base/text/UniStrBuf.h"
#include "net/auth/HttpProxyAuth.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_Event.h"
#include "sip/header/SIPMethods.h"
#include "sip/message/SIPMessage.h"

namespace sip_detail {

namespace {

bool carriesPrivateBody(SIPMessage* message) {
    if (!message->isRequest()) return false;
    const int method = message->getMethod();
    if (method == sip_method::MESSAGE) return true;
    if (method != sip_method::PUBLISH) return false;
    if (!message->getContentType().equalsIgnoreCase("application/json")) return false;
    auto* event =
        static_cast<SIPHeaderField_Event*>(message->getFieldByType(SIPHeaderField::KIND_EVENT, 0));
    if (event == nullptr) return false;
    const bool instantMessage = event->getPackage().equalsIgnoreCase("x-tavesh-im");
    event->release();
    return instantMessage;
}

// The value of every service-token field ("X-Quenbit-TCS-Token: value")
// becomes "***"; the field's name stays, so a reader sees that one was sent.
UniStr maskServiceTokens(const UniStrAbstract& head) {
    static const char kName[] = "X-Quenbit-TCS-Token:";
    UniStrBuf out;
    int from = 0;
    for (;;) {
        const int at = head.indexOfIgnoreCase(kName, from);
        if (at < 0) break;
        const int valueStart = at + static_cast<int>(sizeof(kName)) - 1;
        if (at > 0 && head[at - 1] != '\n') {
            out.append(UniStr(head, from, valueStart - from));
            from = valueStart;
            continue;
        }
        int end = head.indexOf('\r', valueStart);
        if (end < 0) end = head.length();
        out.append(UniStr(head, from, valueStart - from));
        out.append(" ***");
        from = end;
    }
    out.append(UniStr(head, from, head.length() - from));
    return UniStr(out);
}

// The key and salt of every RFC 4568 key parameter of an SDP body
// ("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:<key||salt>|2^31") become
// "***": anyone reading the log could decrypt the media otherwise. The
// suite, the lifetime and the MKI stay readable.
UniStr maskSdesKeys(const UniStrAbstract& body) {
    static const char kName[] = "inline:";
    UniStrBuf out;
    int from = 0;
    for (;;) {
        const int at = body.indexOfIgnoreCase(kName, from);
        if (at < 0) break;
        const int keyStart = at + static_cast<int>(sizeof(kName)) - 1;
        int end = keyStart;
        while (end < body.length() && body[end] != '|' && body[end] != ';' && body[end] != ' ' &&
               body[end] != '\r' && body[end] != '\n') {
            ++end;
        }
        out.append(UniStr(body, from, keyStart - from));
        out.append("***");
        from = end;
    }
    out.append(UniStr(body, from, body.length() - from));
    return UniStr(out);
}

}  // namespace

UniStr maskSecurityTokens(const UniStrAbstract& text) {
    static const char kName[] = "gssapi-data";
    UniStrBuf out;
    int from = 0;
    for (;;) {
        const int at = text.indexOfIgnoreCase(kName, from);
        if (at < 0) break;
        int cursor = at + static_cast<int>(sizeof(kName)) - 1;
        while (cursor < text.length() && text[cursor] == ' ') ++cursor;
        if (cursor >= text.length() || text[cursor] != '=') {
            out.append(UniStr(text, from, cursor - from));
            from = cursor;
            continue;
        }
        ++cursor;
        while (cursor < text.length() && text[cursor] == ' ') ++cursor;
        out.append(UniStr(text, from, cursor - from));
        int end = cursor;
        if (end < text.length() && text[end] == '"') {
            end = text.indexOf('"', end + 1);
            end = end < 0 ? text.length() : end + 1;
        } else {
            while (end < text.length() && text[end] != ',' && text[end] != '\r' &&
                   text[end] != '\n') {
                ++end;
            }
        }
        out.append("\"***\"");
        from = end;
    }
    out.append(UniStr(text, from, text.length() - from));
    return UniStr(out);
}

UniStr maskMessageForLog(SIPMessage* message, const UniStrAbstract& text) {
    int headEnd = text.indexOf("\r\n\r\n");
    headEnd = headEnd < 0 ? text.length() : headEnd + 4;
    const UniStr head(text, 0, headEnd);
    UniStr masked = maskServiceTokens(maskSecurityTokens(maskAuthorizationHeaders(head)));
    if (headEnd < text.length()) {
        if (message != nullptr && carriesPrivateBody(message)) {
            masked += "***";
        } else {
            masked += maskSdesKeys(UniStr(text, headEnd, text.length() - headEnd));
        }
    }
    return masked;
}

}  // namespace sip_detail
