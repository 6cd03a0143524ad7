#include "callcontrol/endpoint/TlcEndpoint.h"

#include <cstdio>
#include <utility>

#include "base/container/UniBody.h"
#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"
#include "base/time/UniTimer.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/endpoint/TlcRegClient.h"
#include "callcontrol/endpoint/TlcSubscription.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "net/tls/AuthCertificate.h"
#include "rtp/session/RtpEndpointDSocket.h"
#include "rtp/session/RtpEndpointDSocket_Tunneled.h"

namespace {

constexpr const char* kEndpointLoggerName = "libquenbittlc.TlcEndpoint";
constexpr const char* kSubscriptionsTimerName = "Subscriptions timer";
constexpr const char* kXmppEventType = "x-tavesh-contacts";
constexpr const char* kJsonContentType = "application/json; charset=utf-8";

// Payload records of the endpoint's own method ids (the context owns them).
struct MakeCallArgs : MethodArgs {
    UniRef<TlcCall> call;  // the context's own reference
    bool outgoing = false;
    UniStr calledID;
    UniStr displayStrCaller;
    UniStr displayStrCalled;
    UniStr userUser;
    std::unique_ptr<TlcCallAppParams> callParams;
};

struct CallArgs : MethodArgs {
    explicit CallArgs(TlcCall* c) : call(c) {}
    UniRef<TlcCall> call;
};

struct PublishArgs : MethodArgs {
    UniStr destination;
    UniStr eventType;
    UniBody body;
    UniRef<TlcCall> call;
};

struct PresenceNotificationArgs : MethodArgs {
    UniStr text1;
    UniStr text2;
    UniStr text3;
};

struct SubscribeArgs : MethodArgs {
    UniStr target;
    UniStr event;
    int expirySeconds = 0;
    bool autoRefresh = false;
};

struct UnsubscribeArgs : MethodArgs {
    UniStr target;
    UniStr event;
    int role = 0;
};

struct RemoteRegistrationArgs : MethodArgs {
    UniRef<TlcRegClient> registration;
    int reason = 0;
};

struct XmppSupportArgs : MethodArgs {
    bool supported = false;
    std::unique_ptr<UniStr> failureReason;
};

struct XmppPayloadArgs : MethodArgs {
    std::unique_ptr<TlcXmppPayload> payload;
};

UniStr describeRegClient(const TlcRegClient* regClient) {
    return regClient != nullptr ? regClient->toString() : UniStr("<NULL>");
}

std::string pointerText(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

}  // namespace

// ---- Construction ------------------------------------------------------------------

TlcEndpoint::TlcEndpoint(int protocol, MillisecondClock* clock)
    : protocol_(protocol),
      clock_(MillisecondClock::orMonotonic(clock)),
      logger_(UniLogger::getLogger(kEndpointLoggerName)),
      queue_(clock_),
      threads_(queue_, *this, logger_) {
    name_ = std::string(protocolName(protocol_, false)) + "_" + pointerText(this);
    subscriptionsTimer_ =
        std::make_unique<UniTimer>(kSubscriptionsTimerName, kSubscriptionsPeriodMs, true);
    subscriptionsTimer_->addListener(this);
}

TlcEndpoint::~TlcEndpoint() {
    uninitializing_.store(true, std::memory_order_release);
    subscriptionsTimer_->stop();
    subscriptionsTimer_->removeListener(this);
    threads_.setShuttingDown(true);
    threads_.stop(true);

    // Queued disposals still run, so that their calls leave the list; every
    // other queued context is discarded unexecuted.
    while (MethodContext* context = queue_.take()) {
        if (context->id == TlcEndpoint_disposeCall) {
            executeMethodContext(context);
        } else {
            delete context;
        }
    }
    // Calls still listed (never started, or still running because nobody
    // uninitialised this endpoint) are cut loose before this object goes.
    detachRemainingCalls();
    releaseDetachedCalls();

    endpointMutex_.lock();
    std::vector<TlcSubscription*> subscriptions(subscriptions_.begin(), subscriptions_.end());
    subscriptions_.clear();
    RtpEndpoint* rtpEndpoint = std::exchange(rtpEndpoint_, nullptr);
    endpointMutex_.unlock();
    for (TlcSubscription* subscription : subscriptions) subscription->release();
    releaseRegClients();
    if (rtpEndpoint != nullptr) rtpEndpoint->release();
    subscriptionsTimer_.reset();
}

const char* TlcEndpoint::protocolName(int protocol, bool lowerCase) {
    switch (protocol) {
        case PROTOCOL_SIP:
            return lowerCase ? "sip" : "SIP";
        case PROTOCOL_EMU:
            return lowerCase ? "emu" : "EMU";
        default:
            return "?";
    }
}

int TlcEndpoint::getProtocolKind() const {
    return protocol_ == PROTOCOL_SIP || protocol_ == PROTOCOL_EMU ? protocol_ : 0;
}

const char* TlcEndpoint::getImplementationName() const {
    switch (protocol_) {
        case PROTOCOL_SIP:
            return "SIP Quenbit";
        case PROTOCOL_EMU:
            return "EMU Quenbit";
        default:
            return "?";
    }
}

// ---- init / uninit ------------------------------------------------------------------

std::vector<std::string> TlcEndpoint::threadNamesFor(int count) const {
    const char* label = protocol_ == PROTOCOL_SIP   ? "SIP"
                        : protocol_ == PROTOCOL_EMU ? "EMU"
                                                    : "UNKNOWN";
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back(std::string("TlcEpH_") + label + "_" + std::to_string(i));
    }
    return names;
}

void TlcEndpoint::splitLists() {
    const char* texts[2] = {config_->getList1(), config_->getList2()};
    for (int list = 0; list < 2; ++list) {
        std::string text = texts[list];
        // A list of 1 to 1022 characters gets its final ";" so that the last
        // entry is ended like the others.
        if (!text.empty() && text.size() <= TlcEpConfig::kListSize - 2 && text.back() != ';') {
            text += ';';
        }
        lists_[list].clear();
        std::string entry;
        for (char c : text) {
            if (static_cast<int>(lists_[list].size()) >= kMaxListEntries) break;
            if (c != ';') {
                entry += c;
                continue;
            }
            if (!entry.empty()) lists_[list].push_back(entry);
            entry.clear();
        }
    }
}

int TlcEndpoint::init(void* arg, const TlcEpConfig& config, TlcGatekeeper* registrar) {
    logger_->info("%s: Initializing.", getName());
    registrar_ = registrar;
    if (config_ == nullptr) {
        config_ = std::make_unique<TlcEpConfig>(config);
    } else {
        *config_ = config;
    }
    splitLists();
    // The DTLS-SRTP certificate is made now, off every call's path, unless
    // one was configured (or the one made earlier still fits).
    if (!UniRef<AuthCertificate>::adopt(getCertificate())) {
        dtlsCertificate_.prepare(dtlsCertificateParams());
    }

    RtpEndpoint* rtpEndpoint = createRtpEndpoint();
    endpointMutex_.lock();
    std::swap(rtpEndpoint_, rtpEndpoint);
    endpointMutex_.unlock();
    if (rtpEndpoint != nullptr) rtpEndpoint->release();

    subscriptionsTimer_->start();
    const int result = protocolInit(arg, *config_);

    const int count = protocol_ == PROTOCOL_EMU ? 1 : config_->threadCount();
    MethodQueueThreads::Options options;
    options.priority = kThreadPriority;
    options.stackSizeKB = kThreadStackKB;
    threads_.setShuttingDown(false);
    threads_.start(threadNamesFor(count), name_, options);

    uninitializing_.store(false, std::memory_order_release);
    return result;
}

int TlcEndpoint::uninit() {
    uninitializing_.store(true, std::memory_order_release);
    logger_->info("%s: Uninitializing.", getName());
    subscriptionsTimer_->stop();

    // 1. Calls: ask each to drop, then wait for their disposal a while.
    const std::vector<UniRef<TlcCall>> calls = getCalls();
    for (const UniRef<TlcCall>& call : calls) call->drop(TlcDropReason::SHUTTING_DOWN);
    if (!calls.empty()) {
        const int count = static_cast<int>(calls.size());
        logger_->warn("%s: Uninitializing endpoint with %d active call%s.", getName(), count,
                      count > 1 ? "s" : "");
    }
    const uint32_t callsStartMs = clock_->nowMs();
    while (getCallCount() > 0) {
        pollSleep(kCallPollMs);
        if (clock_->nowMs() - callsStartMs >= kCallsGiveUpMs) {
            logger_->error("%s: Giving up waiting for calls to be dropped, %d remaining.",
                           getName(), getCallCount());
            // The calls left keep running without this endpoint: detached, they
            // never call it again (their media keep the RTP endpoint through
            // their sessions), and the endpoint keeps only a reference to each
            // until it is destroyed.
            detachRemainingCalls();
            break;
        }
    }

    // 2. Registrations: unregister what is registered, wait a while.
    bool unregistering = false;
    for (int i = 0; i < getRegClientCount(); ++i) {
        UniRef<TlcRegClient> client = UniRef<TlcRegClient>::adopt(getRegClient(i));
        if (!client) continue;
        const int32_t state = client->getState();
        if (state == TlcRegClient::REGISTERING || state == TlcRegClient::REGISTERED) {
            logger_->warn("%s: Unregistering %s", getName(), client->toString().c_str());
            gkUnregister(client.get());
            unregistering = true;
        }
    }
    if (unregistering) {
        const uint32_t startMs = clock_->nowMs();
        for (;;) {
            std::vector<UniRef<TlcRegClient>> pending;
            for (int i = 0; i < getRegClientCount(); ++i) {
                UniRef<TlcRegClient> client = UniRef<TlcRegClient>::adopt(getRegClient(i));
                if (!client) continue;
                const int32_t state = client->getState();
                if (state == TlcRegClient::REGISTERING || state == TlcRegClient::REGISTERED ||
                    state == TlcRegClient::UNREGISTERING) {
                    pending.push_back(client);
                }
            }
            if (pending.empty()) break;
            if (clock_->nowMs() - startMs >= kRegistrationsGiveUpMs) {
                for (const UniRef<TlcRegClient>& client : pending) {
                    logger_->error("%s: Giving up waiting for stack to unregister %s.", getName(),
                                   client->toString().c_str());
                }
                break;
            }
            pollSleep(kRegistrationPollMs);
        }
    }

    // 3. Threads: each woken thread wakes the next.
    logger_->debug("%s: Destroying queue thread(s).", getName());
    threads_.setShuttingDown(true);
    threads_.stop(true);

    releaseRegClients();

    endpointMutex_.lock();
    RtpEndpoint* rtpEndpoint = std::exchange(rtpEndpoint_, nullptr);
    endpointMutex_.unlock();
    if (rtpEndpoint != nullptr) rtpEndpoint->release();

    return protocolUninit();
}

void TlcEndpoint::detachRemainingCalls() {
    std::vector<TlcCall*> remaining;
    {
        std::lock_guard<UniMutex> guard(endpointMutex_);
        remaining.assign(calls_.begin(), calls_.end());
        calls_.clear();
    }
    // Outside the mutex: detaching waits for a call's use of the endpoint in
    // progress, which may need the mutex.
    for (TlcCall* call : remaining) call->detachEndpoint();
    std::lock_guard<UniMutex> guard(endpointMutex_);
    detachedCalls_.insert(detachedCalls_.end(), remaining.begin(), remaining.end());
}

void TlcEndpoint::releaseDetachedCalls() {
    std::vector<TlcCall*> detached;
    {
        std::lock_guard<UniMutex> guard(endpointMutex_);
        detached.swap(detachedCalls_);
    }
    for (TlcCall* call : detached) call->release();
}

void TlcEndpoint::releaseRegClients() {
    std::vector<TlcRegClient*> clients;
    regClients_.lock();
    clients.assign(regClients_.begin(), regClients_.end());
    regClients_.clear();
    regClients_.unlock();
    for (TlcRegClient* client : clients) {
        client->deleteTimer();
        if (client->getState() != TlcRegClient::UNREGISTERED) {
            client->setState(TlcRegClient::UNREGISTERED);
        }
        client->release();
    }
}

void TlcEndpoint::pollSleep(int ms) {
    UniThread::sleepMs(ms);
}

void TlcEndpoint::stopQueueThreads() {
    uninitializing_.store(true, std::memory_order_release);
    threads_.setShuttingDown(true);
    threads_.stop(true);
}

RtpEndpoint* TlcEndpoint::createRtpEndpoint() {
    const TlcEpConfig& config = *config_;
    DSocketAddr readerAddress;
    readerAddress.setLoopback(false, 0);
    RtpEndpoint* endpoint;
    if (!config.useTunnel) {
        endpoint = new RtpEndpointDSocket(config.bindAddress, config.rtpPortMin, config.rtpPortMax,
                                          config.diffServ, 1, 1, readerAddress);
    } else {
        RtpTunnelSettings settings;
        settings.enabled = true;
        settings.server = config.getTunnelServer();
        settings.port = config.tunnelPort;
        settings.tls = config.tunnelOption;
        settings.user = config.getSipAlias();
        if (config.getTunnelProxy() != nullptr) settings.proxy = *config.getTunnelProxy();
        endpoint = new RtpEndpointDSocket_Tunneled(config.bindAddress, config.rtpPortMin,
                                                   config.rtpPortMax, config.diffServ, 1, 1,
                                                   readerAddress, &settings);
    }
    logger_->info(
        "Created RTP endpoint with follow configuration: port range %d -> %d, diffServ %d, "
        "numReaderThread %d, local host.",
        config.rtpPortMin, config.rtpPortMax, config.diffServ, 1);
    return endpoint;
}

// ---- Calls ----------------------------------------------------------------------------

TlcCall* TlcEndpoint::makeCall(const char* calledID, const char* displayStrCaller,
                               const char* displayStrCalled, const char* userUser,
                               const TlcAliasList* localAliases, const TlcAliasList* remoteAliases,
                               std::unique_ptr<TlcCallAppParams> callParams, TlcCall* parentCall) {
    if (isUninitializing() || config_ == nullptr) return nullptr;
    UniRef<TlcCall> call;
    {
        std::lock_guard<UniMutex> guard(endpointMutex_);
        if (parentCall == nullptr && calls_.size() >= config_->maxCalls) {
            logger_->warn("%s: makeCall() FAILED. Reached max calls limit (%d).", getName(),
                          config_->maxCalls);
            return nullptr;
        }
        call = UniRef<TlcCall>::adopt(newCall(nullptr, parentCall, nullptr));
        if (!call) {
            logger_->error("TlcEndpoint::createCall(): memory allocation failure (protocol=%s).",
                           getProtocolLabel());
            logger_->error(
                "%s: makeCall() FAILED. Failed to create underlying implementation object.",
                getName());
            return nullptr;
        }
        call->setIncoming(false);
        if (parentCall != nullptr) call->setParentCall(parentCall);
        if (localAliases != nullptr && localAliases->getCount() > 0) {
            call->setLocalAliasList(*localAliases);
        }
        if (remoteAliases != nullptr && remoteAliases->getCount() > 0) {
            call->setRemoteAliasList(*remoteAliases);
        }
        call->addRef();  // the list's
        calls_.add(call.get());
    }

    auto args = std::make_unique<MakeCallArgs>();
    args->call = call;
    args->outgoing = true;
    args->calledID = calledID;
    args->displayStrCaller =
        displayStrCaller != nullptr ? displayStrCaller : config_->getSipAlias();
    args->displayStrCalled = displayStrCalled != nullptr ? displayStrCalled : "";
    args->userUser = userUser;
    args->callParams = std::move(callParams);
    postMethodContext(TlcEndpoint_makeCall, std::move(args));
    return call.release();
}

TlcCall* TlcEndpoint::createCall(void* signalling, TlcCall* replacedCall) {
    if (isUninitializing() || config_ == nullptr) return nullptr;
    UniRef<TlcCall> call;
    bool bound;
    {
        std::lock_guard<UniMutex> guard(endpointMutex_);
        if (calls_.size() >= config_->maxCalls) {
            logger_->warn("max call reached %d, failed handling incoming call", config_->maxCalls);
            return nullptr;
        }
        call = UniRef<TlcCall>::adopt(newCall(signalling, nullptr, replacedCall));
        if (!call) {
            logger_->error("TlcEndpoint::createCall(): memory allocation failure (protocol=%s).",
                           getProtocolLabel());
            return nullptr;
        }
        call->setIncoming(true);
        if (replacedCall != nullptr) call->setReplacedCall(replacedCall);
        call->addRef();  // the list's
        calls_.add(call.get());
        bound = bindIncomingCall(call.get(), signalling);
    }
    if (!bound) {
        // The call ends on its own and asks for its disposal.
        call->handleStateChanged(TlcCallState::IDLE, static_cast<TlcCallStateMode>(0), UniStr());
        logger_->warn("Underlying implementation reports an error, failed handling incoming call");
        return nullptr;
    }
    auto args = std::make_unique<MakeCallArgs>();
    args->call = call;
    postMethodContext(TlcEndpoint_makeCall, std::move(args));
    return call.release();
}

void TlcEndpoint::disposeCall(TlcCall* call) {
    if (call == nullptr) return;
    auto* context = new MethodContext(TlcEndpoint_disposeCall);
    context->args = std::make_unique<CallArgs>(call);
    postMethodContext(context);
}

int TlcEndpoint::dropAllCalls(TlcDropReason reason, const UniStr& text) {
    const std::vector<UniRef<TlcCall>> calls = getCalls();
    for (const UniRef<TlcCall>& call : calls) call->drop(reason, text);
    return static_cast<int>(calls.size());
}

std::vector<UniRef<TlcCall>> TlcEndpoint::getCalls() const {
    std::lock_guard<UniMutex> guard(endpointMutex_);
    std::vector<UniRef<TlcCall>> calls;
    calls.reserve(calls_.size());
    for (TlcCall* call : calls_) calls.emplace_back(call);
    return calls;
}

TlcCall* TlcEndpoint::getCall(int index) const {
    std::lock_guard<UniMutex> guard(endpointMutex_);
    TlcCall* call = calls_.get(index);
    if (call != nullptr) call->addRef();
    return call;
}

int TlcEndpoint::getCallCount() const {
    std::lock_guard<UniMutex> guard(endpointMutex_);
    return calls_.size();
}

bool TlcEndpoint::hasCall(TlcCall* call) const {
    std::lock_guard<UniMutex> guard(endpointMutex_);
    return calls_.contains(call);
}

void TlcEndpoint::removeCall(TlcCall* call) {
    std::lock_guard<UniMutex> guard(endpointMutex_);
    calls_.removeAll(call);
}

bool TlcEndpoint::startCall(TlcCall* call, const UniStr& destination, const UniStr& callerDisplay,
                            const UniStr& calledDisplay, const UniStr& userUser) {
    return doStartCall(call, resolveGkDestination(destination), callerDisplay, calledDisplay,
                       userUser);
}

void TlcEndpoint::executeMakeCall(MethodContext& context) {
    auto* args = context.argsAs<MakeCallArgs>();
    if (args == nullptr || !args->call) return;
    TlcCall* call = args->call.get();
    TlcEndpointListener* listener = getListener();
    const bool accepted = !isUninitializing() && listener != nullptr &&
                          listener->onNewCall(call, std::move(args->callParams));
    if (accepted) {
        call->createAllMedia();
    } else {
        call->setRefusedLocally(true);
        call->dropByEndpoint(TlcDropReason::INCONF);
    }
    if (call->notifiesMediaBeforeStart()) call->onMediaSessionChangeDone();
    call->start(args->calledID, args->displayStrCaller, args->displayStrCalled, args->userUser);
}

void TlcEndpoint::executeDisposeCall(MethodContext& context) {
    auto* args = context.argsAs<CallArgs>();
    if (args == nullptr || !args->call) return;
    TlcCall* call = args->call.get();
    endpointMutex_.lock();
    const int removed = calls_.removeAll(call);
    endpointMutex_.unlock();
    for (int i = 0; i < removed; ++i) call->release();
    const int left = call->getRefCount();
    if (left != 1) {
        logger_->info("%s: Call %p not destroyed by disposeCall. RefCount: %d", getName(),
                      static_cast<void*>(call), left);
    }
}

// ---- Registration -------------------------------------------------------------------------

void TlcEndpoint::addRegClient(TlcRegClient* regClient) {
    if (regClient == nullptr) return;
    regClients_.lock();
    if (!regClients_.contains(regClient)) {
        regClient->addRef();
        regClients_.add(regClient);
    }
    regClients_.unlock();
}

void TlcEndpoint::removeRegClient(TlcRegClient* regClient) {
    if (regClient == nullptr) return;
    const int removed = regClients_.removeAll(regClient);
    for (int i = 0; i < removed; ++i) regClient->release();
}

TlcRegClient* TlcEndpoint::getRegClient(int index) const {
    regClients_.lock();
    TlcRegClient* client = regClients_.get(index);
    if (client != nullptr) client->addRef();
    regClients_.unlock();
    return client;
}

int TlcEndpoint::getRegClientCount() const {
    return regClients_.size();
}

TlcRegClient* TlcEndpoint::findRegClient(const UniStr& address) {
    return lookupRegClient(address);
}

void TlcEndpoint::gkRegister(TlcRegClient* regClient) {
    auto* context = new MethodContext(TlcEndpoint_gkRegister, 1);
    context->target = UniRef<ReferencedObject>(regClient);
    postMethodContext(context);
}

void TlcEndpoint::gkUnregister(TlcRegClient* regClient) {
    auto* context = new MethodContext(TlcEndpoint_gkUnregister, 2);
    context->target = UniRef<ReferencedObject>(regClient);
    postMethodContext(context);
}

void TlcEndpoint::changeRegStatus(TlcRegClient* regClient, int state,
                                  const DSocketAddr* serverAddress, const UniStr& reason) {
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        UniStr text(getName());
        text += ": posting ";
        text += TlcRegClient::stateName(state);
        text += " status change";
        if (serverAddress != nullptr && serverAddress->getFamily() != 0) {
            text += "server: ";
            text += serverAddress->toString();
            text += ' ';
        }
        if (reason.length() > 0) {
            text += " (";
            text += reason;
            text += ")";
        }
        text += ".";
        logger_->debug("%s", text.c_str());
    }
    auto* context = new MethodContext(TlcEndpoint_changeRegStatus, state);
    context->target = UniRef<ReferencedObject>(regClient);
    context->text = std::make_unique<UniStr>(reason);
    if (serverAddress != nullptr) context->address = std::make_unique<DSocketAddr>(*serverAddress);
    postMethodContext(context);
}

void TlcEndpoint::notifyRegistrationStatus(TlcRegClient* regClient, int state,
                                           const DSocketAddr* serverAddress, const UniStr& reason) {
    if (regClient != nullptr) regClient->setState(state);
    if (TlcEndpointListener* listener = getListener()) {
        listener->onChangeRegStatus(regClient, state, serverAddress, reason);
    }
}

void TlcEndpoint::changeLocalPresenceStatus(TlcRegClient* regClient, int status,
                                            const UniStr& note) {
    auto* context = new MethodContext(TlcEndpoint_changeLocalPresenceStatus, status);
    context->target = UniRef<ReferencedObject>(regClient);
    context->text = std::make_unique<UniStr>(note);
    postMethodContext(context);
}

void TlcEndpoint::unregisterFromGatekeeper(TlcRegClient* remoteRegClient, int reason) {
    auto args = std::make_unique<RemoteRegistrationArgs>();
    args->registration = UniRef<TlcRegClient>(remoteRegClient);
    args->reason = reason;
    postMethodContext(TlcEndpoint_unregisterFromGatekeeper, std::move(args));
}

void TlcEndpoint::executeRegistration(MethodContext& context) {
    TlcRegClient* client = context.targetAs<TlcRegClient>();
    if (context.value == 2) {
        if (client != nullptr) client->deleteTimer();
        if (client == nullptr || !doUnregister(client)) {
            logger_->error("%s: Unregistration failed for %s", getName(),
                           describeRegClient(client).c_str());
        }
    } else if (context.value == 1) {
        if (client == nullptr || !doRegister(client)) {
            logger_->error("%s: Registration failed for %s", getName(),
                           describeRegClient(client).c_str());
        }
    }
}

void TlcEndpoint::executeChangeRegStatus(MethodContext& context) {
    notifyRegistrationStatus(context.targetAs<TlcRegClient>(), context.value, context.address.get(),
                             context.text ? *context.text : UniStr());
}

// ---- Subscriptions, publications, messages ---------------------------------------------

void TlcEndpoint::subscribe(const UniStr& target, const UniStr& event, int expirySeconds,
                            bool autoRefresh) {
    auto args = std::make_unique<SubscribeArgs>();
    args->target = target;
    args->event = event;
    args->expirySeconds = expirySeconds;
    args->autoRefresh = autoRefresh;
    postMethodContext(TlcEndpoint_subscribe, std::move(args));
}

void TlcEndpoint::unsubscribe(const UniStr& target, const UniStr& event, int role) {
    auto args = std::make_unique<UnsubscribeArgs>();
    args->target = target;
    args->event = event;
    args->role = role;
    postMethodContext(TlcEndpoint_unsubscribe, std::move(args));
}

TlcSubscription* TlcEndpoint::createSubscription(int role, const UniStr& localUri,
                                                 const UniStr& remoteUri, const UniStr& event) {
    TlcSubscription* subscription = newSubscription(role, localUri, remoteUri, event);
    if (subscription == nullptr) return nullptr;
    TlcEndpointListener* listener = getListener();
    if (listener != nullptr && !listener->onSubscriptionRequest(subscription)) {
        subscription->release();
        return nullptr;
    }
    std::lock_guard<UniMutex> guard(endpointMutex_);
    subscription->addRef();  // the list's
    subscriptions_.add(subscription);
    return subscription;
}

TlcSubscription* TlcEndpoint::findSubscription(const UniStr& target, const UniStr& event,
                                               int role) const {
    std::lock_guard<UniMutex> guard(endpointMutex_);
    for (TlcSubscription* subscription : subscriptions_) {
        if (subscription->getRole() == role && subscription->matchesRemote(target) &&
            subscription->getEvent().equals(event.c_str())) {
            subscription->addRef();
            return subscription;
        }
    }
    return nullptr;
}

std::vector<UniRef<TlcSubscription>> TlcEndpoint::getSubscriptions() const {
    std::lock_guard<UniMutex> guard(endpointMutex_);
    std::vector<UniRef<TlcSubscription>> subscriptions;
    for (TlcSubscription* subscription : subscriptions_) subscriptions.emplace_back(subscription);
    return subscriptions;
}

void TlcEndpoint::notifySubscriptionState(TlcSubscription* subscription) {
    UniRef<TlcSubscription> held(subscription);
    if (TlcEndpointListener* listener = getListener()) {
        listener->onSubscriptionStateChanged(subscription);
    }
}

void TlcEndpoint::checkSubscriptions() {
    std::vector<TlcSubscription*> expired;     // list references, taken out of the list
    std::vector<TlcSubscription*> terminated;  // list references, taken out of the list
    std::vector<UniRef<TlcSubscription>> refresh;
    {
        std::lock_guard<UniMutex> guard(endpointMutex_);
        std::vector<TlcSubscription*> listed(subscriptions_.begin(), subscriptions_.end());
        for (TlcSubscription* subscription : listed) {
            const int32_t state = subscription->getState();
            if (state == TlcSubscription::STATE_TERMINATED) {
                for (int i = subscriptions_.removeAll(subscription); i > 0; --i) {
                    terminated.push_back(subscription);
                }
                continue;
            }
            if (state != TlcSubscription::STATE_INACTIVE &&
                state != TlcSubscription::STATE_ACTIVE) {
                continue;
            }
            const int32_t remaining = subscription->remainingSeconds();
            const bool subscriber = subscription->getRole() == TlcSubscription::ROLE_SUBSCRIBER;
            if (subscriber && subscription->isAutoRefresh()) {
                if (remaining <= 4) refresh.emplace_back(subscription);
            } else if (remaining == 0) {
                for (int i = subscriptions_.removeAll(subscription); i > 0; --i) {
                    expired.push_back(subscription);
                }
            }
        }
    }
    // Outside the endpoint's mutex: ending a subscription reports to the
    // listener, which may call back into the endpoint.
    for (size_t i = 0; i < expired.size(); ++i) {
        if (i == 0 || expired[i] != expired[i - 1])
            expired[i]->terminate(TlcSubscription::REASON_TIMEOUT);
    }
    for (TlcSubscription* subscription : expired) subscription->release();
    for (TlcSubscription* subscription : terminated) subscription->release();
    for (const UniRef<TlcSubscription>& subscription : refresh) {
        subscription->subscribe(subscription->getRequestedDuration());
    }
}

void TlcEndpoint::executeSubscribe(MethodContext& context) {
    auto* args = context.argsAs<SubscribeArgs>();
    if (args == nullptr || args->expirySeconds < 1) return;
    const UniStr destination = normalizeDestination(args->target);
    TlcSubscription* subscription =
        createSubscription(TlcSubscription::ROLE_SUBSCRIBER, destination, destination, args->event);
    if (subscription == nullptr) return;
    subscription->setAutoRefresh(args->autoRefresh);
    subscription->subscribe(args->expirySeconds);
    subscription->release();
}

void TlcEndpoint::executeUnsubscribe(MethodContext& context) {
    auto* args = context.argsAs<UnsubscribeArgs>();
    if (args == nullptr) return;
    TlcSubscription* subscription = findSubscription(args->target, args->event, args->role);
    if (subscription == nullptr) return;
    subscription->unsubscribe(TlcSubscription::REASON_NONE);
    subscription->release();
}

bool TlcEndpoint::sendPublish(const UniStr& destination, const UniStr& eventType,
                              const UniBody& body, TlcCall* call) {
    if (call != nullptr && !hasCall(call)) return false;
    auto args = std::make_unique<PublishArgs>();
    args->destination = destination;
    args->eventType = eventType;
    args->body = body;
    args->call = UniRef<TlcCall>(call);
    postMethodContext(TlcEndpoint_sendPublish, std::move(args));
    return true;
}

void TlcEndpoint::executeSendPublish(MethodContext& context) {
    auto* args = context.argsAs<PublishArgs>();
    if (args == nullptr) return;
    doSendPublish(resolveGkDestination(args->destination), args->eventType, args->body,
                  args->call.get());
}

void TlcEndpoint::sendPresenceNotification(const UniStr& text1, const UniStr& text2,
                                           const UniStr& text3) {
    auto args = std::make_unique<PresenceNotificationArgs>();
    args->text1 = text1;
    args->text2 = text2;
    args->text3 = text3;
    postMethodContext(TlcEndpoint_sendPresenceNotification, std::move(args));
}

bool TlcEndpoint::forwardServerMessage(const UniStr& eventType, const UniStr& contentType,
                                       const UniBody& body, TlcCall* call) {
    TlcEndpointListener* listener = getListener();
    return listener == nullptr || listener->onServerMessage(eventType, contentType, body, call);
}

void TlcEndpoint::postXmppSupportChange(bool supported, const UniStr* failureReason) {
    auto args = std::make_unique<XmppSupportArgs>();
    args->supported = supported;
    if (failureReason != nullptr) args->failureReason = std::make_unique<UniStr>(*failureReason);
    postMethodContext(TlcEndpoint_xmppSupportChange, std::move(args));
}

void TlcEndpoint::postXmppPayload(int32_t id, std::unique_ptr<TlcXmppPayload> payload) {
    if (id < XMPP_handlePresenceNotification || id > TlcEndpoint_xmppParticipantsChanged) return;
    auto args = std::make_unique<XmppPayloadArgs>();
    args->payload = std::move(payload);
    postMethodContext(id, std::move(args));
}

void TlcEndpoint::executeXmppSupportChange(MethodContext& context) {
    auto* args = context.argsAs<XmppSupportArgs>();
    if (args == nullptr || getListener() == nullptr) return;
    JSON_object details;
    details.set(UniStr("xmppSupport"), JSON_primitive(args->supported));
    if (args->failureReason) {
        details.set(UniStr("xmppFailureReason"), JSON_primitive(*args->failureReason));
    }
    JSON_object event;
    event.set(UniStr("event"), JSON_primitive("xmppSupportChange"));
    event.set(UniStr("details"), details);
    sendPublish(UniStr(), UniStr(kXmppEventType), UniBody(kJsonContentType, event.toString()),
                nullptr);
}

void TlcEndpoint::executeXmppPayload(MethodContext& context) {
    auto* args = context.argsAs<XmppPayloadArgs>();
    TlcEndpointListener* listener = getListener();
    if (args == nullptr || listener == nullptr) return;
    TlcXmppPayload* payload = args->payload.get();
    switch (context.id) {
        case XMPP_handlePresenceNotification:
            listener->onXmppPresenceNotification(payload);
            break;
        case XMPP_receiveInstantMsg:
            listener->onXmppInstantMessage(payload);
            break;
        case TlcEndpoint_xmppConversationsChanged:
            listener->onXmppConversationsChanged(payload);
            break;
        case TlcEndpoint_xmppParticipantsChanged:
            listener->onXmppParticipantsChanged(payload);
            break;
        default:
            break;
    }
}

TlcEndpoint::GkDestination TlcEndpoint::lookupGkDestination(const UniStr& /*destination*/) {
    return GkDestination();
}

UniStr TlcEndpoint::resolveGkDestination(const UniStr& destination) {
    if (registrar_ == nullptr) return destination;
    const GkDestination found = lookupGkDestination(destination);
    if (!found.found) return destination;
    if (found.pdc) {
        logger_->info("%s: GK destination [%s] resolves to PDC remote endpoint %p.", getName(),
                      destination.c_str(), found.remoteEndpoint);
        return destination;
    }
    logger_->info("%s: GK destination [%s] resolves to [%s] (remote endpoint %p).", getName(),
                  destination.c_str(), found.contact.c_str(), found.remoteEndpoint);
    logger_->debug("%s: Remote endpoint %p details: %s", getName(), found.remoteEndpoint,
                   found.details.c_str());
    return found.contact;
}

// ---- Resources --------------------------------------------------------------------------

RtpEndpoint* TlcEndpoint::getRtpEndpoint() const {
    std::lock_guard<UniMutex> guard(endpointMutex_);
    if (rtpEndpoint_ != nullptr) rtpEndpoint_->addRef();
    return rtpEndpoint_;
}

AuthCertificate* TlcEndpoint::getCertificate() const {
    std::lock_guard<std::mutex> guard(certificateMutex_);
    UniRef<AuthCertificate> copy = certificate_;
    return copy.release();
}

void TlcEndpoint::setCertificate(AuthCertificate* certificate) {
    UniRef<AuthCertificate> replaced(certificate);
    std::lock_guard<std::mutex> guard(certificateMutex_);
    std::swap(certificate_, replaced);
}

TlcDtlsCertificate::Params TlcEndpoint::dtlsCertificateParams() const {
    TlcDtlsCertificate::Params params;
    if (config_) {
        params.key = config_->dtlsCertificateKey;
        params.commonName = config_->getSipAlias();
    }
    return params;
}

AuthCertificate* TlcEndpoint::getDtlsCertificate() {
    if (AuthCertificate* configured = getCertificate()) return configured;
    return dtlsCertificate_.get(dtlsCertificateParams());
}

int TlcEndpoint::getMaxRateRx() const {
    return config_ ? config_->maxRateRx : 0;
}
int TlcEndpoint::getMaxRateTx() const {
    return config_ ? config_->maxRateTx : 0;
}
int TlcEndpoint::getRtpPortMin() const {
    return config_ ? config_->rtpPortMin : 0;
}
int TlcEndpoint::getRtpPortMax() const {
    return config_ ? config_->rtpPortMax : 0;
}
int TlcEndpoint::getCallControlPortMin() const {
    return config_ ? config_->callControlPortMin : 0;
}
int TlcEndpoint::getCallControlPortMax() const {
    return config_ ? config_->callControlPortMax : 0;
}
int TlcEndpoint::getDiffServ() const {
    return config_ ? config_->diffServ : 0;
}
int TlcEndpoint::getMaxCalls() const {
    return config_ ? config_->maxCalls : 1;
}

#define TLC_CONFIG_SETTER(name, field, type)       \
    bool TlcEndpoint::name(int value) {            \
        if (!config_) return false;                \
        config_->field = static_cast<type>(value); \
        return true;                               \
    }
TLC_CONFIG_SETTER(setMaxRateRx, maxRateRx, int32_t)
TLC_CONFIG_SETTER(setMaxRateTx, maxRateTx, int32_t)
TLC_CONFIG_SETTER(setRtpPortMin, rtpPortMin, int32_t)
TLC_CONFIG_SETTER(setRtpPortMax, rtpPortMax, int32_t)
TLC_CONFIG_SETTER(setCallControlPortMin, callControlPortMin, int32_t)
TLC_CONFIG_SETTER(setCallControlPortMax, callControlPortMax, int32_t)
TLC_CONFIG_SETTER(setDiffServ, diffServ, uint8_t)
#undef TLC_CONFIG_SETTER

const char* TlcEndpoint::getListEntry(int list, int index) const {
    if (list < 1 || list > 2 || index < 0) return nullptr;
    const std::vector<std::string>& entries = lists_[list - 1];
    return index < static_cast<int>(entries.size()) ? entries[index].c_str() : nullptr;
}

int TlcEndpoint::getListEntryCount(int list) const {
    if (list < 1 || list > 2) return 0;
    return static_cast<int>(lists_[list - 1].size());
}

// ---- The queue ----------------------------------------------------------------------------

void TlcEndpoint::postMethodContext(int32_t id, std::unique_ptr<MethodArgs> args) {
    auto* context = new MethodContext(id);
    context->args = std::move(args);
    postMethodContext(context);
}

void TlcEndpoint::postMethodContext(MethodContext* context) {
    if (context == nullptr) return;
    const int32_t id = context->id;  // a refused context is gone after post
    if (!queue_.post(context))
        logger_->error("%s: Cannot queue method context %s.", getName(), methodName(id));
}

void TlcEndpoint::executeMethodContext(MethodContext* raw) {
    std::unique_ptr<MethodContext> context(raw);
    if (!context) return;
    switch (context->id) {
        case TlcEndpoint_makeCall:
            executeMakeCall(*context);
            break;
        case TlcEndpoint_gkRegister:
        case TlcEndpoint_gkUnregister:
            executeRegistration(*context);
            break;
        case TlcEndpoint_changeRegStatus:
            executeChangeRegStatus(*context);
            break;
        case TlcEndpoint_changeLocalPresenceStatus:
            doChangeLocalPresenceStatus(context->targetAs<TlcRegClient>(), context->value,
                                        context->text ? *context->text : UniStr());
            break;
        case TlcEndpoint_sendPublish:
            executeSendPublish(*context);
            break;
        case TlcEndpoint_sendPresenceNotification:
            if (auto* args = context->argsAs<PresenceNotificationArgs>()) {
                doSendPresenceNotification(args->text1, args->text2, args->text3);
            }
            break;
        case TlcEndpoint_disposeCall:
            executeDisposeCall(*context);
            break;
        case TlcEndpoint_checkSubscriptions:
            checkSubscriptions();
            break;
        case TlcEndpoint_subscribe:
            executeSubscribe(*context);
            break;
        case TlcEndpoint_unsubscribe:
            executeUnsubscribe(*context);
            break;
        case TlcEndpoint_unregisterFromGatekeeper:
            if (auto* args = context->argsAs<RemoteRegistrationArgs>()) {
                doUnregisterFromGatekeeper(args->registration.get(), args->reason);
            }
            break;
        case TlcEndpoint_xmppSupportChange:
            executeXmppSupportChange(*context);
            break;
        case XMPP_handlePresenceNotification:
        case XMPP_receiveInstantMsg:
        case TlcEndpoint_xmppConversationsChanged:
        case TlcEndpoint_xmppParticipantsChanged:
            executeXmppPayload(*context);
            break;
        default:
            executeMethod(*context);
            break;
    }
}

void TlcEndpoint::onEvent(EvEvent* event) {
    if (event != nullptr && event->getSource() == subscriptionsTimer_.get()) {
        postMethodContext(new MethodContext(TlcEndpoint_checkSubscriptions));
    }
}
