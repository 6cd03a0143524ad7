// What responses to our requests and requests that no dialog took mean to
// the call, the dialog, the registration, the subscription and the instant
// message: the SIP manager's side of transaction outcomes. The rules live in
// core/sip/outcome; this file connects them to the transaction owner.

#include "base/object/UniRef.h"
#include "sip/api/SIPEndpointHandler.h"
#include "sip/api/SIPManagedDialog.h"
#include "sip/api/SIPSubscriptionHandler.h"
#include "sip/header/SIPMethods.h"
#include "sip/manager/SIPManager.h"
#include "sip/message/SIPMessage.h"
#include "sip/outcome/SIPClientTransactionEnd.h"
#include "sip/outcome/SIPResponseOutcome.h"
#include "sip/outcome/SIPServerAnswers.h"
#include "sip/transaction/SIPTransaction.h"

void SIPManager::onTransactionResponse(SIPTransaction* transaction, SIPMessage* response,
                                       bool reInviteFailure) {
    if (transaction == nullptr || response == nullptr) return;
    bool taken = false;
    {
        SIPResponseOutcome outcome(*this, transaction, response);
        outcome.run(reInviteFailure);
        taken = outcome.dialogTookResponse();
    }
    // The dialog then takes the response as every response of it (ACK of a
    // 2xx, route set, remote target), unless the class handler gave it
    // already; looked up again, since the class handler may have created or
    // ended it.
    if (taken) return;
    if (SIPManagedDialog* dialog = findDialogForMessage(response, transaction->getRole())) {
        dialog->onIncomingResponse(response);
        dialog->release();
    }
}

void SIPManager::answerRequest(SIPTransaction* transaction, SIPMessage* request) {
    if (transaction == nullptr || request == nullptr) return;
    // A PUBLISH carries the service's packages, whose sender the manager
    // checks before anything takes them.
    if (request->getMethod() == sip_method::PUBLISH) {
        onIncomingPublish(transaction, request);
        return;
    }
    SIPServerAnswers::answer(*this, transaction, request);
}

void SIPManager::onClientTransactionEnded(SIPTransaction* transaction) {
    SIPClientTransactionEnd::report(*this, transaction);
}

SIPSubscriptionHandler* SIPManager::findSubscription(SIPMessage* message) {
    if (message == nullptr) return nullptr;
    const bool request = message->isRequest();
    const int method = message->getMethod();
    const bool notify = request && method == sip_method::NOTIFY;
    if (request && !notify && method != sip_method::SUBSCRIBE && method != sip_method::REFER) {
        return nullptr;
    }
    for (const UniRef<SIPSubscriptionHandler>& subscription : endpoint_->getSubscriptions()) {
        bool matches;
        if (!request) {
            matches = subscription->isResponseToCurrentRequest(message);
        } else if (notify) {
            matches = subscription->matchesNotify(message);
        } else if (subscription->getRole() == SIPSubscriptionHandler::ROLE_NOTIFIER) {
            // A watcher's SUBSCRIBE: the notifier of its dialog and package.
            matches = subscriptionMatchesMessage(subscription.get(), message);
        } else {
            // Our own SUBSCRIBE or REFER (client authentication sends it again).
            matches = subscription->isCurrentRequest(message);
        }
        if (matches) {
            subscription->addRef();
            return subscription.get();
        }
    }
    return nullptr;
}
