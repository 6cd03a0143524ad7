// The class handlers of a response to one of our requests (1xx to 6xx) and
// the handling of a failed re-INVITE.

#include "sip/outcome/SIPResponseOutcome.h"
#include "sip/header/SIPStatusCodes.h"

#include "base/logging/UniLogger.h"
#include "sip/api/SIPEndpointHandler.h"
#include "sip/api/SIPInstantMessage.h"
#include "sip/api/SIPRegistrationClient.h"
#include "sip/api/SIPSubscriptionHandler.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_integer.h"
#include "sip/header/SIPMethods.h"
#include "sip/message/SIPResponse.h"
#include "sip/outcome/SIPCallEnding.h"
#include "sip/outcome/SIPOutcomeHost.h"
#include "sip/outcome/SIPRedirectTargets.h"
#include "sip/transaction/SIPTransaction.h"

namespace {

using Call = SIPCallHandler;
using Dialog = SIPManagedDialog;

constexpr const char* kRedirectParameters = "stack=sip";

UniStr reasonOf(SIPMessage* response) {
    return static_cast<SIPResponse*>(response)->getReasonPhrase();
}

}  // namespace

SIPResponseOutcome::SIPResponseOutcome(SIPResponseOutcomeHost& manager, SIPTransaction* transaction,
                                       SIPMessage* response)
    : manager_(manager),
      logger_(manager.getLogger()),
      transaction_(transaction),
      response_(response),
      request_(transaction->getRequest()),
      status_(response->getCode()),
      method_(response->getMethod()),
      reason_(reasonOf(response)),
      name_(transaction->toString()) {
    call_ = UniRef<SIPCallHandler>::adopt(manager_.findCallForTransaction(transaction));
    dialog_ = UniRef<SIPManagedDialog>::adopt(
        manager_.findDialogForMessage(response, SIPOutcomeLookup::ROLE_CLIENT));
}

void SIPResponseOutcome::run(bool reInviteFailure) {
    if (reInviteFailure) {
        onReInviteFailure();
        return;
    }
    if (status_ < 200) {
        onProvisionalResponse();
    } else if (status_ < 300) {
        onSuccessResponse();
    } else if (status_ < 400) {
        onRedirectResponse();
    } else if (status_ < 500) {
        onClientErrorResponse();
    } else if (status_ < 600) {
        onServerErrorResponse();
    } else {
        onGlobalFailureResponse();
    }
}

// --- helpers -------------------------------------------------------------------------------

bool SIPResponseOutcome::callIsRinging() {
    return call_ && call_->getCallState() == Call::CALLSTATE_RINGBACK;
}

int SIPResponseOutcome::exchangeOrder() {
    return call_ && call_->getRemoteOfferAnswerCount() == 0 ? SDP_FIRST : SDP_LATER;
}

UniRef<SIPManagedDialog> SIPResponseOutcome::newDialog() {
    return UniRef<SIPManagedDialog>::adopt(manager_.createDialog(request_.get(), response_));
}

void SIPResponseOutcome::markInstantMessageAnswered() {
    if (SIPInstantMessage* instantMessage = manager_.findInstantMessage(transaction_)) {
        manager_.markInstantMessageAnswered(instantMessage);
        instantMessage->release();
    }
}

void SIPResponseOutcome::subscriptionRejected() {
    UniRef<SIPSubscriptionHandler> subscription =
        UniRef<SIPSubscriptionHandler>::adopt(manager_.findSubscription(response_));
    if (!subscription) {
        logger_->error("%s: Cannot find subscription for incoming %d response.", name_.c_str(),
                       status_);
        return;
    }
    subscription->terminate(SIPSubscriptionHandler::REASON_REJECTED);
}

void SIPResponseOutcome::registrationFailed() {
    UniRef<SIPRegistrationClient> client =
        manager_.getEndpoint()->findRegClient(response_->getFromURI());
    if (!client) return;
    manager_.reportRegistrationStatus(client.get(), SIPRegistrationClient::STATE_UNREGISTERED,
                                      status_, reason_);
    manager_.getEndpoint()->removeRegClient(client.get());
}

void SIPResponseOutcome::endCallAndDialog(int mode, const UniStr& text) {
    if (call_) call_->handle_stateChanged(Call::CALLSTATE_DISCONNECTED, mode, text);
    if (dialog_) dialog_->terminate(Dialog::CAUSE_TERM_RESPONSE_RECEIVED, status_);
    if (call_) call_->handle_stateChanged(Call::CALLSTATE_IDLE, Call::CALLSTATEMODE_NONE, UniStr());
}

// --- 1xx -----------------------------------------------------------------------------------

bool SIPResponseOutcome::onProvisionalResponse() {
    if (method_ != sip_method::INVITE) return true;
    const UniStr toTag = response_->getToTag();
    if (!dialog_ && !toTag.isEmpty()) {
        dialog_ = newDialog();
        if (call_) {
            if (dialog_) call_->setSIPDialog(dialog_.get());
        } else {
            logger_->error("Created a dialog without a TlcCallSIP, the call can be leaked.");
        }
    }
    if (call_) {
        if (dialog_) dialog_->setCallIfNone(call_.get());
        call_->updateRemoteParty(response_, true);
        if (dialog_) {
            const int kind = manager_.config().provisionalAnswer ? SDP_ANSWER : SDP_OFFER;
            dialog_->processRemoteSDP(response_, SDP_REMOTE | kind | exchangeOrder());
        }
        call_->handle_stateChanged(
            status_ == sip_status::kRinging ? Call::CALLSTATE_RINGBACK : Call::CALLSTATE_PROCEEDING,
            Call::CALLSTATEMODE_NONE, UniStr());
    }
    if (dialog_) {
        const bool tagged = !toTag.isEmpty() && !response_->getFromTag().isEmpty();
        dialog_->setState(tagged ? Dialog::STATE_EARLY : Dialog::STATE_PROCEEDING);
    }
    return true;
}

// --- 2xx -----------------------------------------------------------------------------------

bool SIPResponseOutcome::onSuccessResponse() {
    switch (method_) {
        case sip_method::INVITE: {
            if (!call_) {
                if (!dialog_) {
                    logger_->error("%s: Cannot find call for incoming %d response.", name_.c_str(),
                                   status_);
                }
                return true;
            }
            call_->updateRemoteParty(response_, true);
            if (!dialog_) {
                dialog_ = newDialog();
                if (!dialog_) return true;
                call_->setSIPDialog(dialog_.get());
            }
            dialog_->setRemoteTag(response_->getToTag());
            dialog_->setCallIfNone(call_.get());
            // Our INVITE carried the offer: this is its answer; else the 2xx
            // carries the offer of a delayed exchange.
            const int kind = request_ && request_->hasBody() ? SDP_ANSWER : SDP_OFFER;
            if (kind == SDP_ANSWER) {
                // RFC 3261 13.2.2.4: the ACK goes as soon as the 2xx is
                // here; applying the answer (keys, sessions, media) comes
                // after. The 2xx confirms the dialog that the ACK goes in.
                // An ACK that answers a delayed offer needs the offer applied
                // first and is sent by the dialog afterwards.
                dialog_->setState(Dialog::STATE_CONFIRMED);
                dialog_->onIncomingResponse(response_);
                dialogTookResponse_ = true;
            }
            dialog_->processRemoteSDP(response_, SDP_REMOTE | kind | exchangeOrder());
            dialog_->setState(Dialog::STATE_CONFIRMED);
            const int mode = dialog_->isDelayedAnswerPending()
                                 ? Call::CALLSTATEMODE_CONNECTED_CALL_SETUP
                                 : Call::CALLSTATEMODE_CONNECTED_CALL;
            call_->handle_stateChanged(Call::CALLSTATE_CONNECTED, mode, UniStr());
            call_->onMediaSessionChangeDone();
            return true;
        }
        case sip_method::MESSAGE:
            markInstantMessageAnswered();
            return true;
        case sip_method::REGISTER:
            manager_.onRegistrationSuccessful(response_);
            return true;
        case sip_method::SUBSCRIBE: {
            UniRef<SIPSubscriptionHandler> subscription =
                UniRef<SIPSubscriptionHandler>::adopt(manager_.findSubscription(response_));
            if (!subscription) {
                logger_->error("%s: Cannot find subscription for incoming %d response.",
                               name_.c_str(), status_);
                return true;
            }
            int duration = 0;
            if (auto expires =
                    UniRef<SIPHeaderField_integer>::adopt(dynamic_cast<SIPHeaderField_integer*>(
                        response_->getFieldByType(SIPHeaderField::KIND_EXPIRES, 0)))) {
                duration = expires->getInt();
            } else {
                duration = subscription->getRequestedDuration();
                logger_->warn(
                    "%s: Incoming %d response has no \"Expires\" field (not compliant "
                    "with RFC-3265). Assuming original requested value (%d sec).",
                    name_.c_str(), status_, duration);
            }
            if (!dialog_) manager_.subscriberDialog(subscription.get(), request_.get(), response_);
            if (duration != 0) {
                subscription->onSubStateACTIVE(duration);
            } else {
                subscription->terminate(SIPSubscriptionHandler::REASON_DEFAULT);
            }
            return true;
        }
        default:
            return true;
    }
}

// --- 3xx -----------------------------------------------------------------------------------

bool SIPResponseOutcome::onRedirectResponse() {
    switch (method_) {
        case sip_method::INVITE: {
            if (!call_) return true;
            const SIPCallEnding ending = SIPCallEnding::forRedirect(status_);
            if (SIPCallEnding::redirectOffersTargets(status_) && !call_->hasReplacedCall()) {
                transaction_->stopTimers();
                const SIPRedirectTargets targets =
                    SIPRedirectTargets::collect(request_.get(), response_);
                if (!targets.aliases.empty() &&
                    call_->onRedirectRequested(targets.calledAlias, targets.aliases,
                                               targets.uris.front(), UniStr(kRedirectParameters))) {
                    call_->releaseParentUnlessRedirecting();
                }
            }
            call_->handle_stateChanged(Call::CALLSTATE_DISCONNECTED, ending.mode,
                                       ending.textFor(reason_));
            if (transaction_->getState() != SIPTransactionState::TERMINATED) {
                transaction_->setState(SIPTransactionState::TERMINATED);
            }
            return true;
        }
        case sip_method::MESSAGE:
            markInstantMessageAnswered();
            return true;
        case sip_method::REGISTER:
            manager_.onRegistrationRedirect(response_);
            return true;
        case sip_method::SUBSCRIBE:
            subscriptionRejected();
            return true;
        default:
            return true;
    }
}

// --- 4xx -----------------------------------------------------------------------------------

bool SIPResponseOutcome::onClientErrorResponse() {
    const bool challenge = sip_status::isChallenge(status_);
    switch (method_) {
        case sip_method::INVITE:
            if (!challenge && call_) {
                const SIPCallEnding ending =
                    SIPCallEnding::forClientError(status_, callIsRinging());
                call_->handle_stateChanged(Call::CALLSTATE_DISCONNECTED, ending.mode,
                                           ending.textFor(reason_));
            }
            if (dialog_) {
                if (challenge) {
                    if (call_) call_->clearSIPDialog();
                } else if (call_) {
                    dialog_->setCallIfNone(call_.get());
                }
                dialog_->terminate(Dialog::CAUSE_TERM_RESPONSE_RECEIVED, status_);
            } else if (call_ && !challenge) {
                call_->handle_stateChanged(Call::CALLSTATE_IDLE, Call::CALLSTATEMODE_NONE, reason_);
            }
            break;
        case sip_method::OPTIONS:
            if (status_ == sip_status::kCallOrTransactionDoesNotExist ||
                status_ == sip_status::kRequestTimeout) {
                UniRef<SIPCallHandler> call = call_;
                if (!call && dialog_) call = dialog_->getCall();
                if (call) {
                    call->handle_stateChanged(Call::CALLSTATE_DISCONNECTED,
                                              Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE,
                                              reason_);
                    if (dialog_) {
                        dialog_->terminate(Dialog::CAUSE_TERM_RESPONSE_RECEIVED, status_);
                    } else {
                        call->handle_stateChanged(Call::CALLSTATE_IDLE, Call::CALLSTATEMODE_NONE,
                                                  reason_);
                    }
                }
            }
            break;
        case sip_method::MESSAGE:
            markInstantMessageAnswered();
            break;
        case sip_method::REGISTER:
            if (!challenge) registrationFailed();
            break;
        case sip_method::SUBSCRIBE:
            if (!challenge) subscriptionRejected();
            break;
        default:
            break;
    }
    if (!challenge) return true;

    const bool retry = authenticate();
    if (!retry && call_) {
        call_->handle_stateChanged(Call::CALLSTATE_DISCONNECTED,
                                   Call::CALLSTATEMODE_DISCONNECTED_UNAUTHORIZED, reason_);
        call_->handle_stateChanged(Call::CALLSTATE_IDLE, Call::CALLSTATEMODE_NONE, UniStr());
    }
    if (!retry && method_ == sip_method::REGISTER) {
        // Nothing will answer this challenge: a registration still waiting
        // for it ends here instead of staying REGISTERING for ever.
        UniRef<SIPRegistrationClient> client =
            manager_.getEndpoint()->findRegClient(response_->getFromURI());
        if (client) {
            const int state = client->getState();
            if (state == SIPRegistrationClient::STATE_REGISTERING ||
                state == SIPRegistrationClient::STATE_UNREGISTERING) {
                manager_.reportRegistrationStatus(
                    client.get(), SIPRegistrationClient::STATE_UNREGISTERED, status_, reason_);
            }
        }
    }
    return true;
}

bool SIPResponseOutcome::authenticate() {
    if (call_) {
        logger_->info("%s: Current call will be no more handled by this transaction.",
                      name_.c_str());
    }
    const int kind = status_ == sip_status::kUnauthorized ? SIPHeaderField::KIND_WWW_AUTHENTICATE
                                                          : SIPHeaderField::KIND_PROXY_AUTHENTICATE;
    UniHeaderField* field = response_->getFieldByType(kind, 0);
    if (field == nullptr) {
        logger_->error(status_ == sip_status::kUnauthorized
                           ? "%s: Cannot find WWW-Authenticate field for incoming %d response."
                           : "%s: Cannot find Proxy-Authenticate field for incoming %d response.",
                       name_.c_str(), status_);
        return false;
    }
    const UniStr challenge = field->getValue();
    field->release();
    return manager_.onAuthenticationChallenge(status_, transaction_, challenge);
}

// --- 5xx and 6xx ---------------------------------------------------------------------------

bool SIPResponseOutcome::onServerErrorResponse() {
    switch (method_) {
        case sip_method::INVITE: {
            const SIPCallEnding ending = SIPCallEnding::forServerError(status_);
            endCallAndDialog(ending.mode, ending.textFor(reason_));
            return true;
        }
        case sip_method::MESSAGE:
            markInstantMessageAnswered();
            return true;
        case sip_method::REGISTER:
            registrationFailed();
            return true;
        case sip_method::SUBSCRIBE:
            subscriptionRejected();
            return true;
        default:
            return true;
    }
}

bool SIPResponseOutcome::onGlobalFailureResponse() {
    if (method_ == sip_method::INVITE) {
        const SIPCallEnding ending = SIPCallEnding::forGlobalFailure(status_, callIsRinging());
        endCallAndDialog(ending.mode, ending.textFor(reason_));
        return true;
    }
    return onServerErrorResponse();
}

// --- failed re-INVITE ----------------------------------------------------------------------

void SIPResponseOutcome::onReInviteFailure() {
    if (!dialog_) return;
    UniRef<SIPCallHandler> call = dialog_->getCall();
    if (!call) {
        logger_->debug("%s: Could not find TlcCall processing RE-INVITE.", name_.c_str());
        return;
    }
    if (status_ == sip_status::kRequestPending) {
        // Glare: the capability exchange is tried again later when attempts
        // are left; otherwise the pending elements may be retried.
        if (!call->restartSendCapabilitiesTimer()) {
            call->setMediaNegotiationResult(0, 0, ALL_ELEMENTS);
            call->startQueuedNegotiation(0, 0, ALL_ELEMENTS);
        }
        return;
    }
    call->setMediaNegotiationResult(0, ALL_ELEMENTS, 0);
    call->startQueuedNegotiation(0, ALL_ELEMENTS, 0);
}
