#pragma once

class SIPOutcomeLookup;
class SIPTransaction;

// What the call or subscription of a client transaction learns when the
// transaction ends (TERMINATED stored): an INVITE that ended without a 2xx
// ends its call; a REFER or SUBSCRIBE that got no final response ends its
// subscription.
class SIPClientTransactionEnd {
public:
    static constexpr const char* kReferTimeoutText = "SIP REFER Timeout";

    static void report(SIPOutcomeLookup& lookup, SIPTransaction* transaction);

private:
    static void inviteEnded(SIPOutcomeLookup& lookup, SIPTransaction* transaction);
    static void subscriptionRequestEnded(SIPOutcomeLookup& lookup, SIPTransaction* transaction,
                                         bool refer);
};
