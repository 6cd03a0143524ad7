#include "calls/endpoint/EndpointHandler.h"

#include <utility>

#include "base/logging/UniLogger.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/endpoint/TlcEndpoint.h"
#include "callcontrol/endpoint/TlcRegClient.h"
#include "callcontrol/method/MethodContext.h"
#include "calls/endpoint/CallApplicationParameters.h"
#include "calls/endpoint/EndpointDialString.h"
#include "calls/endpoint/EndpointProduct.h"
#include "calls/endpoint/EndpointSipSettings.h"
#include "calls/handler/CallHandler.h"
#include "calls/host/EndpointCore.h"
#include "calls/line/LinesManager.h"

std::atomic<int> EndpointHandler::liveHandlers_{0};

namespace {

UniStr endpointAddressText(const DSocketAddr& address) {
    return address.isNull() ? UniStr("null") : address.toString();
}

}  // namespace

EndpointHandler::EndpointHandler(EndpointCore* core, LinesManager* lines, UniLogger* logger,
                                 MillisecondClock* clock)
    : core_(core),
      lines_(lines),
      logger_(logger),
      status_(logger_),
      credentials_(logger_, clock),
      presence_(clock) {
    liveHandlers_.fetch_add(1);
}

EndpointHandler::~EndpointHandler() {
    liveHandlers_.fetch_sub(1);
}

// ---- life ------------------------------------------------------------------------------------

bool EndpointHandler::init() {
    std::lock_guard<std::mutex> life(lifeMutex_);
    // A handler initialised again first lets its previous endpoint go.
    uninitLocked();
    logger_->info("Initializing endpoint");
    uninitializing_.store(false);
    credentials_.init();
    {
        std::lock_guard<std::mutex> guard(statusMutex_);
        status_.resetForInit();
    }
    configure();
    // The endpoint is made and initialised outside our locks: it may report
    // at once, and the reports take them.
    if (!createEndpoint(getConfiguration())) return false;
    lines_->setDisconnectFilter(this);
    const bool registering = registerEndpoint();
    presence_.start([this] { subscribePresence(); });
    refreshPresenceSubscriptions();
    return registering;
}

bool EndpointHandler::uninit() {
    std::lock_guard<std::mutex> life(lifeMutex_);
    return uninitLocked();
}

bool EndpointHandler::uninitLocked() {
    presence_.stop();
    stopRegistrationTimers();
    uninitializing_.store(true);
    // A credentials request waiting for the application ends at once; the
    // unregistration's challenge is still answered from the table.
    credentials_.stopAsking();
    // Only init makes an endpoint, and init waits for lifeMutex_.
    if (!getEndpoint()) {
        credentials_.uninit();
        return true;
    }
    lines_->setDisconnectFilter(nullptr);
    core_->setAllContactsPresenceUnknown();
    // The endpoint drops its calls and unregisters before it returns; what
    // it reports meanwhile finds the handler uninitialising.
    destroyEndpoint();
    credentials_.uninit();
    report(RegistrationStatus::EVENT_UNINIT, RegistrationStatus::DETAIL_NONE, nullptr, UniStr());
    return true;
}

void EndpointHandler::configure() {
    const CfgParams cfg = core_->getCfgParams();
    TlcEpConfig config;
    logger_->info("Configuring endpoint:");
    config.setProductName(EndpointProduct::productName(core_->isCarrierServerMode()));
    config.setProductVersion(EndpointProduct::productVersion(core_->getVersion()).c_str());
    config.maxCalls = core_->getNumLines();
    logger_->info(" Max calls = %d", config.maxCalls);
    config.maxRateTx = cfg.RateUL < cfg.maxRateUL ? cfg.RateUL : cfg.maxRateUL;
    config.maxRateRx = cfg.RateDL < cfg.maxRateDL ? cfg.RateDL : cfg.maxRateDL;
    config.rtpPortMin = EndpointSipSettings::decimal(cfg.RTPportLow, config.rtpPortMin);
    config.rtpPortMax = EndpointSipSettings::decimal(cfg.RTPportHigh, config.rtpPortMax);
    config.callControlPortMin =
        EndpointSipSettings::decimal(cfg.CallControlPortLow, config.callControlPortMin);
    config.callControlPortMax =
        EndpointSipSettings::decimal(cfg.CallControlPortHigh, config.callControlPortMax);
    config.diffServ = static_cast<uint8_t>(EndpointSipSettings::decimal(cfg.Diffserv, 0));
    config.bindAddress.setFromIPString(cfg.IPlocal);
    config.natAddress = EndpointSipSettings::natAddress(cfg.IPNAT);
    // No provisioned values yet: the defaults of the configuration store.
    config.signalingKeepaliveTimeout = 15;
    config.mediaUdpTimeout = 15;
    config.mediaUdpKeepaliveInterval = 0;
    logger_->info("  Bitrates = [RX:%u bps, TX:%u bps]", static_cast<unsigned>(config.maxRateRx),
                  static_cast<unsigned>(config.maxRateTx));
    logger_->info("  RTP port range = [%d..%d]", config.rtpPortMin, config.rtpPortMax);
    logger_->info("  Call Control port range = [%d..%d]", config.callControlPortMin,
                  config.callControlPortMax);
    logger_->info("  DiffServ = %d", config.diffServ);
    logger_->info("  Bind IP = %s", endpointAddressText(config.bindAddress).c_str());
    logger_->info("  NAT IP = %s", endpointAddressText(config.natAddress).c_str());
    logger_->info("  Signaling keepalive timeout = %d s", config.signalingKeepaliveTimeout);
    logger_->info("  Media UDP timeout = %d s", config.mediaUdpTimeout);
    logger_->info("  Media UDP keepalive send interval = %d s", config.mediaUdpKeepaliveInterval);
    std::lock_guard<std::mutex> guard(endpointMutex_);
    config_ = config;
    configureProtocol(config_, cfg);
}

void EndpointHandler::forceRegistration() {
    const std::shared_ptr<TlcEndpoint> endpoint = getEndpoint();
    const UniRef<TlcRegClient> client = getRegistrationClient();
    if (endpoint == nullptr || !client) {
        logger_->error("Cannot force registration on missing endpoint");
        return;
    }
    logger_->debug("Forcing registration");
    endpoint->gkRegister(client.get());
}

// ---- registration ------------------------------------------------------------------------------

int EndpointHandler::onChangeRegStatus(TlcRegClient* /*regClient*/, int state,
                                       const DSocketAddr* serverAddress, const UniStr& verboseMsg) {
    RegistrationStatus::Context context;
    {
        std::lock_guard<std::mutex> guard(endpointMutex_);
        context.useRegistrar = config_.useRegistrar;
        context.tunnelMode = config_.useTunnel;
    }
    context.sip = getProtocolType() == PROTOCOL_SIP;
    context.uninitializing = uninitializing_.load();
    RegistrationStatus::Outcome outcome;
    {
        std::lock_guard<std::mutex> guard(statusMutex_);
        context.redirectDetected = isRedirectDetected();
        // A redirect announced by this very change spares it the failure
        // follow-up: apply reads the context after parsing.
        outcome = status_.apply(state, verboseMsg, context, [&] {
            const int reason = parseRegistrationEvent(state, verboseMsg, context.useRegistrar,
                                                      status_.successfulRegistrations());
            context.redirectDetected = isRedirectDetected();
            return reason;
        });
    }
    afterRegistrationChange();
    if (outcome.report) report(outcome.event, outcome.detail, serverAddress, verboseMsg);
    if (outcome.publishPresence) {
        const std::shared_ptr<TlcEndpoint> endpoint = getEndpoint();
        const UniRef<TlcRegClient> client = getRegistrationClient();
        if (endpoint && client)
            endpoint->changeLocalPresenceStatus(client.get(), 1, UniStr("online"));
        refreshPresenceSubscriptions();
    }
    if (outcome.followUp == RegistrationStatus::FollowUp::REGISTRATION_FAILURE)
        onRegistrationFailure(outcome.index);
    if (outcome.followUp == RegistrationStatus::FollowUp::UNREGISTRATION)
        onUnregistration(outcome.index);
    return outcome.index;
}

void EndpointHandler::onRegistrationRedirect(const UniStr& host, int port) {
    onRegistrationRedirectRequest(host, port);
}

bool EndpointHandler::onServerMessage(const UniStr& eventType, const UniStr& contentType,
                                      const UniBody& body, TlcCall* call) {
    return core_->onPublishReceived(eventType, contentType, body, call);
}

void EndpointHandler::onXmppPresenceNotification(TlcXmppPayload* payload) {
    core_->onXmppReport(XMPP_handlePresenceNotification, payload);
}

void EndpointHandler::onXmppInstantMessage(TlcXmppPayload* payload) {
    core_->onXmppReport(XMPP_receiveInstantMsg, payload);
}

void EndpointHandler::onXmppConversationsChanged(TlcXmppPayload* payload) {
    core_->onXmppReport(TlcEndpoint_xmppConversationsChanged, payload);
}

void EndpointHandler::onXmppParticipantsChanged(TlcXmppPayload* payload) {
    core_->onXmppReport(TlcEndpoint_xmppParticipantsChanged, payload);
}

void EndpointHandler::report(int event, int detail, const DSocketAddr* serverAddress,
                             const UniStr& verbose) {
    core_->onChangeRegStatus(event, detail, RegistrationStatus::protocolCode(getProtocolType()),
                             serverAddress, verbose);
}

// ---- presence --------------------------------------------------------------------------------

void EndpointHandler::refreshPresenceSubscriptions() {
    presence_.refreshNow();
}

// Under the refresh's lock (PresenceRefresh): the subscriptions are only
// queued to the endpoint's thread.
void EndpointHandler::subscribePresence() {
    const CfgParams cfg = core_->getCfgParams();
    const std::shared_ptr<TlcEndpoint> endpoint = getEndpoint();
    if (!cfg.SIP_enablePresence || !endpoint) return;
    bool useRegistrar = false;
    {
        std::lock_guard<std::mutex> guard(endpointMutex_);
        useRegistrar = config_.useRegistrar;
    }
    if (useRegistrar && getApplicationStatus() != RegistrationStatus::STATE_REGISTERED) return;
    for (const UniStr& target : PresenceRefresh::targets(core_->getPresenceContacts())) {
        endpoint->subscribe(target, UniStr("presence"), PresenceRefresh::SUBSCRIPTION_EXPIRY_S,
                            true);
    }
}

// ---- credentials -----------------------------------------------------------------------------

// The configuration's alias, the endpoint's own or not: the unregistration's
// challenge at uninit comes while the endpoint is already taken away to be
// destroyed, and must find the credentials the application gave for it
// (keyed by an empty account it answered with the configured ones, which
// the registrar refused, and the binding stayed).
UniStr EndpointHandler::accountOfConfiguration() const {
    std::lock_guard<std::mutex> guard(endpointMutex_);
    return UniStr(config_.getSipAlias());
}

bool EndpointHandler::onCredentialsRequest(const UniStr& realm, UniStr& user, UniStr& password,
                                           UniStr& domain) {
    EndpointCredentials::Request request;
    request.realm = realm;
    request.account = accountOfConfiguration();
    {
        std::lock_guard<std::mutex> guard(endpointMutex_);
        request.configuredUser = UniStr(config_.getAuthUsername());
        request.configuredPassword = UniStr(config_.getAuthPassword());
        request.alias = UniStr(config_.getSipAlias());
    }
    return credentials_.onCredentialsRequest(
        request,
        [this](const UniStr& askedRealm, const UniStr& hintUser, const UniStr& hintPassword) {
            core_->requestCredentials(this, askedRealm, hintUser, hintPassword);
        },
        user, password, domain);
}

bool EndpointHandler::onCredentialsVerified(const UniStr& realm, bool accepted) {
    return credentials_.onCredentialsResult(realm, accountOfConfiguration(), accepted);
}

void EndpointHandler::setUSernameAndPassword(bool given, const UniStr& user,
                                             const UniStr& password) {
    credentials_.setUSernameAndPassword(given, user, password);
}

// ---- calls -------------------------------------------------------------------------------------

static_assert(CallApplicationParameters::kMediaLimitCount == CallHandler::REQUESTED_MASK_COUNT,
              "the call handler takes every media value of a request");

bool EndpointHandler::onNewCall(TlcCall* call, std::unique_ptr<TlcCallAppParams> callParams) {
    int line = -1;
    UniStr encoded;
    UniStr user;
    int32_t limits[CallApplicationParameters::kMediaLimitCount];
    for (int32_t& limit : limits) limit = -1;
    if (auto* parameters = dynamic_cast<CallApplicationParameters*>(callParams.get())) {
        line = parameters->line;
        encoded = parameters->encodedDialString;
        user = parameters->userDialString;
        for (int i = 0; i < CallApplicationParameters::kMediaLimitCount; ++i)
            limits[i] = parameters->mediaLimits[i];
    }
    callParams.reset();

    const bool ordinary = !call->hasParentCall() && !call->hasReplacedCall();
    if (call->hasParentCall()) {
        const UniRef<TlcCall> parent = call->getParentCall();
        if (parent && parent->isRedirecting()) {
            lines_->allocateRedirectedCall(parent.get(), call);
        } else {
            lines_->allocateTransferCall(parent.get(), call);
        }
    } else if (call->hasReplacedCall()) {
        const UniRef<TlcCall> replaced = call->getReplacedCall();
        lines_->allocateReplacingCall(replaced.get(), call);
    } else if (lines_->allocateLine(call, line, false) == -1) {
        logger_->info("Rejecting call because line allocation failed for the current call.");
        return false;
    }

    if (!encoded.isEmpty()) {
        auto* handler = dynamic_cast<CallHandler*>(call->getListener());
        if (handler != nullptr) handler->setRemoteAlias(user);
        if (!call->isIncoming()) {
            // Before the call's media are made: they build their local
            // capabilities within the request's limits.
            if (handler != nullptr) handler->setRequestedCapabilityMasks(limits);
            // The application's caps only lower the call's own.
            if (limits[0] >= 0 &&
                (call->getMaxCallInput() < 0 || limits[0] < call->getMaxCallInput()))
                call->setMaxCallInput(limits[0]);
            if (limits[1] >= 0 &&
                (call->getMaxCallOutput() < 0 || limits[1] < call->getMaxCallOutput()))
                call->setMaxCallOutput(limits[1]);
        }
    }
    if (ordinary) {
        std::lock_guard<std::mutex> guard(disconnectMutex_);
        lastDisconnectText_ = UniStr();
    }
    return true;
}

int EndpointHandler::makeCall(int line, const UniStr& dial, const UniStr& callerDisplay,
                              const UniStr& calledDisplay, const UniStr& context,
                              const int32_t* limits) {
    const CfgParams cfg = core_->getCfgParams();
    const std::shared_ptr<TlcEndpoint> endpoint = getEndpoint();
    DialStringContext dialContext;
    dialContext.pellamorMode = core_->isPellamorMode();
    dialContext.standaloneMode = !core_->isCarrierServerMode();
    dialContext.protocolKind = getProtocolType();
    dialContext.protocolName = getProtocolName();
    dialContext.sipAlias = cfg.SIP_alias;
    dialContext.registrarPort = cfg.SIP_customportRegistrar;
    dialContext.enableCallIP = cfg.enableCallIP;
    dialContext.hasEndpoint = static_cast<bool>(endpoint);
    PreparedCall prepared = EndpointDialString::prepare(dialContext, line, dial, limits, logger_);
    if (prepared.result != EndpointDialString::RESULT_READY) return prepared.result;
    TlcCall* call = endpoint->makeCall(prepared.dialled.c_str(),
                                       callerDisplay.isEmpty() ? nullptr : callerDisplay.c_str(),
                                       calledDisplay.isEmpty() ? nullptr : calledDisplay.c_str(),
                                       context.isEmpty() ? nullptr : context.c_str(), nullptr,
                                       nullptr, std::move(prepared.parameters), nullptr);
    if (call == nullptr) return EndpointDialString::RESULT_NOT_CREATED;
    call->release();
    return EndpointDialString::RESULT_READY;
}

// ---- disconnection ---------------------------------------------------------------------------

DisconnectFacts EndpointHandler::factsOf(TlcCall* call) const {
    DisconnectFacts facts;
    if (call == nullptr) return facts;
    // The call handler's connected flag stays set once the call connected:
    // an outgoing call without it ended on a final response to its INVITE.
    const auto* handler = dynamic_cast<const CallHandler*>(call->getListener());
    facts.endedByInviteResponse =
        !call->isIncoming() && handler != nullptr && !handler->isConnected();
    // Our INVITEs go to the outbound proxy when there is one, else to the
    // registrar that routes them: in either case that hop answers first.
    std::lock_guard<std::mutex> guard(endpointMutex_);
    facts.responseFromServiceHop = config_.useOutboundProxy || config_.useRegistrar;
    return facts;
}

int EndpointHandler::filterDisconnectReason(int detail, const UniStr& verboseMsg) {
    return filterCallDisconnect(nullptr, detail, verboseMsg);
}

int EndpointHandler::filterCallDisconnect(TlcCall* call, int detail, const UniStr& verboseMsg) {
    {
        std::lock_guard<std::mutex> guard(disconnectMutex_);
        lastDisconnectText_ = verboseMsg;
    }
    const DisconnectOrigin origin = DisconnectFilter::originOf(factsOf(call));
    const FilteredDisconnect filtered =
        DisconnectFilter::filterDisconnectReason(detail, verboseMsg, origin);
    if (filtered.recoverRegistration) {
        logger_->info("The service reports the account unregistered: recovering the registration");
        core_->postCoreEvent(CORE_EVENT_RECOVER_REGISTRATION, UniStr());
    }
    return filtered.detail;
}

// ---- small operations ----------------------------------------------------------------------

TlcEpConfig EndpointHandler::getConfiguration() const {
    std::lock_guard<std::mutex> guard(endpointMutex_);
    return config_;
}

bool EndpointHandler::setCallRateUL(int bps) {
    const std::shared_ptr<TlcEndpoint> endpoint = getEndpoint();
    return endpoint && endpoint->setMaxRateTx(bps);
}

bool EndpointHandler::setCallRateDL(int bps) {
    const std::shared_ptr<TlcEndpoint> endpoint = getEndpoint();
    return endpoint && endpoint->setMaxRateRx(bps);
}

const char* EndpointHandler::getProtocolName() const {
    switch (getProtocolType()) {
        case PROTOCOL_SIP:
            return "SIP";
        case PROTOCOL_EMU:
            return "EMU";
        default:
            return "?";
    }
}

int EndpointHandler::getApplicationStatus() const {
    std::lock_guard<std::mutex> guard(statusMutex_);
    return status_.applicationStatus();
}

unsigned EndpointHandler::getSuccessfulRegistrations() const {
    std::lock_guard<std::mutex> guard(statusMutex_);
    return status_.successfulRegistrations();
}

int EndpointHandler::getSuccessfulRegistrationsTotal() const {
    std::lock_guard<std::mutex> guard(statusMutex_);
    return status_.successfulRegistrationsTotal();
}

UniStr EndpointHandler::getLastVerboseMessage() const {
    std::lock_guard<std::mutex> guard(statusMutex_);
    return status_.lastVerboseMessage();
}

UniStr EndpointHandler::getLastDisconnectText() const {
    std::lock_guard<std::mutex> guard(disconnectMutex_);
    return lastDisconnectText_;
}
