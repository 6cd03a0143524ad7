#pragma once

// Text helpers of client authentication, shared by its answer and signing
// sources only.

#include <vector>

#include "base/object/UniRef.h"
#include "base/text/UniHeader.h"
#include "base/text/UniHeaderField.h"
#include "base/text/UniStr.h"
#include "base/text/UniStrBuf.h"
#include "net/auth/DigestAnswer.h"
#include "net/socket/NetTextConversions.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPStatusCodes.h"
#include "sip/message/SIPMessage.h"
#include "sip/message/SipFields.h"

namespace sip_auth_detail {

constexpr int kCnonceDigits = 16;
constexpr int kCrandDigits = 8;
constexpr const char* kSecurityContextVersion = "4";

using sip_detail::firstField;

// The values of every field of a kind, in order.
inline std::vector<UniRef<UniHeaderField>> fieldsOf(SIPMessage* message, int kind) {
    std::vector<UniRef<UniHeaderField>> out;
    UniHeader::Fields* fields = message->getFieldsByType(kind);
    if (fields == nullptr) return out;
    for (int i = 0; i < fields->size(); ++i) {
        out.push_back(UniRef<UniHeaderField>::adopt(static_cast<UniHeaderField*>(fields->get(i))));
    }
    delete fields;
    return out;
}

// The first challenge field's value of a response: WWW-Authenticate for 401,
// Proxy-Authenticate for 407; empty when missing.
inline UniStr challengeOf(SIPMessage* response, int statusCode) {
    if (response == nullptr) return UniStr();
    const int kind = statusCode == sip_status::kUnauthorized
                         ? SIPHeaderField::KIND_WWW_AUTHENTICATE
                         : SIPHeaderField::KIND_PROXY_AUTHENTICATE;
    UniHeaderField* field = response->getFieldByType(kind, 0);
    if (field == nullptr) return UniStr();
    const UniStr value = field->getValue();
    field->release();
    return value;
}

// name="value" (quotes and backslashes escaped) and name=value, as every
// Digest-style answer writes them.
using digest_answer::appendQuoted;
inline void appendBare(UniStrBuf& out, const char* name, const UniStrAbstract& value) {
    digest_answer::appendToken(out, name, value);
}

inline void appendPiece(UniStrBuf& out, const UniStrAbstract& piece) {
    out.append('<');
    out.append(piece);
    out.append('>');
}

inline UniStr trimBlanks(const UniStr& text) {
    int begin = 0;
    int end = text.length();
    while (begin < end && (text.charAt(begin) == ' ' || text.charAt(begin) == '\t')) ++begin;
    while (end > begin && (text.charAt(end - 1) == ' ' || text.charAt(end - 1) == '\t')) --end;
    return text.substring(begin, end - begin);
}

inline UniStr decimal(int value) {
    return UniStr() + value;
}

// The signed end of an NTLM or Kerberos answer: the random and sequence that
// were signed, the context's opaque, its token while one is due, and the
// signature.
inline void appendSignedParameters(UniStrBuf& out, const UniStrAbstract& crand, int sequence,
                                   const UniStrAbstract& opaque, bool sendToken,
                                   const UniStrAbstract& token, const UniStrAbstract& signature) {
    out.append(", ");
    appendQuoted(out, "crand", crand);
    out.append(", ");
    appendQuoted(out, "cnum", decimal(sequence));
    out.append(", ");
    appendQuoted(out, "opaque", opaque);
    if (sendToken) {
        out.append(", ");
        appendQuoted(out, "gssapi-data", token);
    }
    out.append(", ");
    appendQuoted(out, "response", signature);
}

inline bool isSecurityScheme(const UniStr& scheme) {
    return scheme.equalsIgnoreCase("NTLM") || scheme.equalsIgnoreCase("Kerberos");
}

}  // namespace sip_auth_detail
