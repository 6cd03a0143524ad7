// Status code to call-ending tables of an outgoing INVITE.

#include "sip/outcome/SIPCallEnding.h"

#include "sip/api/SIPCallHandler.h"

namespace {

using Call = SIPCallHandler;

constexpr const char* kRejectedText = "Called party rejected the call";
constexpr const char* kBusyText = "Called party is busy";

SIPCallEnding withReason(int mode) { return SIPCallEnding{mode, true, ""}; }
SIPCallEnding withText(int mode, const char* text) { return SIPCallEnding{mode, false, text}; }

// Busy before the far end rang; once it rang, a refusal is a rejection.
SIPCallEnding busyOrRejected(bool ringing) {
    return ringing ? withText(Call::CALLSTATEMODE_DISCONNECTED_REJECT, kRejectedText)
                   : withText(Call::CALLSTATEMODE_DISCONNECTED_BUSY, kBusyText);
}

}  // namespace

SIPCallEnding SIPCallEnding::forRedirect(int status) {
    switch (status) {
        case 300:
        case 301:
        case 302:
            return withReason(Call::CALLSTATEMODE_DISCONNECTED_REPLACED);
        case 305:
        case 380:
            return withReason(Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE);
        default:
            return withReason(Call::CALLSTATEMODE_DISCONNECTED_UNKNOWN);
    }
}

bool SIPCallEnding::redirectOffersTargets(int status) { return status != 305 && status != 380; }

SIPCallEnding SIPCallEnding::forClientError(int status, bool ringing) {
    switch (status) {
        case 404:
        case 481:
            return withReason(Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE);
        case 408:
            return withReason(ringing ? Call::CALLSTATEMODE_DISCONNECTED_UNANSWERED
                                      : Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE);
        case 415:
        case 488:
            return withReason(Call::CALLSTATEMODE_DISCONNECTED_UNSUPPORTED_MEDIA);
        case 480:
            return withReason(Call::CALLSTATEMODE_DISCONNECTED_TEMPORARILY_UNAVAILABLE);
        case 486:
            return busyOrRejected(ringing);
        case 487:
            return withReason(Call::CALLSTATEMODE_DISCONNECTED_UNANSWERED);
        default:
            return withReason(Call::CALLSTATEMODE_DISCONNECTED_UNKNOWN);
    }
}

SIPCallEnding SIPCallEnding::forServerError(int status) {
    return withReason(status == 503 || status == 504 ? Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE
                                                     : Call::CALLSTATEMODE_DISCONNECTED_UNKNOWN);
}

SIPCallEnding SIPCallEnding::forGlobalFailure(int status, bool ringing) {
    switch (status) {
        case 600:
            return busyOrRejected(ringing);
        case 603:
            return withReason(Call::CALLSTATEMODE_DISCONNECTED_REJECT);
        case 604:
            return withReason(Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE);
        case 606:
            return withReason(Call::CALLSTATEMODE_DISCONNECTED_UNSUPPORTED_MEDIA);
        default:
            return withReason(Call::CALLSTATEMODE_DISCONNECTED_UNKNOWN);
    }
}
