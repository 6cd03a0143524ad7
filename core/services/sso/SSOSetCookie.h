#pragma once

#include "base/text/UniStr.h"

// The login service's cookie in the header of its "getcookie" reply: the
// first "Set-Cookie:" header whose value holds "CLIENT" (a header's value
// runs to the next carriage return, or to the end of the header text). Its
// attributes are split at ';'; an attribute that is empty or has no '='
// after its first character is skipped; the name is the text before the
// first '=' trimmed of blanks, the value all text after it. A name holding
// "CLIENT" gives the cookie, else one holding "Expires" the expiry text,
// else one holding "Max-Age" counts as an expiry without a text.
struct SSOSetCookie {
    static constexpr const char* HEADER = "Set-Cookie:";
    static constexpr const char* COOKIE_NAME = "CLIENT";

    UniStr cookie;
    UniStr expires;
    bool hasCookie = false;
    bool hasExpiry = false;

    // A cookie and an expiry were both found.
    bool isComplete() const { return hasCookie && hasExpiry; }

    // The first CLIENT header of the header text; false without one.
    static bool parse(const UniStrAbstract& headerText, SSOSetCookie& out);
};
