#include "app/core/CoreEventsWork.h"

#include "app/core/CoreParts.h"
#include "app/core/CoreProvisioningReports.h"
#include "app/core/CoreShutdown.h"
#include "calls/endpoint/EndpointHandler.h"
#include "calls/line/LinesManager.h"
#include "media/manager/MediaManager.h"
#include "services/config/TaveshCfg.h"
#include "services/host/CoreResult.h"

void CoreEventsWork::setEndpointSeams(const CoreEndpointSeams& seams) {
    std::lock_guard<std::mutex> guard(seamsMutex_);
    seams_ = seams;
}

CfgParams CoreEventsWork::getCfgParams() {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    return config != nullptr ? config->getCfgParams() : CfgParams();
}

bool CoreEventsWork::isShuttingDown() const {
    return context_.shutdown.isShuttingDown();
}

uint64_t CoreEventsWork::performProvisioning(bool needTunnel) {
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    if (config == nullptr) return CoreResult::ERR_PROV_UNSUPPORTED;
    return config->internal_performTCSProvisioningPhase(nullptr, false, needTunnel);
}

void CoreEventsWork::reportCredentialsNotValid() {
    ::reportCredentialsNotValid(context_);
}

void CoreEventsWork::reportServerConnectionFailure() {
    ::reportServerConnectionFailure(context_);
}

// The lines come with the start-up; the handler keeps a plain pointer to
// them, which holds because the shut-down releases the endpoint handlers
// before it destroys the lines.
UniRef<EndpointHandlerSIP> CoreEventsWork::makeSipEndpointHandler() {
    const std::shared_ptr<LinesManager> lines = context_.parts.lines.get();
    if (lines == nullptr) return UniRef<EndpointHandlerSIP>();
    std::lock_guard<std::mutex> guard(seamsMutex_);
    return ::makeSipEndpointHandler(endpointCore_, *lines, seams_);
}

bool CoreEventsWork::refreshCarrierToken() {
    if (!context_.deployment.carrierProvisioning) return true;
    const std::shared_ptr<TaveshCfg> config = context_.parts.config.get();
    return config != nullptr && config->refreshProvisioningToken();
}

void CoreEventsWork::releaseFinishedNotificationPlayers() {
    const UniRef<MediaManager> manager = context_.parts.getMediaManager();
    if (manager) manager->releaseFinishedPlayers();
}

void CoreEventsWork::createClusterProbe() {
    if (const std::shared_ptr<TaveshCfg> config = context_.parts.config.get())
        config->createClusterProbe();
}

void CoreEventsWork::deleteClusterProbe() {
    if (const std::shared_ptr<TaveshCfg> config = context_.parts.config.get())
        config->deleteClusterProbe();
}
