#include "app/core/CoreEndpointCore.h"

#include "app/core/CoreEventQueue.h"
#include "app/core/CoreParts.h"
#include "app/core/CoreShutdown.h"
#include "app/core/TaveshCore.h"
#include "app/host/CoreApplication.h"
#include "calls/endpoint/EndpointHandler.h"
#include "calls/line/LinesManager.h"
#include "net/socket/UniIPAndPort.h"
#include "services/config/TaveshCfg.h"

void CoreEndpointCore::onChangeRegStatus(int event, int detail, int protocolCode,
                                         const DSocketAddr* serverAddress, const UniStr& verbose) {
    // The shut-down stops the handler last of all when the facade destroys
    // the core from its own destructor: the facade's reporting side is gone
    // by then, and nobody listens to a stopping core's registration.
    if (context_.shutdown.isShuttingDown()) return;
    if (context_.application == nullptr) return;
    // The registrar's address as the stack knows it; its transport is not
    // passed up with it.
    const UniIPAndPort server =
        serverAddress != nullptr ? UniIPAndPort(*serverAddress) : UniIPAndPort();
    context_.core.onChangeRegStatus(event, detail, protocolCode,
                                    serverAddress != nullptr ? &server : nullptr, verbose);
}

void CoreEndpointCore::postCoreEvent(int kind, const UniStr& parameter) {
    context_.events.post(kind, parameter);
}

void CoreEndpointCore::requestCredentials(CredentialsRequester* answer, const UniStr& realm,
                                          const UniStr& /*userHint*/,
                                          const UniStr& /*passwordHint*/) {
    if (context_.shutdown.isShuttingDown()) return;
    // The application answers through the endpoint handler that asked.
    auto* handler = dynamic_cast<EndpointHandler*>(answer);
    if (context_.application != nullptr && handler != nullptr)
        context_.application->onCredentialNotValid(handler, realm);
}

CfgParams CoreEndpointCore::getCfgParams() const {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    return config != nullptr ? config->getCfgParams() : CfgParams();
}

bool CoreEndpointCore::isPellamorMode() const {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    return config != nullptr && config->isPellamorMode();
}

int CoreEndpointCore::getNumLines() const {
    const std::shared_ptr<LinesManager> lines = context_.parts.lines.get();
    if (lines != nullptr) return lines->getNumLines();
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    return config != nullptr ? config->getNumLines() : 0;
}

UniStr CoreEndpointCore::getVersion() const {
    return TaveshCore::getVersion();
}
