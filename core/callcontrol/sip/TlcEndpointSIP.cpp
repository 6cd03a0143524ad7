#include "callcontrol/sip/TlcEndpointSIP.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "base/event/EvEvent.h"
#include "base/logging/UniLogger.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/endpoint/TlcSocketFactory.h"
#include "callcontrol/endpoint/TlcSubscription.h"
#include "callcontrol/registrar/TlcGatekeeper.h"
#include "callcontrol/registrar/TlcGatekeeperRegistrationResponse.h"
#include "callcontrol/sip/SIPAuthServer.h"
#include "callcontrol/sip/TlcCallSIP.h"
#include "callcontrol/sip/TlcGatekeeperRegistrationRequestSIP.h"
#include "callcontrol/sip/TlcRegClientLocalSIP.h"
#include "callcontrol/sip/TlcRegClientRemoteSIP.h"
#include "callcontrol/sip/TlcSubscriptionSIP.h"
#include "callcontrol/sip/detail/SipMessageArgs.h"
#include "net/socket/DSocketUDP.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPHeaderField_Event.h"
#include "sip/manager/SIPManager.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SIPResponse.h"
#include "sip/transaction/SIPTransaction.h"
#include "sip/transport/SIPRFC2616Connection.h"

namespace {

// Method 13: a transaction timer of a transaction that no call owns.
struct TransactionTimerArgs : MethodArgs {
    UniRef<SIPTransaction> transaction;
    UniRef<EvEvent> event;
};

// The SIP manager knows only the clients this endpoint handed it, all of
// them local SIP clients.
TlcRegClient* asTlc(SIPRegistrationClient* client) {
    return static_cast<TlcRegClientLocalSIP*>(client);
}

// The calls and subscriptions of a SIP endpoint all come from its newCall and
// newSubscription, and the SIP manager hands back only the handlers it got
// from them.
TlcCallSIP* asSipCall(TlcCall* call) {
    return static_cast<TlcCallSIP*>(call);
}
TlcCall* asTlcCall(SIPCallHandler* handler) {
    return static_cast<TlcCallSIP*>(handler);
}
TlcSubscriptionSIP* asSipSubscription(TlcSubscription* subscription) {
    return static_cast<TlcSubscriptionSIP*>(subscription);
}

bool startsWithNoCase(const UniStr& text, const char* prefix) {
    const int length = static_cast<int>(std::strlen(prefix));
    return text.length() >= length && text.substring(0, length).equalsIgnoreCase(prefix);
}

}  // namespace

TlcEndpointSIP::TlcEndpointSIP(MillisecondClock* clock)
    : TlcEndpoint(PROTOCOL_SIP, clock), sipLogger_(UniLogger::getLogger(kLoggerName)) {}

TlcEndpointSIP::~TlcEndpointSIP() {
    stopQueueThreads();
    protocolUninit();
}

SIPEndpointConfig TlcEndpointSIP::sipConfigFrom(const TlcEpConfig& config) {
    SIPEndpointConfig sip;
    sip.useUDP = config.useUDP;
    sip.useTCP = config.useTCP;
    sip.useTLS = config.useTLS;
    sip.localPort = config.sipLocalPort;
    sip.bindAddress = config.bindAddress;
    sip.externalAddress = config.natAddress;
    sip.callEstablishmentTimeoutSeconds = config.callEstablishmentTimeout;
    sip.nonInviteTimeoutSeconds = config.sipValue1;
    sip.rfc3581Client = config.enableRfc3581;
    sip.keepAliveIdleMs = config.sipTimerValue;
    sip.udpServerSocket = !config.noServerSockets && config.udpServerSocket;
    sip.tcpServerSocket = !config.noServerSockets && config.tcpServerSocket;
    sip.tlsServerSocket = !config.noServerSockets && config.tlsServerSocket;
    sip.forgetRegistrarConnection = config.forgetRegistrarConnection;
    sip.tlsOptions = config.sipSecurityOptions;
    sip.clientCertificate = config.tlsCertificate;
    sip.tunnelEnabled = config.useTunnel;
    sip.tunnelHost = UniStr(config.getTunnelServer());
    sip.tunnelPort = config.tunnelPort;
    sip.tunnelOverTLS = config.tunnelOption;
    sip.useRegistrar = config.useRegistrar;
    sip.registrarHost = UniStr(config.getRegistrarHost());
    sip.registrarPort = config.registrarPort;
    sip.registrarOverTLS = config.registrarUseTLS;
    sip.useOutboundProxy = config.useOutboundProxy;
    sip.forceRouting = config.forceRouting;
    sip.outboundProxyHost = UniStr(config.getOutboundProxyHost());
    sip.outboundProxyPort = config.outboundProxyPort;
    sip.outboundProxyOverTLS = config.outboundProxyUseTLS;
    sip.alias = UniStr(config.getSipAlias());
    sip.productText = UniStr(config.getProductName());
    sip.versionText = UniStr(config.getProductVersion());
    sip.authUser = UniStr(config.getAuthUsername());
    sip.authPassword = UniStr(config.getAuthPassword());
    sip.inDialogOptions = config.inDialogOptions;
    sip.registrationMargin = config.registrationRefreshMargin;
    sip.offerInInvite = config.offerInInvite;
    sip.provisionalAnswer = config.provisionalAnswer;
    return sip;
}

// ---- Start and stop ------------------------------------------------------------------

int TlcEndpointSIP::protocolInit(void* /*arg*/, const TlcEpConfig& config) {
    std::unique_lock<std::shared_mutex> guard(managerUse_);
    if (sipManager_.load() != nullptr) return -1;
    sipConfig_ = sipConfigFrom(config);
    auto* manager = new SIPManager(this);
    manager->setMessageListener(messageListener_);
    manager->setRegistrationText(token_);
    manager->setRegistrationFlag(keepRegistrar_);
    sipManager_.store(manager, std::memory_order_release);
    if (getRegistrar() != nullptr) {
        UniStr realm(config.getRegistrarRealm());
        int flags = config.registrarAuthOption ? kRegistrarAuthFlagsStrict : kRegistrarAuthFlags;
        if (realm.isEmpty()) {
            realm = kDefaultRegistrarRealm;
            flags = kRegistrarAuthFlagsStrict;
        }
        registrarAuth_ = UniRef<SIPAuthServerConfig>::adopt(new SIPAuthServerConfig(realm, flags));
        manager->setRequestAuthenticator(this);
    }
    return manager->openSignalingSockets();
}

void TlcEndpointSIP::setSipMessageListener(SIPMessageListener* listener) {
    std::unique_lock<std::shared_mutex> guard(managerUse_);
    messageListener_ = listener;
    if (SIPManager* manager = sipManager_.load()) manager->setMessageListener(listener);
}

void TlcEndpointSIP::setToken(const UniStr& token) {
    std::unique_lock<std::shared_mutex> guard(managerUse_);
    token_ = token;
    if (SIPManager* manager = sipManager_.load()) manager->setRegistrationText(token);
}

UniStr TlcEndpointSIP::getToken() const {
    std::shared_lock<std::shared_mutex> guard(managerUse_);
    return token_;
}

void TlcEndpointSIP::setKeepRegistrar(bool on) {
    std::unique_lock<std::shared_mutex> guard(managerUse_);
    keepRegistrar_ = on;
    if (SIPManager* manager = sipManager_.load()) manager->setRegistrationFlag(on);
}

bool TlcEndpointSIP::getKeepRegistrar() const {
    std::shared_lock<std::shared_mutex> guard(managerUse_);
    return keepRegistrar_;
}

int TlcEndpointSIP::protocolUninit() {
    // The endpoint threads have stopped (uninit, or the destructor); calls
    // still ending may use the manager until its shutdown has seen their
    // dialogs end, so it stays reachable until then.
    if (SIPManager* running = getSipManager()) {
        // Subscriptions still running end now (a notifier sends its
        // terminating NOTIFY): their dialogs must end before the shutdown.
        for (const UniRef<TlcSubscription>& subscription : TlcEndpoint::getSubscriptions()) {
            if (subscription->getState() != TlcSubscription::STATE_TERMINATED) {
                subscription->terminate(TlcSubscription::REASON_DEACTIVATED);
            }
        }
        running->shutdown();
    }
    SIPManager* manager;
    UniRef<SIPAuthServerConfig> registrarAuth;
    {
        // Waits for any thread still inside executeMethod.
        std::unique_lock<std::shared_mutex> guard(managerUse_);
        manager = sipManager_.exchange(nullptr, std::memory_order_acq_rel);
        std::swap(registrarAuth, registrarAuth_);
    }
    delete manager;
    return 0;
}

const SIPEndpointConfig& TlcEndpointSIP::getConfig() {
    return sipConfig_;
}

// ---- Destinations ----------------------------------------------------------------------

URI TlcEndpointSIP::makeSipUri(const UniStr& text) {
    UniStr full = text;
    if (!startsWithNoCase(text, "sip:") && !startsWithNoCase(text, "sips:")) {
        const bool onlyTls = sipConfig_.useTLS && !sipConfig_.useUDP && !sipConfig_.useTCP;
        full = UniStr(onlyTls ? "sips:" : "sip:");
        full += text;
    }
    URI uri(full, "sip");
    const TlcEpConfig* config = TlcEndpoint::getConfig();
    SIPManager* manager = getSipManager();
    if (config != nullptr && config->useRegistrar && manager != nullptr &&
        uri.getUser().isEmpty()) {
        const URI local = manager->buildLocalURI(0);
        if (!local.getHost().isEmpty()) {
            uri.setUser(uri.getHost());
            uri.setHost(local.getHost());
        }
    }
    return uri;
}

UniStr TlcEndpointSIP::normalizeDestination(const UniStr& text) {
    return makeSipUri(text).toString();
}

bool TlcEndpointSIP::doStartCall(TlcCall* call, const UniStr& destination,
                                 const UniStr& callerDisplay, const UniStr& calledDisplay,
                                 const UniStr& userUser) {
    auto* handler = dynamic_cast<SIPCallHandler*>(call);
    SIPManager* manager = getSipManager();
    if (handler == nullptr || manager == nullptr) return false;
    const UniStr dialled =
        startsWithNoCase(destination, "tel:") ? destination.substring(4) : destination;
    const URI uri = makeSipUri(dialled);
    return manager->sendInvite(callerDisplay, calledDisplay, uri, handler,
                               userUser.isEmpty() ? nullptr : userUser.c_str());
}

bool TlcEndpointSIP::doSendPublish(const UniStr& destination, const UniStr& eventType,
                                   const UniBody& body, TlcCall* call) {
    SIPManager* manager = getSipManager();
    if (manager == nullptr) return false;
    return manager->sendPublishEvent(makeSipUri(destination), eventType, body,
                                     dynamic_cast<SIPCallHandler*>(call));
}

void TlcEndpointSIP::doChangeLocalPresenceStatus(TlcRegClient* regClient, int status,
                                                 const UniStr& /*note*/) {
    // The SIP stack has no presence PUBLISH of a registration yet: say so
    // rather than pretend the status went out.
    sipLogger_->warn("%s: Presence status %d of %s not published (not supported).", getName(),
                     status, regClient != nullptr ? regClient->toString().c_str() : "<NULL>");
}

// ---- Calls and subscriptions -------------------------------------------------------------

TlcCallSIP* TlcEndpointSIP::newCall(void* signalling, TlcCall* /*parentCall*/,
                                    TlcCall* /*replacedCall*/) {
    return new TlcCallSIP(this, static_cast<SIPManagedDialog*>(signalling));
}

bool TlcEndpointSIP::bindIncomingCall(TlcCall* call, void* signalling) {
    TlcCallSIP* sipCall = asSipCall(call);
    if (sipCall == nullptr) return true;
    UniRef<SIPManagedDialog> dialog = sipCall->getSIPDialog();
    if (!dialog) sipCall->setSIPDialog(static_cast<SIPManagedDialog*>(signalling));
    return true;
}

TlcSubscriptionSIP* TlcEndpointSIP::newSubscription(int role, const UniStr& localUri,
                                                    const UniStr& remoteUri, const UniStr& event) {
    return new TlcSubscriptionSIP(this, getSipManager(), role, URI(localUri, "sip"),
                                  URI(remoteUri, "sip"), event, false);
}

UniRef<SIPCallHandler> TlcEndpointSIP::createCall(SIPManagedDialog* dialog,
                                                  SIPCallHandler* callToReplace) {
    TlcCall* replaced = callToReplace != nullptr ? asTlcCall(callToReplace) : nullptr;
    return UniRef<SIPCallHandler>::adopt(asSipCall(TlcEndpoint::createCall(dialog, replaced)));
}

std::vector<UniRef<SIPCallHandler>> TlcEndpointSIP::getCalls() {
    std::vector<UniRef<SIPCallHandler>> handlers;
    for (const UniRef<TlcCall>& call : TlcEndpoint::getCalls()) {
        handlers.emplace_back(asSipCall(call.get()));
    }
    return handlers;
}

std::vector<UniRef<SIPSubscriptionHandler>> TlcEndpointSIP::getSubscriptions() {
    std::vector<UniRef<SIPSubscriptionHandler>> handlers;
    for (const UniRef<TlcSubscription>& subscription : TlcEndpoint::getSubscriptions()) {
        handlers.emplace_back(asSipSubscription(subscription.get()));
    }
    return handlers;
}

UniRef<SIPSubscriptionHandler> TlcEndpointSIP::createNotifier(SIPMessage* subscribe) {
    if (subscribe == nullptr) return nullptr;
    UniRef<SIPHeaderField_Event> event =
        subscribe->getFieldAs<SIPHeaderField_Event>(SIPHeaderField::KIND_EVENT);
    if (!event || event->getPackage().isEmpty()) return nullptr;
    TlcSubscription* subscription =
        createSubscription(TlcSubscription::ROLE_NOTIFIER, subscribe->getToURI().toString(),
                           subscribe->getFromURI().toString(), event->getPackage());
    return UniRef<SIPSubscriptionHandler>::adopt(
        subscription != nullptr ? asSipSubscription(subscription) : nullptr);
}

// Call control has no listener operation for instant messages that arrive
// outside the chat subsystem: nobody takes them, and the stack answers so.
bool TlcEndpointSIP::onIncomingMessage(SIPRequest* /*request*/) {
    return false;
}

bool TlcEndpointSIP::onIncomingServerMessage(const UniStr& eventType, const UniBody& body,
                                             SIPCallHandler* call) {
    return forwardServerMessage(eventType, body.getContentType(), body,
                                call != nullptr ? asTlcCall(call) : nullptr);
}

DSocketIP* TlcEndpointSIP::createUdpSocket() {
    return TlcSocketFactory::newUDPSocket();
}

// ---- The endpoint's queue ---------------------------------------------------------------------

void TlcEndpointSIP::postNewSIPMessage(SIPMessage* message) {
    if (message == nullptr) return;
    auto args = std::make_unique<SipMessageArgs>();
    args->message = UniRef<SIPMessage>(message);
    postMethodContext(TlcEndpointSIP_onNewSIPMessage, std::move(args));
}

void TlcEndpointSIP::postTransactionEvent(SIPTransaction* transaction, EvEvent* event) {
    if (transaction == nullptr || event == nullptr) return;
    auto args = std::make_unique<TransactionTimerArgs>();
    args->transaction = UniRef<SIPTransaction>(transaction);
    args->event = UniRef<EvEvent>(event);
    postMethodContext(TlcEndpointSIP_onTransactionTimerExpired, std::move(args));
}

void TlcEndpointSIP::executeMethod(MethodContext& context) {
    std::shared_lock<std::shared_mutex> guard(managerUse_);
    SIPManager* manager = getSipManager();
    if (manager == nullptr) return;  // the context's references go with it
    if (context.id == TlcEndpointSIP_onNewSIPMessage) {
        auto* args = context.argsAs<SipMessageArgs>();
        if (args == nullptr || !args->message) return;
        SIPMessage* message = args->message.get();
        if (message->isRequest()) {
            manager->onIncomingRequest(static_cast<SIPRequest*>(message));
        } else {
            manager->onIncomingResponse(static_cast<SIPResponse*>(message));
        }
    } else if (context.id == TlcEndpointSIP_onTransactionTimerExpired) {
        auto* args = context.argsAs<TransactionTimerArgs>();
        if (args == nullptr || !args->transaction) return;
        args->transaction->onTimerEvent(args->event.get());
    }
}

// ---- Local registration ----------------------------------------------------------------------

bool TlcEndpointSIP::doRegister(TlcRegClient* regClient) {
    auto* client = dynamic_cast<TlcRegClientLocalSIP*>(regClient);
    SIPManager* manager = getSipManager();
    return client != nullptr && manager != nullptr && manager->registerWithRegistrar(client, false);
}

bool TlcEndpointSIP::doUnregister(TlcRegClient* regClient) {
    auto* client = dynamic_cast<TlcRegClientLocalSIP*>(regClient);
    SIPManager* manager = getSipManager();
    return client != nullptr && manager != nullptr && manager->registerWithRegistrar(client, true);
}

UniRef<TlcRegClientLocalSIP> TlcEndpointSIP::findLocalClient(const UniStr& address) {
    const URI uri(address, "sip");
    const UniStr host = uri.getHost();
    for (int i = 0; i < TlcEndpoint::getRegClientCount(); ++i) {
        UniRef<TlcRegClient> client = UniRef<TlcRegClient>::adopt(TlcEndpoint::getRegClient(i));
        // The application may list clients of any kind: only local SIP ones count.
        auto* local = dynamic_cast<TlcRegClientLocalSIP*>(client.get());
        if (local == nullptr) continue;
        if (local->getUsername().equalsIgnoreCase(uri.getUser().c_str()) &&
            local->getDomain().endsWithIgnoreCase(host.c_str())) {
            return UniRef<TlcRegClientLocalSIP>(local);
        }
    }
    return UniRef<TlcRegClientLocalSIP>();
}

TlcRegClient* TlcEndpointSIP::lookupRegClient(const UniStr& address) {
    return findLocalClient(address).release();
}

UniRef<SIPRegistrationClient> TlcEndpointSIP::getRegClient(int index) {
    UniRef<TlcRegClient> client = UniRef<TlcRegClient>::adopt(TlcEndpoint::getRegClient(index));
    // The application may list clients of any kind: only SIP ones count.
    return UniRef<SIPRegistrationClient>(dynamic_cast<SIPRegistrationClient*>(client.get()));
}

UniRef<SIPRegistrationClient> TlcEndpointSIP::findRegClient(const URI& uri) {
    return findLocalClient(uri.toString());
}

void TlcEndpointSIP::notifyRegistrationStatus(SIPRegistrationClient* client, int state,
                                              int /*detail*/, const UniStr& reason) {
    TlcEndpoint::notifyRegistrationStatus(asTlc(client), state, nullptr, reason);
}

void TlcEndpointSIP::changeRegStatus(SIPRegistrationClient* client, int state,
                                     const DSocketAddr* server, const UniStr& reason) {
    TlcEndpoint::changeRegStatus(asTlc(client), state, server, reason);
}

void TlcEndpointSIP::addRegClient(SIPRegistrationClient* client) {
    TlcEndpoint::addRegClient(asTlc(client));
}

void TlcEndpointSIP::removeRegClient(SIPRegistrationClient* client) {
    TlcEndpoint::removeRegClient(asTlc(client));
}

void TlcEndpointSIP::onRegistrationRedirect(const UniStr& host, int port) {
    if (TlcEndpointListener* listener = getListener()) listener->onRegistrationRedirect(host, port);
}

SIPAuthListener* TlcEndpointSIP::getAuthListener() {
    TlcEndpointListener* listener = getListener();
    return listener != nullptr && listener->answersCredentials() ? &credentialsForwarder_ : nullptr;
}

bool TlcEndpointSIP::CredentialsForwarder::onCredentialsRequest(const UniStr& realm, UniStr& user,
                                                                UniStr& password, UniStr& domain,
                                                                bool /*retry*/) {
    TlcEndpointListener* listener = endpoint_.getListener();
    return listener != nullptr && listener->onCredentialsRequest(realm, user, password, domain);
}

void TlcEndpointSIP::CredentialsForwarder::onAuthenticationResult(const UniStr& realm,
                                                                  bool success) {
    if (TlcEndpointListener* listener = endpoint_.getListener())
        listener->onCredentialsVerified(realm, success);
}
