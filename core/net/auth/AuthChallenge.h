#pragma once

#include "base/text/UniStr.h"

// One authentication challenge as a server or proxy sends it in a
// "WWW-Authenticate" or "Proxy-Authenticate" value: a scheme, a blank, then
// the scheme's parameters, e.g.
//
//   Digest realm="proxy", nonce="dcd98b71", qop="auth", algorithm=MD5
//
// The value is kept with blanks removed at both ends. Parameters are looked
// up leniently (see getParameter), the way proxies in the field write them.
class AuthChallenge {
public:
    explicit AuthChallenge(const UniStrAbstract& value);
    explicit AuthChallenge(const char* value);
    virtual ~AuthChallenge() = default;

    // The text before the first blank; the whole value when there is none.
    virtual UniStr getScheme() const;
    // The text after the first blank; empty when there is none.
    virtual UniStr getParameters() const;
    // The value of a parameter, found by a case-insensitive search for a blank
    // followed by the name, else for a comma followed by the name. "=" and
    // blanks after the name are skipped; a double-quoted value runs to the
    // next double quote (or the end), any other to the next blank or comma.
    // Empty when the name is not found.
    virtual UniStr getParameter(const char* name) const;
    virtual UniStr getParameter(const UniStrAbstract& name) const;
    virtual bool hasParameter(const char* name) const;
    virtual bool hasParameter(const UniStrAbstract& name) const;

    const UniStr& getValue() const { return value_; }

private:
    // Index just after the name, or -1.
    int findParameter(const UniStrAbstract& name) const;

    UniStr value_;
};
