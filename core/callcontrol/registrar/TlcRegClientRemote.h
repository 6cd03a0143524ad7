#pragma once

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "callcontrol/config/TlcAlias.h"
#include "callcontrol/endpoint/TlcRegClient.h"
#include "callcontrol/registrar/TlcGatekeeperRegistrationRequest.h"
#include "callcontrol/registrar/TlcRegistrantIdentity.h"

class TlcGatekeeper;

// A remote endpoint registered with the built-in registrar: the registration
// state of TlcRegClient, the registrar it belongs to (the endpoint's) and the
// last registration request it sent. The protocol subclass answers the
// registrar's questions from that request.
//
// The last request is read and replaced under the client's recursive mutex.
// A request holds its client as well: a client that leaves the registrar
// forgets its last request (setLastRequest(nullptr)), which frees the pair.
class TlcRegClientRemote : public TlcRegClient, public TlcRegistrantIdentity {
public:
    // timerManager: null means the process's.
    explicit TlcRegClientRemote(TlcEndpoint* endpoint, UniTimerManager* timerManager = nullptr);

    // The TlcRegClient text, then alias, token (shown as "***" when there is
    // one: it is a credential), user name, product id and connection.
    UniStr toString() const override;
    // The registration timer: the registrar hears that the registration
    // expired (reason UNREGISTRATION_REASON_EXPIRED).
    void onEvent(EvEvent* event) override;

    virtual void setLastRequest(TlcGatekeeperRegistrationRequest* request);
    // The last request (reference added), or null.
    TlcGatekeeperRegistrationRequest* getLastRequest() const;
    TlcGatekeeper* getRegistrar() const { return registrar_; }

    // ---- The protocol's answers --------------------------------------------------
    // True when the client has no authenticator of its own.
    virtual bool hasNoAuthenticator() const = 0;
    // The identity of TlcRegistrantIdentity, and:
    virtual UniStr getBinding() const = 0;
    virtual UniStr getProtocolName() const = 0;
    virtual UniStr getDeviceId() const = 0;

protected:
    ~TlcRegClientRemote() override = default;

    mutable UniMutex mutex_;

private:
    TlcGatekeeper* const registrar_;
    UniRef<TlcGatekeeperRegistrationRequest> lastRequest_;  // mutex_
};
