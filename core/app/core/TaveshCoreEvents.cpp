#include "app/core/TaveshCoreEvents.h"

#include "app/core/CoreEndpoints.h"
#include "app/core/CoreEventsHost.h"
#include "base/logging/UniLogger.h"
#include "calls/endpoint/EndpointHandler.h"
#include "services/host/CoreResult.h"

void TaveshCoreEvents::onCoreEvent(const TaveshCoreEv& event) {
    logger_->debug("TAVESH CORE EVENT: \"%s\" params: \"%s\"", TaveshCoreEv::getName(event.kind),
                   event.params.c_str());
    const CfgParams cfg = host_.getCfgParams();
    switch (event.kind) {
        case TaveshCoreEv::KIND_INIT_ENDPOINT_SIP:
            initEndpointSip(cfg, event.params);
            break;
        case TaveshCoreEv::KIND_INIT_ENDPOINT_EMU:
        case TaveshCoreEv::KIND_UNINIT_ENDPOINT_EMU:
            logger_->info("Core event \"%s\" ignored: no emulated endpoint in this build",
                          TaveshCoreEv::getName(event.kind));
            break;
        case TaveshCoreEv::KIND_UNINIT_ENDPOINT_SIP:
            uninitEndpointSip();
            break;
        case TaveshCoreEv::KIND_TCS_RECOVER_REGISTRATION:
            recoverRegistration();
            break;
        case TaveshCoreEv::KIND_NOTIFICATION_STOPPED:
            host_.releaseFinishedNotificationPlayers();
            break;
        case TaveshCoreEv::KIND_INIT_ENDPOINT_SIP_AFTER_RANDOM_DELAY:
            reinitEndpointSip(true);
            break;
        case TaveshCoreEv::KIND_SET_ENDPOINT_USERNAME_AND_PASSWORD:
            setCredentials(event);
            break;
        case TaveshCoreEv::KIND_REINIT_ENDPOINT_SIP:
            reinitEndpointSip(false);
            break;
        case TaveshCoreEv::KIND_INIT_CLUSTERPROBE_DNS:
            host_.createClusterProbe();
            break;
        case TaveshCoreEv::KIND_UNINIT_CLUSTERPROBE_DNS:
            host_.deleteClusterProbe();
            break;
        default:  // 3, 6 and numbers outside the table: the log line above
            break;
    }
}

// An existing handler is stopped, provisioned again in carrier-server mode
// (unless the poster already did) and started; the first one is made and
// started. Never once the shut-down has begun: the shut-down has stopped or
// is about to release the handler, and a new one would outlive it.
void TaveshCoreEvents::initEndpointSip(const CfgParams& cfg, const UniStr& params) {
    if (!cfg.enableSIP || !cfg.UseSIP) return;
    if (host_.isShuttingDown()) {
        logger_->info("Core event \"%s\" ignored: the core is shutting down",
                      TaveshCoreEv::getName(TaveshCoreEv::KIND_INIT_ENDPOINT_SIP));
        return;
    }
    UniRef<EndpointHandlerSIP> handler = endpoints_.getSip();
    if (handler) {
        handler->uninit();
        if (host_.isCarrierServerMode() &&
            !params.equalsIgnoreCase(TaveshCoreEv::PARAM_ALREADY_PROVISIONED)) {
            provision(params);
        }
        handler->init();
        return;
    }
    handler = host_.makeSipEndpointHandler();
    if (!handler) {
        logger_->warn("Cannot create the SIP endpoint handler: the lines do not exist yet");
        return;
    }
    endpoints_.setSip(handler);
    handler->init();
}

void TaveshCoreEvents::provision(const UniStr& params) {
    const bool needTunnel = params.equalsIgnoreCase(TaveshCoreEv::PARAM_NEED_TUNNEL);
    const uint64_t result = host_.performProvisioning(needTunnel);
    logger_->debug("%s() Prov res=%s", "evIncomingEvent", CoreResult::describe(result).c_str());
    if (result == CoreResult::ERR_PROV_AUTH_REQUIRED) {
        host_.reportCredentialsNotValid();
    } else if (result == CoreResult::ERR_PROV_CONNECTING_TO_SERVER_RETRY) {
        host_.reportServerConnectionFailure();
    }
}

void TaveshCoreEvents::uninitEndpointSip() {
    if (host_.isShuttingDown()) return;
    if (const UniRef<EndpointHandler> handler = endpoints_.getSip()) handler->uninit();
}

void TaveshCoreEvents::recoverRegistration() {
    if (host_.isShuttingDown()) return;
    const UniRef<EndpointHandler> handler = endpoints_.getSip();
    if (!handler) return;
    if (!host_.refreshCarrierToken())
        logger_->warn("Recovering the registration without a fresh carrier token");
    handler->forceRegistration();
}

void TaveshCoreEvents::reinitEndpointSip(bool randomDelay) {
    if (host_.isShuttingDown()) return;
    const UniRef<EndpointHandlerSIP> handler = endpoints_.getSip();
    if (!handler) return;
    handler->uninit();
    if (randomDelay) {
        handler->recovery().startRandomReinitialization();
    } else {
        handler->recovery().startReinitialization(REINIT_DELAY_MS);
    }
}

// Only the handler the core holds now takes the answer: one replaced since
// the request has no request waiting.
void TaveshCoreEvents::setCredentials(const TaveshCoreEv& event) {
    const UniRef<EndpointHandler> handler = endpoints_.getSip();
    if (!handler || handler.get() != event.endpointHandler) {
        logger_->debug("Credentials for an endpoint handler the core no longer holds: dropped");
        return;
    }
    handler->setUSernameAndPassword(event.params.isEmpty(), event.username, event.password);
}
