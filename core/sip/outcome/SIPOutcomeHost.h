#pragma once

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "sip/dialog/SIPDialogHost.h"

class SIPInstantMessage;
class SIPRegistrationClient;
class SIPSubscriptionHandler;

// What the outcomes of our requests and the answers to requests no dialog
// takes need of the SIP manager, by role: the look-ups of the call, dialog,
// subscription or instant message a message belongs to (SIPOutcomeLookup),
// the dialogs an outcome makes (SIPOutcomeDialogs), what an outcome of our
// own request reports (SIPOutcomeReports) and the requests handed to the
// manager's handling (SIPIncomingRequests), besides the dialog roles of
// SIPDialogHost.h. The manager implements them all; each outcome class
// takes the roles it uses, an outcome never needs the manager's own header.

// Finding what a message or transaction belongs to (reference added, or null).
class SIPOutcomeLookup {
public:
    // The side of a dialog a message is looked up for.
    static constexpr int ROLE_CLIENT = 1;
    static constexpr int ROLE_SERVER = 2;

    virtual SIPCallHandler* findCallForTransaction(SIPTransaction* transaction) = 0;
    virtual SIPManagedDialog* findDialogForMessage(SIPMessage* message, int role) = 0;
    virtual SIPSubscriptionHandler* findSubscription(SIPMessage* message) = 0;
    virtual SIPInstantMessage* findInstantMessage(SIPTransaction* transaction) = 0;

protected:
    ~SIPOutcomeLookup() = default;
};

// The dialogs an outcome or an answer makes.
class SIPOutcomeDialogs {
public:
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

protected:
    ~SIPOutcomeDialogs() = default;
};

// What the response to one of our requests reports to the manager.
class SIPOutcomeReports {
public:
    virtual void reportRegistrationStatus(SIPRegistrationClient* client, int state, int code,
                                          const UniStr& reason) = 0;
    virtual void onRegistrationSuccessful(SIPMessage* response) = 0;
    virtual void onRegistrationRedirect(SIPMessage* response) = 0;
    virtual void markInstantMessageAnswered(SIPInstantMessage* instantMessage) = 0;
    // A 401 or 407 to one of our client transactions: true when the request
    // will be sent again with credentials.
    virtual bool onAuthenticationChallenge(int statusCode, SIPTransaction* transaction,
                                           const UniStr& challengeText) = 0;

protected:
    ~SIPOutcomeReports() = default;
};

// The requests outside a dialog that the manager itself handles.
class SIPIncomingRequests {
public:
    virtual void onIncomingRegister(SIPMessage* request) = 0;
    virtual void onNewIncomingInvite(SIPMessage* invite, SIPManagedDialog* dialog) = 0;
    virtual int onIncomingSubscribe(SIPTransaction* transaction, SIPMessage* request) = 0;
    virtual int onIncomingNotify(SIPTransaction* transaction, SIPMessage* request) = 0;

protected:
    ~SIPIncomingRequests() = default;
};

// The host of SIPResponseOutcome: a response to our request looks up what it
// belongs to, makes the dialog it confirms and reports; it sends nothing.
class SIPResponseOutcomeHost : public virtual SIPDialogContext,
                               public virtual SIPOutcomeLookup,
                               public virtual SIPOutcomeDialogs,
                               public virtual SIPOutcomeReports {
protected:
    ~SIPResponseOutcomeHost() = default;
};

// The host of SIPServerAnswers: a request no dialog takes is answered, or
// handed to the manager's own handling, or makes a dialog.
class SIPServerAnswersHost : public virtual SIPDialogSending,
                             public virtual SIPDialogContext,
                             public virtual SIPOutcomeLookup,
                             public virtual SIPOutcomeDialogs,
                             public virtual SIPIncomingRequests {
protected:
    ~SIPServerAnswersHost() = default;
};
