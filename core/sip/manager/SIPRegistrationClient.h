#pragma once

#include "base/text/UniStr.h"
#include "sip/manager/SIPCountedHandle.h"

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

    // A new epid value: "0x" and twelve random lower-case hex digits, the form
    // a pointer prints with "%p", drawn from the system's secure source so it
    // discloses nothing about the process. Call control makes one per client.
    static UniStr newEpid();

protected:
    virtual ~SIPRegistrationClient() = default;
};
