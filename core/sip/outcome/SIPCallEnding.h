#pragma once

#include "base/text/UniStr.h"

// How a final failure response to an outgoing INVITE ends the call: the
// state mode reported with CALLSTATE_DISCONNECTED and its text. The tables
// live in one place so that the response handlers and their tests read the
// same rules.
struct SIPCallEnding {
    int mode = 0;
    // True: the response's reason text; false: fixedText.
    bool reasonText = true;
    const char* fixedText = "";

    // The text to report for a response with this reason text.
    UniStr textFor(const UniStr& reason) const { return reasonText ? reason : UniStr(fixedText); }

    // A 3xx: replaced for 300, 301, 302; unreachable for 305 and 380;
    // unknown otherwise.
    static SIPCallEnding forRedirect(int status);
    // A 4xx other than 401 and 407. ringing: the call shows RINGBACK.
    static SIPCallEnding forClientError(int status, bool ringing);
    // A 5xx.
    static SIPCallEnding forServerError(int status);
    // A 6xx.
    static SIPCallEnding forGlobalFailure(int status, bool ringing);
    // Whether a 3xx offers its Contacts as new targets (all but 305, 380).
    static bool redirectOffersTargets(int status);
};
