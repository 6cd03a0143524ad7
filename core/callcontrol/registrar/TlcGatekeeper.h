#pragma once

#include <vector>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"

class TlcEndpoint;
class TlcGatekeeperRegistrationRequest;
class TlcRegClientRemote;

// The built-in registrar as its endpoints and their remote clients reach it:
// every change is posted to the registrar's own queue (these operations only
// queue and return; null arguments are ignored), and the remote endpoints are
// read as a snapshot. The registrar itself (queue thread, listener, verdicts,
// expiry timers) implements it.
class TlcGatekeeper {
public:
    virtual ~TlcGatekeeper() = default;

    // "TlcGatekeeper_remoteEndpointCreated": the device id of a new remote endpoint.
    virtual void remoteEndpointCreated(const UniStr& text) = 0;
    // "TlcGatekeeper_remoteEndpointRegistrationRequest".
    virtual void remoteEndpointRegistrationRequest(TlcGatekeeperRegistrationRequest* request) = 0;
    // "TlcGatekeeper_remoteEndpointUnregistrationRequest" with a reason of
    // TlcRegClient::UnregistrationReason.
    virtual void remoteEndpointUnregistrationRequest(TlcRegClientRemote* client, int reason) = 0;
    // "TlcGatekeeper_remoteEndpointRegistrationExpired" (the client's timer).
    virtual void remoteEndpointRegistrationExpired(TlcRegClientRemote* client, int reason) = 0;
    // "TlcGatekeeper_registrationRequestTimeout" (the request's timer).
    virtual void registrationRequestTimeout(TlcGatekeeperRegistrationRequest* request) = 0;

    // The remote endpoints registered through the endpoint (all of them for
    // null), in the registrar's order, each with a reference.
    virtual std::vector<UniRef<TlcRegClientRemote>> getRemoteEndpoints(TlcEndpoint* endpoint) = 0;
};
