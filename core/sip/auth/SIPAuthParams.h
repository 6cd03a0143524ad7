#pragma once

#include <utility>
#include <vector>

#include "base/text/UniStr.h"

// One challenge or credentials value of the SIP authentication fields
// (WWW-Authenticate, Proxy-Authenticate, Authorization, Proxy-Authorization,
// Authentication-Info), read into its scheme and parameters:
//
//   value      = [ scheme 1*SP ] auth-param *( sep auth-param )
//   auth-param = token BWS "=" BWS ( token / quoted-string )
//   sep        = 1*( "," / SP / HTAB )
//
//   Digest realm="atlanta.com", nonce="84a4cc6f", qop="auth,auth-int", stale=true
//   NTLM realm="SIP Communications Service", targetname="sip/srv.example.com", version=4
//   Kerberos realm="...", targetname="sip/srv", gssapi-data="YIIF...", opaque="3A0B"
//
// Parameters are found by name (ignoring case) among the parsed pairs, never
// by searching the text, so a name inside a quoted value is never taken for
// a parameter. A quoted value ends at the first unescaped double quote; "\x"
// stands for x. A token that is not followed by "=" after the parameters
// began starts a further challenge of the same field: reading stops there.
//
// Input is outside input: the value, each parameter and their number are
// bounded; parse() answers false for anything malformed or too large, and
// the caller answers no challenge that failed to parse.
class SIPAuthParams {
public:
    static constexpr int kMaxTextLength = 16384;
    static constexpr int kMaxParameters = 32;
    static constexpr int kMaxNameLength = 64;

    SIPAuthParams() = default;
    explicit SIPAuthParams(const UniStrAbstract& text) { parse(text); }

    // Reads text; false (with whatever was read kept) when it is malformed:
    // empty, too long, a parameter without "=" or value, an unterminated
    // quoted value, a repeated parameter name, a character outside the token
    // alphabet in a scheme or name, or too many parameters.
    bool parse(const UniStrAbstract& text);

    bool isValid() const { return valid_; }
    // The scheme as written ("Digest", "NTLM", "Kerberos"); empty when the
    // value starts with a parameter (an Authentication-Info value).
    const UniStr& getScheme() const { return scheme_; }
    bool isScheme(const char* name) const { return scheme_.equalsIgnoreCase(name); }
    bool has(const char* name) const { return find(name) != nullptr; }
    // The value without quotes and escapes; empty when absent.
    UniStr get(const char* name) const;
    int count() const { return static_cast<int>(params_.size()); }
    const UniStr& nameAt(int index) const { return params_[static_cast<size_t>(index)].first; }
    const UniStr& valueAt(int index) const { return params_[static_cast<size_t>(index)].second; }

private:
    const UniStr* find(const char* name) const;

    UniStr scheme_;
    std::vector<std::pair<UniStr, UniStr>> params_;
    bool valid_ = false;
};
