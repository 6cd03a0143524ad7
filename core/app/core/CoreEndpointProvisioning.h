#pragma once

#include <mutex>

#include "app/core/CoreContext.h"
#include "calls/endpoint/EndpointRecovery.h"

// The carrier side of the SIP endpoint handler's registration recovery, over
// the core's configuration store: the provisioning exchange (toward the
// configured servers or the redirect server, through the tunnel or not),
// the redirect server, the registered server, the local address, the error
// reason, the provisioned NAT address, the proxy and the token, and the
// application's two provisioning reports. Without a store (before the
// start-up made it, or once it is gone) an exchange counts as failed and
// the texts are empty.
//
// Threads: the endpoint's threads and the recovery's timer thread.
class CoreEndpointProvisioning : public EndpointProvisioning {
public:
    // What an exchange answers when there is no store.
    static constexpr int RESULT_NO_STORE = 1;

    explicit CoreEndpointProvisioning(CoreContext& context) : context_(context) {}

    int performProvisioning(bool towardRedirectServer, bool throughTunnel) override;
    void setRedirectServer(const UniStr& host, int port) override;
    UniStr getRedirectServerHost() const override;
    int getRedirectServerPort() const override;
    UniStr getCurrentCarrierServer() const override;
    void guessLocalAddress() override;
    UniStr getErrorReasonCode() const override;
    void notifyCredentialsNotValid() override;
    void notifyServerConnectionFailure() override;
    HttpTunnel getHttpProxy() const override;
    UniStr getCarrierToken() const override;

private:
    CoreContext& context_;
    mutable std::mutex mutex_;
    int redirectPort_ = 0;  // under mutex_; the host is the store's
};
