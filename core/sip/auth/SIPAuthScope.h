#pragma once

#include <vector>

#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"

class SIPEndpointHandler;
class SIPMessage;

// Who may receive the account's credentials. A challenge is answered only
// when it comes from the registrar, the outbound proxy or the domain the
// request itself is addressed to, and names one of the account's realms:
//
//   REGISTER                       always (it goes to our registrar); the
//                                  realm becomes an account realm
//   out-of-dialog request          realm is an account realm, and the request
//                                  goes through the outbound proxy or its
//                                  Request-URI host is an account domain
//   in-dialog request (To tag)     407 only, realm is an account realm, and the
//                                  request goes through the outbound proxy or
//                                  its first Route host is an account domain
//
// Account names: realms learned from the registrar's challenges, the domains
// of the registration clients, the registrar and outbound proxy hosts and the
// host of the configured alias (all compared ignoring case). A peer that
// challenges an in-dialog request with 401 is the other user agent: it never
// gets the account's credentials.
class SIPAuthScope {
public:
    static constexpr int kMaxLearnedRealms = 16;

    enum class Verdict { ANSWER, FOREIGN_REALM, UNTRUSTED_PEER };
    static const char* verdictName(Verdict verdict);

    Verdict check(SIPMessage* request, int statusCode, const UniStr& realm,
                  SIPEndpointHandler* endpoint);
    bool isAccountName(const UniStr& name, SIPEndpointHandler* endpoint);

private:
    void learn(const UniStr& realm);

    UniMutex mutex_;
    std::vector<UniStr> learnedRealms_;
};
