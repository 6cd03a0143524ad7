// Answers of server transactions to requests that no dialog took.

#include "sip/outcome/SIPServerAnswers.h"
#include "sip/header/SIPStatusCodes.h"

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "sdp/session/SDPDescSession.h"
#include "sip/api/SIPEndpointHandler.h"
#include "sip/api/SIPManagedDialog.h"
#include "sip/header/SIPMethods.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SIPResponse.h"
#include "sip/outcome/SIPOutcomeHost.h"
#include "sip/transaction/SIPTransaction.h"

namespace {

constexpr const char* kNoDialogPhrase = " (SIPDialog not present)";
constexpr const char* kInstantMessageMedia = "x-ms-message";

// An offer we can never answer: no media at all, or only instant-message
// sessions.
bool offersNoCallMedia(SIPMessage* request) {
    UniRef<SDPDescSession> sdp = request->getSDP();
    if (!sdp) return false;
    const int sections = sdp->countMedia();
    return sections == 0 || sections == sdp->countMedia(kInstantMessageMedia);
}

}  // namespace

int SIPServerAnswers::respond(SIPServerAnswersHost& manager, SIPTransaction* transaction,
                              SIPMessage* request, int status, bool allow) {
    UniRef<SIPResponse> response = manager.createResponseFor(request, status);
    if (allow) manager.setAllow(response.get());
    transaction->sendResponse(request, response.get());
    return status;
}

int SIPServerAnswers::answer(SIPServerAnswersHost& manager, SIPTransaction* transaction,
                             SIPMessage* request) {
    switch (request->getMethod()) {
        case sip_method::ACK:
            return 0;
        case sip_method::BYE:
            // A BYE only ends a dialog; one that no dialog took (its tags name
            // none of ours, or it has no To tag at all) ends nothing, and a
            // 200 would tell its sender that a call ended (RFC 3261 section
            // 15.1.2).
            return respond(manager, transaction, request,
                           sip_status::kCallOrTransactionDoesNotExist, false);
        case sip_method::INFO:
        case sip_method::PRACK:
        case sip_method::UPDATE:
        case sip_method::PUBLISH:
            return respond(manager, transaction, request, sip_status::kOk, false);
        case sip_method::MESSAGE: {
            const bool delivered =
                manager.getEndpoint()->onIncomingMessage(static_cast<SIPRequest*>(request));
            if (!delivered) {
                manager.getLogger()->warn(
                    "%s: No listener took the incoming MESSAGE; answering "
                    "%d.",
                    transaction->toString().c_str(), MESSAGE_NOT_DELIVERED);
            }
            return respond(manager, transaction, request,
                           delivered ? sip_status::kOk : MESSAGE_NOT_DELIVERED, false);
        }
        case sip_method::CANCEL:
            return handleCancel(manager, transaction, request);
        case sip_method::INVITE:
            return handleInvite(manager, transaction, request);
        case sip_method::OPTIONS:
            return handleOptions(manager, transaction, request);
        case sip_method::NOTIFY:
            return manager.onIncomingNotify(transaction, request);
        case sip_method::SUBSCRIBE:
            return manager.onIncomingSubscribe(transaction, request);
        case sip_method::REFER:
            // A method we know and do not take outside a dialog: 405 with
            // what we take (RFC 3261 section 8.2.1); 501 is for methods we
            // do not know at all.
            return respond(manager, transaction, request, sip_status::kMethodNotAllowed, true);
        case sip_method::REGISTER:
            manager.onIncomingRegister(request);
            return ANSWERED_ELSEWHERE;
        default:
            if (request->getMethod() == 0)
                return respond(manager, transaction, request, sip_status::kNotImplemented, false);
            return respond(manager, transaction, request, sip_status::kMethodNotAllowed, true);
    }
}

int SIPServerAnswers::handleOptions(SIPServerAnswersHost& manager, SIPTransaction* transaction,
                                    SIPMessage* request) {
    UniRef<SIPResponse> response = manager.createResponseFor(request, sip_status::kOk);
    manager.setAllow(response.get());
    manager.removeSupported(response.get());
    transaction->sendResponse(request, response.get());
    return sip_status::kOk;
}

int SIPServerAnswers::handleInvite(SIPServerAnswersHost& manager, SIPTransaction* transaction,
                                   SIPMessage* request) {
    if (offersNoCallMedia(request))
        return respond(manager, transaction, request, sip_status::kDecline, false);

    UniRef<SIPManagedDialog> dialog = UniRef<SIPManagedDialog>::adopt(
        manager.findDialogForMessage(request, SIPOutcomeLookup::ROLE_SERVER));
    if (dialog) return ANSWERED_ELSEWHERE;

    const bool repeated =
        request->isRetransmission() || (request != transaction->requestRef() &&
                                        request->getCSeqNumber() == transaction->getCSeqNumber());
    if (repeated) {
        manager.getLogger()->error("%s: Cannot find dialog for incoming INVITE request.",
                                   transaction->toString().c_str());
        UniRef<SIPResponse> response =
            manager.createResponseFor(request, sip_status::kServerInternalError);
        // A new response stores no phrase of its own: the text is the phrase.
        response->setReasonPhrase(UniStr(kNoDialogPhrase));
        transaction->sendResponse(request, response.get());
        return sip_status::kServerInternalError;
    }

    // A new call: its server dialog answers the INVITE later, from the call.
    UniRef<SIPManagedDialog> created =
        UniRef<SIPManagedDialog>::adopt(manager.createDialog(request, nullptr));
    if (!created) {
        manager.getLogger()->error("%s: Cannot create a dialog for incoming INVITE request.",
                                   transaction->toString().c_str());
        return respond(manager, transaction, request, sip_status::kServerInternalError, false);
    }
    manager.onNewIncomingInvite(request, created.get());
    return ANSWERED_ELSEWHERE;
}

int SIPServerAnswers::handleCancel(SIPServerAnswersHost& manager, SIPTransaction* transaction,
                                   SIPMessage* request) {
    // The CANCEL matched the INVITE server transaction it cancels; its 200
    // ends that transaction when the INVITE has no final answer yet.
    respond(manager, transaction, request, sip_status::kOk, false);
    if (!transaction->isInvite() || transaction->getLastResponseStatus() >= sip_status::kOk)
        return sip_status::kOk;
    UniRef<SIPMessage> invite = transaction->getRequest();
    UniRef<SIPManagedDialog> dialog = UniRef<SIPManagedDialog>::adopt(
        manager.findDialogForMessage(invite.get(), SIPOutcomeLookup::ROLE_SERVER));
    if (dialog) {
        // The dialog answers the INVITE with 487 (once, past the ended
        // transaction).
        dialog->terminate(SIPManagedDialog::CAUSE_TERM_RESPONSE_SEND,
                          sip_status::kRequestTerminated);
        return sip_status::kOk;
    }
    manager.getLogger()->warn("%s: Cannot find dialog for incoming CANCEL request.",
                              transaction->toString().c_str());
    // Without a dialog nothing else would ever answer the INVITE.
    UniRef<SIPResponse> terminated =
        manager.createResponseFor(invite.get(), sip_status::kRequestTerminated);
    manager.transmitResponse(invite.get(), terminated.get());
    return sip_status::kOk;
}
