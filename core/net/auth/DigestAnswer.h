#pragma once

#include "base/text/UniStr.h"

class UniStrBuf;

// The Digest answer to a challenge (RFC 2617, and RFC 2069 without qop), built
// once for every protocol that answers one: the HTTP proxy's
// Proxy-Authorization and SIP's Authorization and Proxy-Authorization.
namespace digest_answer {

struct Fields {
    UniStr user;
    UniStr realm;
    UniStr password;
    UniStr method;
    UniStr uri;
    UniStr nonce;
    UniStr algorithm;  // as offered ("MD5")
    bool hasOpaque = false;
    UniStr opaque;
    UniStr qop;     // "auth", or empty for the RFC 2069 answer
    UniStr nc;      // with qop only
    UniStr cnonce;  // with qop only
};

// 32 lower-case hexadecimal digits of the MD5 of the text.
UniStr md5Hex(const UniStrAbstract& text);
// With qop: MD5(HA1 ":" nonce ":" nc ":" cnonce ":" qop ":" HA2); without:
// MD5(HA1 ":" nonce ":" HA2); HA1 = MD5(user ":" realm ":" password), HA2 =
// MD5(method ":" uri).
UniStr response(const Fields& fields);
// The credentials after the word "Digest": response, nc, username, realm,
// nonce, algorithm, opaque (when offered), qop, cnonce and uri, separated by
// ", " (nc, qop and cnonce only with qop).
UniStr credentials(const Fields& fields);

// name="value" with '"' and '\' escaped, so that a value (a user name, a
// realm echoed back) cannot end the quotes early; and name=value.
void appendQuoted(UniStrBuf& out, const char* name, const UniStrAbstract& value);
void appendToken(UniStrBuf& out, const char* name, const UniStrAbstract& value);

}  // namespace digest_answer
