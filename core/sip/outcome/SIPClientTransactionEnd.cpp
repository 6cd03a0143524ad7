// Reports of an ended client transaction to its call or subscription.

#include "sip/outcome/SIPClientTransactionEnd.h"
#include "sip/header/SIPStatusCodes.h"

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "sip/api/SIPCallHandler.h"
#include "sip/api/SIPManagedDialog.h"
#include "sip/api/SIPSubscriptionHandler.h"
#include "sip/header/SIPMethods.h"
#include "sip/message/SIPMessage.h"
#include "sip/outcome/SIPOutcomeHost.h"
#include "sip/transaction/SIPTransaction.h"

namespace {

using Call = SIPCallHandler;

bool isFinalStatus(int status) {
    return sip_status::isFinal(status);
}

}  // namespace

void SIPClientTransactionEnd::report(SIPOutcomeLookup& lookup, SIPTransaction* transaction) {
    if (transaction == nullptr || transaction->getRole() != SIPTransaction::ROLE_CLIENT) return;
    switch (transaction->getKind()) {
        case SIPTransactionKind::ICT:
            inviteEnded(lookup, transaction);
            return;
        case SIPTransactionKind::NICT:
            if (transaction->getMethod() == sip_method::REFER) {
                subscriptionRequestEnded(lookup, transaction, true);
            } else if (transaction->getMethod() == sip_method::SUBSCRIBE) {
                subscriptionRequestEnded(lookup, transaction, false);
            }
            return;
        default:
            return;
    }
}

void SIPClientTransactionEnd::inviteEnded(SIPOutcomeLookup& lookup, SIPTransaction* transaction) {
    const int status = transaction->getLastResponseStatus();
    if (sip_status::isSuccess(status)) return;
    UniRef<SIPCallHandler> call =
        UniRef<SIPCallHandler>::adopt(lookup.findCallForTransaction(transaction));
    if (!call) return;
    if (status == 0) {
        // No answer at all: the time-out, or the transport's report that the
        // destination cannot be reached, in its words.
        call->handle_stateChanged(Call::CALLSTATE_DISCONNECTED,
                                  transaction->isCancelPending()
                                      ? Call::CALLSTATEMODE_DISCONNECTED_LOCAL
                                      : Call::CALLSTATEMODE_DISCONNECTED_UNREACHABLE,
                                  transaction->getTransportFailure());
    } else if (sip_status::isProvisional(status)) {
        call->handle_stateChanged(Call::CALLSTATE_DISCONNECTED,
                                  Call::CALLSTATEMODE_DISCONNECTED_UNANSWERED, UniStr());
    }
    UniRef<SIPManagedDialog> dialog = call->getDialog();
    if (dialog) {
        if (sip_status::isUnsuccessfulFinal(status)) {
            dialog->terminate(SIPManagedDialog::CAUSE_TERM_RESPONSE_RECEIVED, status);
        } else {
            dialog->terminate(SIPManagedDialog::CAUSE_BYE_SEND, 0);
        }
    } else {
        call->handle_stateChanged(Call::CALLSTATE_IDLE, Call::CALLSTATEMODE_NONE, UniStr());
    }
}

void SIPClientTransactionEnd::subscriptionRequestEnded(SIPOutcomeLookup& lookup,
                                                       SIPTransaction* transaction, bool refer) {
    if (isFinalStatus(transaction->getLastResponseStatus())) return;
    UniRef<SIPMessage> request = transaction->getRequest();
    UniRef<SIPSubscriptionHandler> subscription =
        UniRef<SIPSubscriptionHandler>::adopt(lookup.findSubscription(request.get()));
    if (!subscription) return;
    if (!refer) {
        subscription->terminate(SIPSubscriptionHandler::REASON_TIMEOUT);
        return;
    }
    if (UniRef<SIPManagedDialog> dialog = subscription->getDialog()) {
        if (UniRef<SIPCallHandler> call = dialog->getCall()) {
            call->onRemoteTransferStatusChanged(Call::CALLTRANSFERSTATUS_FAILED,
                                                UniStr(kReferTimeoutText));
        }
    }
    subscription->terminate(SIPSubscriptionHandler::REASON_NORESOURCE);
}
