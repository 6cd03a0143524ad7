#pragma once

#include <vector>

#include "base/text/UniStr.h"

class SIPMessage;

// The new targets a 3xx to our INVITE offers: one per Contact whose URI is
// not empty and differs from the Request-URI, in the order of the Contacts.
// Each target is a SIP URI alias text ("display name" and a space, then the
// URI without its header part; the quotes are written even for an empty
// name) and the Contact URI's full text.
struct SIPRedirectTargets {
    // The alias of the target that was called: the To URI without its header
    // part, after "display name" and a space when the To has a display name.
    UniStr calledAlias;
    std::vector<UniStr> aliases;
    std::vector<UniStr> uris;

    // From the INVITE (Request-URI, To) and its 3xx response (Contacts).
    static SIPRedirectTargets collect(SIPMessage* invite, SIPMessage* response);
};
