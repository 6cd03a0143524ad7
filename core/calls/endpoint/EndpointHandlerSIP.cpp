#include "calls/endpoint/EndpointHandlerSIP.h"

#include <utility>

#include "base/logging/UniLogger.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/sip/TlcEndpointSIP.h"
#include "callcontrol/sip/TlcRegClientLocalSIP.h"
#include "calls/endpoint/EndpointSipSettings.h"
#include "calls/host/EndpointCore.h"
#include "net/tunnel/HttpTunnel.h"

EndpointHandlerSIP::EndpointHandlerSIP(EndpointCore* core, LinesManager* lines,
                                       MillisecondClock* clock, TlcRetryTimerFactory* timers,
                                       EndpointRecovery::RandomRange random)
    : EndpointHandler(core, lines, UniLogger::getLogger("EndpointHandlerSIP"), clock) {
    EndpointRecovery::Endpoint endpoint;
    endpoint.callCount = [this] {
        const std::shared_ptr<TlcEndpoint> ep = getEndpoint();
        return ep ? ep->getCallCount() : 0;
    };
    endpoint.dropAllCalls = [this] {
        if (auto ep = getEndpoint()) ep->dropAllCalls(TlcDropReason::SIGNALINGFAILURE, UniStr());
    };
    endpoint.tunnelMode = [this] { return getConfiguration().useTunnel; };
    endpoint.applicationStatus = [this] { return getApplicationStatus(); };
    endpoint.successfulRegistrationsTotal = [this] { return getSuccessfulRegistrationsTotal(); };
    endpoint.lastVerboseMessage = [this] { return getLastVerboseMessage(); };
    recovery_ = std::make_unique<EndpointRecovery>(core, logger(), std::move(endpoint), timers,
                                                   std::move(random));
}

EndpointHandlerSIP::~EndpointHandlerSIP() {
    uninit();
}

UniRef<EndpointHandlerSIP> EndpointHandlerSIP::create(EndpointCore* core, LinesManager* lines,
                                                      MillisecondClock* clock,
                                                      TlcRetryTimerFactory* timers,
                                                      EndpointRecovery::RandomRange random) {
    return UniRef<EndpointHandlerSIP>::adopt(
        new EndpointHandlerSIP(core, lines, clock, timers, std::move(random)));
}

// ---- the endpoint ------------------------------------------------------------------------------

std::shared_ptr<TlcEndpoint> EndpointHandlerSIP::getEndpoint() const {
    std::lock_guard<std::mutex> guard(endpointMutex_);
    return endpoint_;
}

UniRef<TlcRegClient> EndpointHandlerSIP::getRegistrationClient() const {
    std::lock_guard<std::mutex> guard(endpointMutex_);
    return regClient_;
}

void EndpointHandlerSIP::setSipMessageListener(SIPMessageListener* listener) {
    std::lock_guard<std::mutex> guard(endpointMutex_);
    sipMessages_ = listener;
}

bool EndpointHandlerSIP::isLcsRegistration() const {
    std::lock_guard<std::mutex> guard(endpointMutex_);
    return lcsRegistration_;
}

// Under endpointMutex_.
void EndpointHandlerSIP::configureProtocol(TlcEpConfig& config, const CfgParams& cfg) {
    EndpointSipInputs inputs;
    inputs.carrierServerMode = core()->isCarrierServerMode();
    EndpointProvisioning* provisioning = core()->getProvisioning();
    HttpTunnel proxy;
    if (provisioning != nullptr) {
        if (inputs.carrierServerMode)
            inputs.provisionedNatAddress = provisioning->getProvisionedNatAddress();
        proxy = provisioning->getHttpProxy();
    }
    inputs.httpProxy = &proxy;
    lcsRegistration_ = EndpointSipSettings::apply(config, cfg, inputs, logger());
    recovery_->applyRedirectServer(config);
    logger()->info("  SIP port = %d, registrar = %s", config.sipLocalPort,
                   config.useRegistrar ? config.getRegistrarHost() : "(none)");
}

bool EndpointHandlerSIP::createEndpoint(const TlcEpConfig& config) {
    SIPMessageListener* sipMessages = nullptr;
    {
        std::lock_guard<std::mutex> guard(endpointMutex_);
        sipMessages = sipMessages_;
    }
    // Its first REGISTER may leave before init returns, so the trace is in
    // place first.
    auto endpoint = std::make_shared<TlcEndpointSIP>();
    endpoint->setListener(this);
    endpoint->setSipMessageListener(sipMessages);
    if (endpoint->init(nullptr, config, nullptr) != 0) {
        logger()->error("Endpoint initialization failed");
        endpoint->uninit();
        return false;
    }
    std::lock_guard<std::mutex> guard(endpointMutex_);
    endpoint_ = endpoint;
    return true;
}

void EndpointHandlerSIP::destroyEndpoint() {
    std::shared_ptr<TlcEndpointSIP> endpoint;
    UniRef<TlcRegClientLocalSIP> client;
    {
        std::lock_guard<std::mutex> guard(endpointMutex_);
        endpoint = std::move(endpoint_);
        client = std::move(regClient_);
    }
    if (endpoint) endpoint->uninit();
}

bool EndpointHandlerSIP::registerEndpoint() {
    std::lock_guard<std::mutex> guard(endpointMutex_);
    if (endpoint_ == nullptr || !config_.useRegistrar) return endpoint_ != nullptr;
    // Every REGISTER carries the carrier server's token, and says whether it
    // keeps to the registrar the server redirected us to.
    if (EndpointProvisioning* provisioning = core()->getProvisioning()) {
        const UniStr token = provisioning->getCarrierToken();
        if (!token.isEmpty()) endpoint_->setToken(token);
    }
    if (recovery_->stickToRedirectedServer()) endpoint_->setKeepRegistrar(true);
    regClient_ = UniRef<TlcRegClientLocalSIP>::adopt(new TlcRegClientLocalSIP(endpoint_.get()));
    regClient_->setDomain(UniStr(config_.getRegistrarHost()));
    regClient_->setAccount(UniStr(config_.getSipAlias()));
    regClient_->setLcsMode(lcsRegistration_);
    logger()->info("Registering to registrar %s:%d [proxy %s:%d]", config_.getRegistrarHost(),
                   config_.registrarPort, config_.getOutboundProxyHost(),
                   config_.outboundProxyPort);
    endpoint_->gkRegister(regClient_.get());
    return true;
}

// ---- registration recovery ---------------------------------------------------------------------

void EndpointHandlerSIP::stopRegistrationTimers() {
    recovery_->stopRetryTimer();
    recovery_->stopReinitializationTimer();
}

int EndpointHandlerSIP::parseRegistrationEvent(int state, const UniStr& verboseMsg,
                                               bool useRegistrar, unsigned successesSinceInit) {
    return recovery_->parseRegistrationEvent(state, verboseMsg, useRegistrar, successesSinceInit);
}

bool EndpointHandlerSIP::isRedirectDetected() const {
    return recovery_->isRedirectDetected();
}

void EndpointHandlerSIP::afterRegistrationChange() {
    recovery_->afterRegistrationChange();
}

void EndpointHandlerSIP::onRegistrationFailure(int reason) {
    recovery_->onRegistrationFailure(reason);
}

void EndpointHandlerSIP::onUnregistration(int reason) {
    recovery_->onUnregistration(reason);
}

void EndpointHandlerSIP::onRegistrationRedirectRequest(const UniStr& host, int port) {
    recovery_->onRegistrationRedirectRequest(host, port);
}

// ---- calls -------------------------------------------------------------------------------------

bool EndpointHandlerSIP::onNewCall(TlcCall* call, std::unique_ptr<TlcCallAppParams> callParams) {
    // The configured media encryption (1 enabled, 2 required) holds for
    // every call of the endpoint, before its offer or answer is made.
    const int encryption = core()->getCfgParams().SIP_mediaEncryption;
    call->setMediaEncryptionPolicy(encryption == 1   ? TlcMediaEncryptionPolicy::ENABLED
                                   : encryption == 2 ? TlcMediaEncryptionPolicy::REQUIRED
                                                     : TlcMediaEncryptionPolicy::DISABLED);
    return EndpointHandler::onNewCall(call, std::move(callParams));
}
