// Status code to call-ending tables of an outgoing INVITE.

#include "sip/outcome/SIPCallEnding.h"
#include "sip/header/SIPStatusCodes.h"

#include "sip/api/SIPCallHandler.h"

namespace {

using Call = SIPCallHandler;

constexpr const char* kRejectedText = "Called party rejected the call";
constexpr const char* kBusyText = "Called party is busy";

SIPCallEnding withReason(int mode) {
    return SIPCallEnding{mode, true, ""};
}
SIPCallEnding withText(int mode, const char* text) {
    return SIPCallEnding{mode, false, text};
}

// Busy before the far end rang; once it rang, a refusal is a rejection.
SIPCallEnding busyOrRejected(bool ringing) {
    return ringing ? withText(Call::CALLSTATEMODE_DISCONNECTED_REJECT, kRejectedText)
                   : withText(Call::CALLSTATEMODE_DISCONNECTED_BUSY, kBusyText);
}

}  // namespace

SIPCallEnding SIPCallEnding::forRedirect(int status) {
    switch (status) {
        case sip_status::kMultipleChoices:
        case sip_status::kMovedPermanently:
        case sip_status::kMovedTemporarily:
            return withReason(Call::CALLSTATEMODE_DISCONNECTED_REPLACED);
        case sip_status::kUseProxy:
        case sip_status::kAlternativeService:
            return withReason(Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE);
        default:
            return withReason(Call::CALLSTATEMODE_DISCONNECTED_UNKNOWN);
    }
}

bool SIPCallEnding::redirectOffersTargets(int status) {
    return status != sip_status::kUseProxy && status != sip_status::kAlternativeService;
}

SIPCallEnding SIPCallEnding::forClientError(int status, bool ringing) {
    switch (status) {
        case sip_status::kNotFound:
        case sip_status::kCallOrTransactionDoesNotExist:
            return withReason(Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE);
        case sip_status::kRequestTimeout:
            return withReason(ringing ? Call::CALLSTATEMODE_DISCONNECTED_UNANSWERED
                                      : Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE);
        case sip_status::kUnsupportedMediaType:
        case sip_status::kNotAcceptableHere:
            return withReason(Call::CALLSTATEMODE_DISCONNECTED_UNSUPPORTED_MEDIA);
        case sip_status::kTemporarilyUnavailable:
            return withReason(Call::CALLSTATEMODE_DISCONNECTED_TEMPORARILY_UNAVAILABLE);
        case sip_status::kBusyHere:
            return busyOrRejected(ringing);
        case sip_status::kRequestTerminated:
            return withReason(Call::CALLSTATEMODE_DISCONNECTED_UNANSWERED);
        default:
            return withReason(Call::CALLSTATEMODE_DISCONNECTED_UNKNOWN);
    }
}

SIPCallEnding SIPCallEnding::forServerError(int status) {
    return withReason(status == sip_status::kServiceUnavailable ||
                              status == sip_status::kServerTimeout
                          ? Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE
                          : Call::CALLSTATEMODE_DISCONNECTED_UNKNOWN);
}

SIPCallEnding SIPCallEnding::forGlobalFailure(int status, bool ringing) {
    switch (status) {
        case sip_status::kBusyEverywhere:
            return busyOrRejected(ringing);
        case sip_status::kDecline:
            return withReason(Call::CALLSTATEMODE_DISCONNECTED_REJECT);
        case sip_status::kDoesNotExistAnywhere:
            return withReason(Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE);
        case sip_status::kNotAcceptableGlobal:
            return withReason(Call::CALLSTATEMODE_DISCONNECTED_UNSUPPORTED_MEDIA);
        default:
            return withReason(Call::CALLSTATEMODE_DISCONNECTED_UNKNOWN);
    }
}
