#pragma once

#include <cstdint>

#include "base/text/UniStr.h"
#include "sip/api/SIPCountedHandle.h"

class SIPSecurityContext;

// What the SIP manager reads of a local registration client of call control.
class SIPRegistrationClient : public SIPCountedHandle {
public:
    // Registration states.
    static constexpr int STATE_CREATED = 0;
    static constexpr int STATE_REGISTERING = 1;
    static constexpr int STATE_REGISTERED = 2;
    static constexpr int STATE_UNREGISTERING = 3;
    static constexpr int STATE_UNREGISTERED = 4;

    virtual int getState() = 0;
    virtual UniStr getUser() = 0;
    virtual UniStr getDomain() = 0;
    // The "epid" parameter of the From (requests) or To (responses) field of
    // this client's messages; fixed for the client's life (see newEpid).
    virtual UniStr getEpid() = 0;
    // Contact parameter "proxy=replace" on this client's messages.
    virtual bool isProxyReplace() = 0;

    // --- registration --------------------------------------------------------
    // The CSeq number of this client's next REGISTER; the counter (1 for a
    // new client) then moves on by one.
    virtual int takeNextCSeq() = 0;
    // The Call-ID every REGISTER of this client carries; empty until the
    // first one is built.
    virtual UniStr getCallId() = 0;
    virtual void setCallId(const UniStr& callId) = 0;
    // The refresh timer of call control: when it fires (after seconds x 1000
    // ms) call control registers again.
    virtual void startRefreshTimer(int seconds) = 0;
    virtual void stopRefreshTimer() = 0;

    // --- presence publication -------------------------------------------------
    // The registrar was configured with the prefix "lcs:": presence goes to
    // it as a category publication (SIPManager::sendPublish). Call control
    // decides; a client that says nothing is not in this mode.
    virtual bool isLcsMode() { return false; }
    // The instance number of this registration's publications (random,
    // fixed for the client's life) and the version of the next one (from 0,
    // one more per publication sent).
    virtual uint32_t getPublicationInstance() { return 0; }
    virtual uint32_t takePublicationVersion() { return 0; }

    // The NTLM or Kerberos security context slot of this registration (the
    // client owns it; null when the client keeps none). Client authentication
    // creates the context in it and signs the registration's messages.
    virtual SIPSecurityContext* getSecurityContext() { return nullptr; }

    // A new epid value: "0x" and twelve random lower-case hex digits, the form
    // a pointer prints with "%p", drawn from the system's secure source so it
    // discloses nothing about the process. Call control makes one per client.
    static UniStr newEpid();

protected:
    virtual ~SIPRegistrationClient() = default;
};
