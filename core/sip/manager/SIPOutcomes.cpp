// What responses to our requests and requests that no dialog took mean to
// the call, the dialog, the registration, the subscription and the instant
// message: the SIP manager's side of transaction outcomes. The rules live in
// core/sip/outcome; this file connects them to the transaction owner.

#include "base/object/UniRef.h"
#include "sip/header/SIPMethods.h"
#include "sip/manager/SIPEndpointHandler.h"
#include "sip/manager/SIPManagedDialog.h"
#include "sip/manager/SIPManager.h"
#include "sip/manager/SIPSubscriptionHandler.h"
#include "sip/message/SIPMessage.h"
#include "sip/outcome/SIPClientTransactionEnd.h"
#include "sip/outcome/SIPResponseOutcome.h"
#include "sip/outcome/SIPServerAnswers.h"
#include "sip/transaction/SIPTransaction.h"

void SIPManager::onTransactionResponse(SIPTransaction* transaction, SIPMessage* response,
                                       bool reInviteFailure) {
    if (transaction == nullptr || response == nullptr) return;
    {
        SIPResponseOutcome outcome(*this, transaction, response);
        outcome.run(reInviteFailure);
    }
    // The dialog then takes the response as every response of it (ACK of a
    // 2xx, route set, remote target); looked up again, since the class
    // handler may have created or ended it.
    if (SIPManagedDialog* dialog = findDialogForMessage(response, transaction->getRole())) {
        dialog->onIncomingResponse(response);
        dialog->release();
    }
}

void SIPManager::answerRequest(SIPTransaction* transaction, SIPMessage* request) {
    if (transaction == nullptr || request == nullptr) return;
    SIPServerAnswers::answer(*this, transaction, request);
}

void SIPManager::onClientTransactionEnded(SIPTransaction* transaction) {
    SIPClientTransactionEnd::report(*this, transaction);
}

SIPSubscriptionHandler* SIPManager::findSubscription(SIPMessage* message) {
    if (message == nullptr) return nullptr;
    const bool request = message->isRequest();
    const int method = message->getMethod();
    if (request && method != sip_method::SUBSCRIBE && method != sip_method::REFER) return nullptr;
    for (const UniRef<SIPSubscriptionHandler>& subscription : endpoint_->getSubscriptions()) {
        const bool matches = request ? subscription->isCurrentRequest(message)
                                     : subscription->isResponseToCurrentRequest(message);
        if (matches) {
            subscription->addRef();
            return subscription.get();
        }
    }
    return nullptr;
}
