// The SIP manager's side of dialogs and of a new incoming INVITE: creating
// dialogs, the 100 Trying, the Replaces checks, identifying (and
// authenticating) a sender registered with the built-in registrar, creating
// the call and, on the call's thread, applying the offer.

#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "sip/api/SIPCallHandler.h"
#include "sip/api/SIPEndpointHandler.h"
#include "sip/api/SIPManagedDialog.h"
#include "sip/api/SIPRemoteEndpoint.h"
#include "sip/dialog/SIPDialog.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPMethods.h"
#include "sip/header/SIPStatusCodes.h"
#include "sip/manager/SIPManager.h"
#include "sip/manager/SIPRequestAuthenticator.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SIPResponse.h"
#include "sip/transport/SIPRFC2616Connection.h"

namespace {

// SDP exchange flags of an INVITE's offer: remote offer, first (22) or later (38).
constexpr int kRemoteFirstOffer = 0x16;
constexpr int kRemoteLaterOffer = 0x26;
// Products whose Call-ID carries the caller's user-to-user text.
constexpr const char* kInfoProducts[] = {"Quenbit Tavesh", "Korvanta Softphone"};

// The URI without parameters, with the default port of its scheme.
URI comparable(URI uri) {
    uri.setParameters(UniStr());
    if (uri.getPort().isEmpty()) uri.setPort(uri.getPortOrDefault());
    return uri;
}

}  // namespace

SIPManagedDialog* SIPManager::createDialog(SIPMessage* request, SIPMessage* response) {
    DialogFactory factory;
    {
        std::lock_guard<std::mutex> guard(dialogFactoryLock_);
        factory = dialogFactory_;
    }
    if (factory) return factory(this, request, response);
    return new SIPDialog(this, request, response);
}

void SIPManager::setDialogFactory(DialogFactory factory) {
    std::lock_guard<std::mutex> guard(dialogFactoryLock_);
    dialogFactory_ = std::move(factory);
}

void SIPManager::onNewIncomingInvite(SIPMessage* invite, SIPManagedDialog* dialog) {
    if (invite == nullptr || dialog == nullptr) return;
    UniRef<SIPResponse> trying = createResponseFor(invite, sip_status::kTrying);
    dialog->sendResponse(invite, trying.get(), false, false);

    int code = 0;
    UniStr reason;
    UniRef<SIPCallHandler> replacedCall;
    const int replacesKind = SIPHeaderField::kindFromName(UniStr("Replaces"));
    const int replacesCount = invite->countFieldsOfType(replacesKind);
    if (replacesCount > 1) {
        code = sip_status::kBadRequest;
    } else if (replacesCount == 1) {
        UniRef<UniHeaderField> replaces =
            UniRef<UniHeaderField>::adopt(invite->getFieldByType(replacesKind, 0));
        UniRef<SIPManagedDialog> found = UniRef<SIPManagedDialog>::adopt(findDialogById(
            replaces->getValue(), replaces->getParam("from-tag"), replaces->getParam("to-tag")));
        if (!found) {
            code = sip_status::kCallOrTransactionDoesNotExist;
            reason = " (No matching dialog to replace)";
        } else if (found->getInitialMethod() != sip_method::INVITE) {
            code = sip_status::kCallOrTransactionDoesNotExist;
            reason = UniStr(" (Cannot replace dialog created with") +
                     SIPMessage::methodName(found->getInitialMethod()) + ")";
        } else if (found->getState() == SIPManagedDialog::STATE_TERMINATED) {
            code = sip_status::kDecline;
            reason = " (Dialog to replace already terminated)";
        } else if (!found->isFromRemoteParty(invite)) {
            // RFC 3891 section 3: knowing a dialog's identifiers is no right to
            // take it over; only its own remote party may replace it.
            logger_->warn(
                "Incoming INVITE callID=[%s] names a dialog of another party in "
                "\"Replaces\"; refused.",
                invite->getCallId().c_str());
            code = sip_status::kForbidden;
            reason = " (Not allowed to replace dialog)";
        } else {
            replacedCall = found->getCall();
        }
    }

    UniRef<SIPRemoteEndpoint> sender;
    if (endpoint_->runsBuiltinRegistrar()) {
        const std::vector<UniRef<SIPRemoteEndpoint>> registered = endpoint_->getRemoteEndpoints();
        const int connectionId = invite->getConnectionId();
        if (connectionId > 0) {
            for (const UniRef<SIPRemoteEndpoint>& candidate : registered) {
                if (candidate->requiresNoAuthentication() &&
                    candidate->getConnectionId() == connectionId) {
                    sender = candidate;
                    break;
                }
            }
        }
        if (!sender && invite->hasFieldType(SIPHeaderField::KIND_CONTACT)) {
            const URI contact = comparable(invite->getContactURI());
            for (const UniRef<SIPRemoteEndpoint>& candidate : registered) {
                if (!comparable(URI(candidate->getContact(), "sip")).equals(contact)) continue;
                sender = candidate;
                logger_->info(
                    "Incoming INVITE %s received from %s, callID=[%s] is from remote "
                    "endpoint %p [contact: %s].",
                    invite->isRequest()
                        ? static_cast<SIPRequest*>(invite)->requestUriRef().toString().c_str()
                        : "",
                    invite->getRemoteAddress().toString().c_str(), invite->getCallId().c_str(),
                    static_cast<void*>(candidate.get()),
                    invite->getContactURI().toString().c_str());
                logger_->debug("Remote endpoint %p details: %s",
                               static_cast<void*>(candidate.get()),
                               candidate->getContact().c_str());
                break;
            }
        }
        if (sender && !sender->requiresNoAuthentication()) {
            UniRef<SIPRFC2616Connection> connection =
                UniRef<SIPRFC2616Connection>::adopt(getConnection(invite->getConnectionId()));
            if (!connection || !connection->isAliasOwned()) {
                std::vector<UniRef<UniHeaderField>> challenge;
                SIPRequestAuthenticator* authenticator = requestAuthenticator_.load();
                int verdict = sip_status::kForbidden;
                if (authenticator != nullptr) {
                    verdict = authenticator->authenticateRequest(sender.get(), invite, challenge);
                } else {
                    // Nothing can check the endpoint's Digest settings: a
                    // request that needs them is not let through unchecked.
                    logger_->warn(
                        "Incoming INVITE callID=[%s] from remote endpoint %p needs "
                        "authentication but no authenticator is installed; refused.",
                        invite->getCallId().c_str(), static_cast<void*>(sender.get()));
                }
                if (verdict == SIPRequestAuthenticator::kAuthenticated) {
                    if (connection) connection->setAliasOwner(sender.get(), true);
                } else {
                    UniRef<SIPResponse> refusal = createResponseFor(invite, verdict);
                    dialog->prepareResponse(refusal.get());
                    for (const UniRef<UniHeaderField>& field : challenge) {
                        refusal->addField(field.get());
                    }
                    dialog->sendResponse(invite, refusal.get(), false, false);
                    return;
                }
            }
        }
    }

    if (code == 0) {
        UniRef<SIPCallHandler> call = endpoint_->createCall(dialog, replacedCall.get());
        if (!call) {
            code = sip_status::kBusyHere;
        } else {
            dialog->setCallIfNone(call.get());
            if (sender) call->setRemoteEndpoint(sender.get());
            call->postNewSIPInvite(invite);
            return;
        }
    }
    UniRef<SIPResponse> response = createResponseFor(invite, code);
    if (!reason.isEmpty()) response->setReasonPhrase(reason);
    dialog->prepareResponse(response.get());
    dialog->sendResponse(invite, response.get(), false, false);
}

void SIPManager::acceptInvite(SIPMessage* invite, SIPCallHandler* call) {
    if (invite == nullptr || call == nullptr) return;
    UniRef<SIPManagedDialog> dialog = call->getDialog();
    if (!call->isDropping()) {
        const int flags = call->getOfferExchangeCount() > 0 ? kRemoteLaterOffer : kRemoteFirstOffer;
        const bool applied = dialog && dialog->processRemoteSDP(invite, flags);
        bool accepted = false;
        for (int medium : {SIPCallHandler::MEDIUM_AUDIO, SIPCallHandler::MEDIUM_VIDEO,
                           SIPCallHandler::MEDIUM_PRESENTATION, SIPCallHandler::MEDIUM_H224}) {
            accepted = accepted || call->isMediumAccepted(medium);
        }
        if (applied && !accepted) {
            logger_->warn("Rejecting INVITE request. No medium has been accepted.");
            UniRef<SIPResponse> response =
                createResponseFor(invite, sip_status::kNotAcceptableHere);
            dialog->prepareResponse(response.get());
            dialog->sendResponse(invite, response.get(), false, false);
            return;
        }
    }
    call->handle_stateChanged(SIPCallHandler::CALLSTATE_OFFERING, 0, UniStr());
    call->handle_stateChanged(SIPCallHandler::CALLSTATE_PROCEEDING, 0, UniStr());
    const UniStr agent = invite->getUserAgent();
    for (const char* product : kInfoProducts) {
        if (agent.indexOf(product) < 0) continue;
        const UniStr callId = invite->getCallId();
        const int hyphen = callId.indexOf('-');
        const int at = callId.indexOf('@');
        if (hyphen >= 0 && at >= 0 && hyphen < at && at - hyphen > 1) {
            call->onIncomingCallInfo(UniStr(),
                                     UniStr(callId.c_str() + hyphen + 1, at - hyphen - 1));
        }
        break;
    }
    call->setPendingInvite(invite);
}
