#pragma once

#include "base/text/UniStr.h"

class SIPCallHandler;
class SIPEndpointHandler;
class SIPMessage;
class SIPRegistrationClient;
class SIPRequest;
class SIPSubscriptionHandler;
class SIPTransaction;
class UniLogger;

// What client authentication needs of the SIP manager that owns it. The
// manager implements it with a small adapter; tests use a fake that records
// what is sent.
class SIPAuthHost {
public:
    virtual ~SIPAuthHost() = default;

    virtual UniLogger* getLogger() = 0;
    // The endpoint of call control (settings, registration clients, the
    // credentials listener).
    virtual SIPEndpointHandler* getEndpoint() = 0;
    // The call whose current transaction this is (reference added), or null.
    virtual SIPCallHandler* findCallForTransaction(SIPTransaction* transaction) = 0;
    // Sends a request (its authentication-retry flag set) in a new client
    // transaction and returns that transaction with a reference added, or
    // null when it could not be sent.
    virtual SIPTransaction* sendWithNewTransaction(SIPRequest* request) = 0;
    // The subscription a SUBSCRIBE or REFER belongs to (reference added), or
    // null.
    virtual SIPSubscriptionHandler* findSubscription(SIPMessage* request) = 0;
    virtual void reportRegistrationStatus(SIPRegistrationClient* client, int state, int detail,
                                          const UniStr& reason) = 0;
};
