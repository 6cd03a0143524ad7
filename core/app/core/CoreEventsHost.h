#pragma once

#include <cstdint>

#include "base/object/UniRef.h"
#include "settings/CfgParams.h"

class EndpointHandler;
class EndpointHandlerSIP;

// What the core's event actions (TaveshCoreEvents) ask of the rest of the
// core: the configuration in force, the shut-down and deployment modes, the
// carrier provisioning exchange and its two reports to the application, a
// new SIP endpoint handler, the media manager's finished notification
// players and the cluster probe. The core object implements it over its
// parts (CoreEventsWork); tests give a fake.
//
// Threads: called on the core's event thread only.
class CoreEventsHost {
public:
    // A copy of the values in force (the defaults before the store exists).
    virtual CfgParams getCfgParams() = 0;
    virtual bool isShuttingDown() const = 0;
    virtual bool isCarrierServerMode() const = 0;
    // The carrier provisioning exchange toward the configured servers: its
    // CoreResult mask, 0 when the configuration was received and applied.
    virtual uint64_t performProvisioning(bool needTunnel) = 0;
    // The application learns that the account's credentials are missing or
    // refused, respectively that the server could not be reached.
    virtual void reportCredentialsNotValid() = 0;
    virtual void reportServerConnectionFailure() = 0;
    // A new SIP endpoint handler, or null when the core cannot make one (no
    // lines yet).
    virtual UniRef<EndpointHandlerSIP> makeSipEndpointHandler() = 0;
    // A fresh carrier token for a registration recovery; false when none
    // could be had (no store, or the exchange failed).
    virtual bool refreshCarrierToken() = 0;
    virtual void releaseFinishedNotificationPlayers() = 0;
    virtual void createClusterProbe() = 0;
    virtual void deleteClusterProbe() = 0;

protected:
    ~CoreEventsHost() = default;
};
