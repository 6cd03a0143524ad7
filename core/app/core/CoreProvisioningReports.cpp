#include "app/core/CoreProvisioningReports.h"

#include "app/core/CoreParts.h"
#include "app/host/CoreApplication.h"
#include "services/config/TaveshCfg.h"
#include "services/provisioning/ProvisioningServers.h"

namespace {

int pellamorFlag(const DeploymentSettings& deployment) {
    return deployment.pellamorService ? 1 : 0;
}

int serverRequiredFlag(const DeploymentSettings& deployment) {
    return ProvisioningServers::isUserDefined(deployment.serverList) ? 1 : 0;
}

}  // namespace

void reportCredentialsNotValid(CoreContext& context) {
    const std::shared_ptr<TaveshCfg> config = context.parts.config.get();
    if (context.application == nullptr || config == nullptr) return;
    const ProvisioningValues values = config->getProvisioningValues();
    context.application->onAuthenticationRequired(
        pellamorFlag(context.deployment), serverRequiredFlag(context.deployment),
        values.errorReasonCode, values.passwordRecoveryURL, values.accountValidationURL,
        values.onlineHelpURL);
}

void reportServerConnectionFailure(CoreContext& context) {
    const std::shared_ptr<TaveshCfg> config = context.parts.config.get();
    if (context.application == nullptr || config == nullptr) return;
    context.application->onServerConnectionFailure(pellamorFlag(context.deployment),
                                                   serverRequiredFlag(context.deployment),
                                                   config->getProvisioningValues().errorReasonCode);
}
