#pragma once

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "sip/dialog/SIPDialogHost.h"

class SIPInstantMessage;
class SIPRegistrationClient;
class SIPSubscriptionHandler;

// What the outcomes of our requests and the answers to requests no dialog
// takes need of the SIP manager: the dialog services, the look-ups of the
// call, dialog, subscription or instant message a message belongs to, and
// the manager's handling of what they decide (registration results, new
// INVITEs, SUBSCRIBE and NOTIFY, challenges). The manager implements it; an
// outcome never needs the manager's own header.
class SIPOutcomeHost : public SIPDialogHost {
public:
    // The side of a dialog a message is looked up for.
    static constexpr int ROLE_CLIENT = 1;
    static constexpr int ROLE_SERVER = 2;

    // --- look-ups (reference added, or null) ------------------------------------
    virtual SIPCallHandler* findCallForTransaction(SIPTransaction* transaction) = 0;
    virtual SIPManagedDialog* findDialogForMessage(SIPMessage* message, int role) = 0;
    virtual SIPSubscriptionHandler* findSubscription(SIPMessage* message) = 0;
    virtual SIPInstantMessage* findInstantMessage(SIPTransaction* transaction) = 0;

    // A new dialog for the request that creates it (and the response with
    // the peer's tag); the caller owns one reference.
    virtual SIPManagedDialog* createDialog(SIPMessage* request, SIPMessage* response) = 0;
    // The subscriber's dialog (reference added): when it has none yet, made
    // from the SUBSCRIBE and the notifier's first message of it that is
    // handled, its 2xx or a NOTIFY that overtook the 2xx. Null when none
    // could be made.
    virtual UniRef<SIPManagedDialog> subscriberDialog(SIPSubscriptionHandler* subscription,
                                                      SIPMessage* subscribe,
                                                      SIPMessage* notifierMessage) = 0;
    virtual void markInstantMessageAnswered(SIPInstantMessage* instantMessage) = 0;

    // --- what the manager does with an outcome ------------------------------------
    virtual void reportRegistrationStatus(SIPRegistrationClient* client, int state, int code,
                                          const UniStr& reason) = 0;
    virtual void onRegistrationSuccessful(SIPMessage* response) = 0;
    virtual void onRegistrationRedirect(SIPMessage* response) = 0;
    virtual void onIncomingRegister(SIPMessage* request) = 0;
    virtual void onNewIncomingInvite(SIPMessage* invite, SIPManagedDialog* dialog) = 0;
    virtual int onIncomingSubscribe(SIPTransaction* transaction, SIPMessage* request) = 0;
    virtual int onIncomingNotify(SIPTransaction* transaction, SIPMessage* request) = 0;
    // A 401 or 407 to one of our client transactions: true when the request
    // will be sent again with credentials.
    virtual bool onAuthenticationChallenge(int statusCode, SIPTransaction* transaction,
                                           const UniStr& challengeText) = 0;
};
