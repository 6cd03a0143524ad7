#include "app/core/CoreEndpointProvisioning.h"

#include "app/core/CoreParts.h"
#include "app/core/CoreProvisioningReports.h"
#include "services/config/TaveshCfg.h"
#include "services/host/CoreResult.h"

// The exchange's mask is wider than the recovery's result: the one failure
// it tells apart keeps its value, every other failure becomes a non-zero
// code of its own.
int CoreEndpointProvisioning::performProvisioning(bool towardRedirectServer, bool throughTunnel) {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    if (config == nullptr) return RESULT_NO_STORE;
    const uint64_t result =
        config->internal_performTCSProvisioningPhase(nullptr, towardRedirectServer, throughTunnel);
    if (result == 0) return RESULT_OK;
    if (result == CoreResult::ERR_PROV_AUTH_REQUIRED) return RESULT_AUTH_REQUIRED;
    return RESULT_NO_STORE + 1;
}

void CoreEndpointProvisioning::setRedirectServer(const UniStr& host, int port) {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    if (config != nullptr) config->setRedirectServer(host);
    std::lock_guard<std::mutex> guard(mutex_);
    redirectPort_ = host.isEmpty() ? 0 : port;
}

UniStr CoreEndpointProvisioning::getRedirectServerHost() const {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    return config != nullptr ? config->getRedirectServer() : UniStr();
}

int CoreEndpointProvisioning::getRedirectServerPort() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return redirectPort_;
}

UniStr CoreEndpointProvisioning::getCurrentCarrierServer() const {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    return config != nullptr ? config->getProvisioningValues().registeredServer : UniStr();
}

void CoreEndpointProvisioning::guessLocalAddress() {
    if (const std::shared_ptr<TaveshCfg> config = context_.parts.config.get())
        config->GuessLocalAddress();
}

UniStr CoreEndpointProvisioning::getErrorReasonCode() const {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    return config != nullptr ? config->getProvisioningValues().errorReasonCode : UniStr();
}

void CoreEndpointProvisioning::notifyCredentialsNotValid() {
    reportCredentialsNotValid(context_);
}

void CoreEndpointProvisioning::notifyServerConnectionFailure() {
    reportServerConnectionFailure(context_);
}

HttpTunnel CoreEndpointProvisioning::getHttpProxy() const {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    return config != nullptr ? config->getConnectionSettings().getProxy() : HttpTunnel();
}

UniStr CoreEndpointProvisioning::getCarrierToken() const {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    return config != nullptr ? config->getProvisionedToken() : UniStr();
}
