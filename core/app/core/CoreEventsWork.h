#pragma once

#include <mutex>

#include "app/core/CoreContext.h"
#include "app/core/CoreEventsHost.h"
#include "app/core/CoreSipEndpointFactory.h"

class EndpointCore;

// The core object's answers to its event actions, over its real parts: the
// configuration store (its values, the provisioning exchange, the carrier
// token, the cluster probe), the application's two provisioning reports,
// the lines the SIP endpoint handler is made over, and the media manager.
//
// Threads: the core's event thread; the seams are set before the first
// endpoint handler is made.
class CoreEventsWork : public CoreEventsHost {
public:
    CoreEventsWork(CoreContext& context, EndpointCore& endpointCore)
        : context_(context), endpointCore_(endpointCore) {}

    void setEndpointSeams(const CoreEndpointSeams& seams);

    CfgParams getCfgParams() override;
    bool isShuttingDown() const override;
    bool isCarrierServerMode() const override { return context_.deployment.carrierProvisioning; }
    uint64_t performProvisioning(bool needTunnel) override;
    void reportCredentialsNotValid() override;
    void reportServerConnectionFailure() override;
    UniRef<EndpointHandlerSIP> makeSipEndpointHandler() override;
    bool refreshCarrierToken() override;
    void releaseFinishedNotificationPlayers() override;
    void createClusterProbe() override;
    void deleteClusterProbe() override;

private:
    CoreContext& context_;
    EndpointCore& endpointCore_;
    std::mutex seamsMutex_;
    CoreEndpointSeams seams_;  // under seamsMutex_
};
