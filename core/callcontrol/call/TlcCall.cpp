#include "callcontrol/call/TlcCall.h"

#include <algorithm>
#include <cstdio>

#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"
#include "base/time/MillisecondClock.h"
#include "base/time/UniTimer.h"
#include "callcontrol/call/TlcCallHost.h"
#include "callcontrol/call/detail/TlcCallArgs.h"
#include "callcontrol/endpoint/TlcRegClient.h"
#include "callcontrol/mediacontrol/H239Handler.h"
#include "callcontrol/mediacontrol/ZIVOHandler.h"
#include "callcontrol/medium/TlcChannel.h"
#include "callcontrol/medium/TlcMedium.h"
#include "capability/CapDesc.h"
#include "capability/CapDescriptors.h"
#include "capability/CapSet.h"
#include "rtp/ratecontrol/AIBC_Abstract.h"
#include "rtp/session/RtpEndpoint.h"

namespace {

constexpr const char* kKeepAliveTimerName = "Signaling Keep-Alive Timer";
constexpr const char* kSendCapabilityTimerName = "sendCapability Timer";
constexpr const char* kMonitorTimerName = "TlcCall Monitor";

// Process-wide list of thread objects of calls destroyed on their own thread
// (which cannot wait for themselves); the next call destroyed elsewhere joins
// and frees them.
UniMutex& retiredThreadsMutex() {
    static UniMutex* mutex = new UniMutex();
    return *mutex;
}
std::vector<UniThread*>& retiredThreads() {
    static auto* threads = new std::vector<UniThread*>();
    return *threads;
}

void reapRetiredThreads() {
    std::vector<UniThread*> threads;
    {
        std::lock_guard<UniMutex> guard(retiredThreadsMutex());
        threads.swap(retiredThreads());
    }
    for (UniThread* thread : threads) thread->release();  // ~UniThread joins
}

}  // namespace

TlcCall::TlcCall(TlcCallHost* endpoint, int maxOutputBps, int maxInputBps, MillisecondClock* clock)
    : endpoint_(endpoint),
      clock_(MillisecondClock::orMonotonic(clock ? clock
                                                 : (endpoint ? endpoint->getClock() : nullptr))),
      logger_(UniLogger::getLogger(LOGGER_CATEGORY)),
      queue_(clock_) {
    const TlcEpConfig* config = endpoint ? endpoint->getConfig() : nullptr;
    if (config) config_ = std::make_unique<TlcEpConfig>(*config);

    char name[96];
    std::snprintf(name, sizeof(name), "%s_%p", endpoint ? endpoint->getProtocolLabel() : "?",
                  static_cast<void*>(this));
    name_ = name;

    int callOutput = config_ ? config_->maxRateTx : 0;
    int callInput = config_ ? config_->maxRateRx : 0;
    if (maxOutputBps >= 0 && maxOutputBps < callOutput) callOutput = maxOutputBps;
    if (maxInputBps >= 0 && maxInputBps < callInput) callInput = maxInputBps;
    maxCallOutput_.store(callOutput);
    maxCallInput_.store(callInput);

    h239Handler_.store(new H239Handler(this));

    if (config_ && config_->signalingKeepaliveTimeout > 0) {
        logger_->info("%s: Setting signaling keep-alive to %d seconds.", name_.c_str(),
                      config_->signalingKeepaliveTimeout);
        auto* timer =
            new UniTimer(kKeepAliveTimerName, config_->signalingKeepaliveTimeout * 1000, true);
        timer->addListener(this);
        keepAliveTimer_.store(timer);
    }
    sendCapabilityTimer_ = new UniTimer(kSendCapabilityTimerName, SEND_CAPABILITY_TIMER_MS, false);
    sendCapabilityTimer_->addListener(this);
    monitorTimer_ = new UniTimer(kMonitorTimerName, MONITOR_TIMER_MS, true);
    monitorTimer_->addListener(this);
    zivoHandler_ = UniRef<ZIVOHandler>::adopt(new ZIVOHandler());
    thread_ = UniRef<UniThread>::adopt(new UniThread(this, THREAD_PRIORITY, THREAD_STACK_KB));
}

void TlcCall::stopTimers() {
    // Called once the call thread no longer runs. A timer's destructor waits
    // for a firing in progress; the pointers are cleared only when all three
    // are gone, so a firing never reads a pointer being cleared.
    UniTimer* keepAlive = keepAliveTimer_.load();
    delete keepAlive;
    delete sendCapabilityTimer_;
    delete monitorTimer_;
    keepAliveTimer_.store(nullptr);
    sendCapabilityTimer_ = nullptr;
    monitorTimer_ = nullptr;
}

void TlcCall::shutdownCall() {
    if (shutDown_.exchange(true)) return;
    destroying_.store(true);
    if (thread_ && threadStarted_.load() && !isCallThread()) thread_->stop(true);
    stopTimers();
    // The handler's destructor stops its owner timer and waits for a firing
    // in progress, the last path on which it could send through the protocol.
    if (H239Handler* handler = h239Handler_.exchange(nullptr)) handler->release();
}

TlcCall::~TlcCall() {
    destroying_.store(true);
    shutDown_.store(true);
    callMutex_.lock();
    callMutex_.unlock();
    setRemoteEndpoint(nullptr);
    markIdle();

    if (thread_) {
        if (isCallThread()) {
            // The thread cannot wait for itself: it leaves its loop when it
            // returns here, and another call's destruction frees its object.
            logger_->error("%s: Call destroyed on its own thread.", name_.c_str());
            thread_->stop(false);
            std::lock_guard<UniMutex> guard(retiredThreadsMutex());
            retiredThreads().push_back(thread_.release());
        } else {
            thread_->stop(true);
            thread_.reset();
            reapRetiredThreads();
        }
    }
    stopTimers();

    // What is still queued runs as far as the call itself goes: destroying_
    // keeps the drop and the protocol's ids away from the protocol.
    drainThread_.store(UniThread::getCurrentThreadId());
    while (MethodContext* context = queue_.take()) {
        logger_->debug("Processing command still in queue = [%d] %s.\n", context->id,
                       methodName(context->id));
        executeContext(context);
    }
    drainThread_.store(0);

    {
        // The last reference to a linked call may destroy it, which waits for
        // its thread; that thread may be waiting for a lock whose holder waits
        // for this call's mutex. So the links go after the mutex is let go.
        UniRef<TlcCall> parent;
        UniRef<TlcCall> replaced;
        {
            std::lock_guard<UniMutex> guard(callMutex_);
            parent = std::move(parentCall_);
            replaced = std::move(replacedCall_);
        }
    }
    {
        std::lock_guard<UniMutex> guard(endpointLinkMutex_);
        if (endpoint_) endpoint_->removeCall(this);
        endpoint_ = nullptr;
    }
    for (UniRef<TlcMedium>& medium : media_) medium.reset();
    if (H239Handler* handler = h239Handler_.exchange(nullptr)) handler->release();
    zivoHandler_.reset();
    {
        std::lock_guard<UniMutex> guard(rateControlMutex_);
        if (AIBC_Abstract* controller = rateControl_.exchange(nullptr)) {
            controller->setListener(nullptr);
            controller->release();
        }
        for (AIBC_Abstract* retired : retiredRateControls_) retired->release();
        retiredRateControls_.clear();
    }
}

// ---- Thread and queue ----------------------------------------------------------

void TlcCall::setStopRequested(bool requested) {
    Runnable::setStopRequested(requested);
    stopRequested_.store(requested);
    if (requested) queue_.signalAll();
}

void TlcCall::run() {
    while (!stopRequested_.load()) {
        queue_.wait(&stopRequested_);
        while (MethodContext* context = queue_.take()) executeContext(context);
    }
    disposeFromThread();
}

void TlcCall::disposeFromThread() {
    std::lock_guard<UniMutex> guard(endpointLinkMutex_);
    if (endpoint_) endpoint_->disposeCall(this);
}

void TlcCall::stopThread() {
    if (thread_ && threadStarted_.load()) {
        thread_->stop(false);
    } else {
        setStopRequested(true);
    }
}

bool TlcCall::isCallThread() const {
    const UniThreadId current = UniThread::getCurrentThreadId();
    const UniThreadId drain = drainThread_.load();
    if (drain != 0 && UniThread::isSameThread(drain, current)) return true;
    if (!thread_ || !threadStarted_.load()) return false;
    const UniThreadId id = thread_->getThreadId();
    return id != 0 && UniThread::isSameThread(id, current);
}

UniThreadId TlcCall::getCallThreadId() const {
    return thread_ ? thread_->getThreadId() : 0;
}

void TlcCall::postCommand(MethodContext* context) {
    if (!context) return;
    if (state_.load() == TlcCallState::IDLE) {
        logger_->debug("Enqueueing command on IDLE state. Command = [%d] %s.", context->id,
                       methodName(context->id));
    }
    queue_.post(context);
}

void TlcCall::postValue(int id, int value) {
    postCommand(new MethodContext(id, value));
}

void TlcCall::executeContext(MethodContext* context) {
    std::unique_ptr<MethodContext> owned(context);
    dispatch(*owned);
}

uint32_t TlcCall::nowMs() const {
    return clock_->nowMs();
}

void TlcCall::markIdle() {
    {
        std::lock_guard<std::mutex> guard(idleMutex_);
        idle_ = true;
    }
    idleCondition_.notify_all();
}

void TlcCall::waitUntilIdle() {
    std::unique_lock<std::mutex> lock(idleMutex_);
    idleCondition_.wait(lock, [this] { return idle_; });
}

bool TlcCall::isAlive() const {
    const TlcCallState state = state_.load();
    return state != TlcCallState::DISCONNECTED && state != TlcCallState::IDLE;
}

UniStr TlcCall::getName() const {
    return name_;
}

TlcEndpoint* TlcCall::getEndpoint() const {
    std::lock_guard<UniMutex> guard(endpointLinkMutex_);
    return endpoint_ ? endpoint_->asEndpoint() : nullptr;
}

void TlcCall::detachEndpoint() {
    std::lock_guard<UniMutex> guard(endpointLinkMutex_);
    endpoint_ = nullptr;
}

// ---- The dispatcher ---------------------------------------------------------------

void TlcCall::dispatch(MethodContext& context) {
    const bool alive = isAlive();
    const bool protocolReachable = !destroying_.load();
    const int id = context.id;

    if (id >= TlcChannel_Close && id <= TlcOutChannel_Open && id != TlcInChannel_AnswerT120) {
        if (id == TlcChannel_Close || id == TlcChannel_HandleStateChanged || alive) {
            TlcChannel::executeMethod(context);
        }
        return;
    }
    if (id >= TlcMedium_CreateChannelIn && id <= TlcMedium_proposeNegotiableState) {
        if (alive) TlcMedium::executeMethod(context);
        return;
    }

    switch (id) {
        case TlcCall_proposeNegotiableState:
            if (alive) {
                if (auto* args = context.argsAs<CallProposalArgs>()) executeProposal(args->state);
            }
            break;
        case TlcCall_negotiateProposed:
            if (alive) executeNegotiation();
            break;
        case TlcCall_checkNegotiationCompleteForAllMedia:
            if (alive)
                checkNegotiationCompleteForAllMediaNow(context.value, context.value2,
                                                       context.value3);
            break;
        case TlcCall_monitorTimer:
            runMonitor();
            break;
        case TlcCall_Start:
            executeStart(context);
            break;
        case TlcCall_Answer:
            if (alive && protocolReachable) {
                auto* args = context.argsAs<CallAnswerArgs>();
                doAnswer(args && args->text ? *args->text : UniStr(),
                         args ? args->localAliases.get() : nullptr);
            }
            break;
        case TlcCall_Drop:
            executeDrop(context);
            break;
        case TlcCall_Redirect:
            if (alive && protocolReachable) doRedirect(context.text ? *context.text : UniStr());
            break;
        case TlcCall_Transfer:
            if (alive && protocolReachable) {
                auto* args = context.argsAs<CallTransferArgs>();
                doTransfer(args && args->destination ? *args->destination : UniStr(),
                           args ? args->targetCall.get() : nullptr);
            }
            break;
        case TlcCall_CreateMedium:
            if (protocolReachable) process_createMedium(context.value);
            break;
        case TlcCall_SetSignalingKeepaliveIntervalMs:
            if (alive) executeKeepAliveInterval(context.value);
            break;
        case TlcCall_SendKeepAliveSignaling:
            if (alive && protocolReachable) sendKeepAliveSignaling();
            break;
        case TlcCall_SendCapabiities:
            if (alive && protocolReachable) sendCapabilities();
            break;
        case TlcCall_SendZIVORequest:
            if (alive && protocolReachable)
                doSendZIVORequest(context.text ? *context.text : UniStr());
            break;
        case TlcCall_SendPublish:
            if (alive) executePublish(context);
            break;
        case TlcCall_SendUserInput:
            if (alive && protocolReachable)
                doSendUserInput(context.text ? *context.text : UniStr());
            break;
        case TlcCall_StartDirectMediaPathProcedure:
            if (protocolReachable) startDirectMediaPathProcedure(context);
            break;
        case TlcCall_Ring:
            if (alive && protocolReachable) doRing();
            break;
        case TlcCall_SetRemoteOnHold:
            if (alive) executeRemoteHold(context.value != 0);
            break;
        case TlcCall_HandleStateChanged:
            setState(static_cast<TlcCallState>(context.value),
                     static_cast<TlcCallStateMode>(context.value2),
                     context.text ? *context.text : UniStr());
            break;
        case TlcCall_sendPresentationTokenResponse:
            if (alive) {
                if (UniRef<H239Handler> handler{h239Handler_.load()}) {
                    handler->respondToTokenRequest(context.value);
                }
            }
            break;
        case TlcCall_sendRemotePresentationTokenOwnershipMessage:
            if (alive) {
                if (UniRef<H239Handler> handler{h239Handler_.load()}) {
                    handler->sendRemotePresentationTokenOwnershipMessage();
                }
            }
            break;
        default:
            if (protocolReachable) executeMethod(context);
            break;
    }
}

void TlcCall::executeStart(MethodContext& context) {
    auto* args = context.argsAs<CallStartArgs>();
    const CallStartArgs empty;
    const CallStartArgs& texts = args ? *args : empty;
    if (dropReceived_.load()) {
        logger_->info(
            "Cannot start call (dropCall already received), calledID: %s, "
            "displayStrCaller: %s, displayStrCalled: %s, userUser: %s",
            texts.calledId.c_str(), texts.displayCaller.c_str(), texts.displayCalled.c_str(),
            texts.userUser.c_str());
        setState(TlcCallState::IDLE, TlcCallStateMode::DISCONNECTED_LOCAL, UniStr());
        return;
    }
    setState(TlcCallState::DIALTONE, TlcCallStateMode::NONE, UniStr());
    bool started = false;
    if (!destroying_.load()) {
        std::lock_guard<UniMutex> guard(endpointLinkMutex_);
        if (endpoint_) {
            started = endpoint_->startCall(this, texts.calledId, texts.displayCaller,
                                           texts.displayCalled, texts.userUser);
        }
    }
    if (!started)
        setState(TlcCallState::IDLE, TlcCallStateMode::DISCONNECTED_UNREACHABLE, UniStr());
}

void TlcCall::executeDrop(MethodContext& context) {
    dropReason_.store(static_cast<TlcDropReason>(context.value));
    if (dropReceived_.exchange(true)) return;
    if (!destroying_.load()) doDrop();
}

void TlcCall::executeKeepAliveInterval(int ms) {
    logger_->info("%s: Setting signaling keep-alive interval to %d millis.", name_.c_str(), ms);
    if (UniTimer* timer = keepAliveTimer_.load()) {
        timer->setPeriod(ms);
        return;
    }
    if (destroying_.load()) return;
    auto* timer = new UniTimer(kKeepAliveTimerName, ms, true);
    timer->addListener(this);
    keepAliveTimer_.store(timer);
}

void TlcCall::executeRemoteHold(bool on) {
    if (on == remoteOnHold_.load()) return;
    logger_->info("%s: Setting remote hold to %s.", name_.c_str(), on ? "ON" : "OFF");
    remoteOnHold_.store(on);
    if (!destroying_.load()) doSetRemoteOnHold(on);
}

void TlcCall::executePublish(MethodContext& context) {
    auto* args = context.argsAs<CallPublishArgs>();
    if (!args || destroying_.load()) return;
    std::lock_guard<UniMutex> guard(endpointLinkMutex_);
    if (endpoint_) endpoint_->publishNow(args->destination, args->eventType, args->body, this);
}

// ---- Queued commands -----------------------------------------------------------------

void TlcCall::start(const UniStr& calledId, const UniStr& displayCaller,
                    const UniStr& displayCalled, const UniStr& userUser) {
    // A call that ended before it was started (refused, never bound) was
    // disposed of then; a thread now would wait for ever.
    if (state_.load() == TlcCallState::IDLE) {
        logger_->debug("%s: Not starting a call that already ended.", name_.c_str());
        return;
    }
    const uint32_t now = nowMs();
    startTimeMs_.store(now);
    lastMonitorMs_ = now;
    const UniStr threadName = UniStr("TlcCall") + name_;
    thread_->setName(threadName.c_str());
    threadStarted_.store(true);
    if (!thread_->start()) {
        threadStarted_.store(false);
        logger_->error("%s: Cannot start the call thread.", name_.c_str());
    }
    if (monitorTimer_) monitorTimer_->start();
    if (!incoming_.load()) {
        logger_->debug("%s: Posting call start.", name_.c_str());
        auto* context = new MethodContext(TlcCall_Start);
        auto args = std::make_unique<CallStartArgs>();
        args->calledId = calledId;
        args->displayCaller = displayCaller;
        args->displayCalled = displayCalled;
        args->userUser = userUser;
        context->args = std::move(args);
        postCommand(context);
    }
}

void TlcCall::answer(const UniStr& text, const TlcAliasList* localAliases) {
    auto* context = new MethodContext(TlcCall_Answer);
    auto args = std::make_unique<CallAnswerArgs>();
    if (!text.isEmpty()) args->text = std::make_unique<UniStr>(text);
    if (localAliases) args->localAliases = std::make_unique<TlcAliasList>(*localAliases);
    context->args = std::move(args);
    postCommand(context);
}

void TlcCall::postDrop(TlcDropReason reason, const UniStr& text) {
    auto* context = new MethodContext(TlcCall_Drop, static_cast<int32_t>(reason));
    if (!text.isEmpty()) context->text = std::make_unique<UniStr>(text);
    postCommand(context);
}

void TlcCall::drop(TlcDropReason reason, const UniStr& text) {
    postDrop(reason, text);
}

void TlcCall::dropByEndpoint(TlcDropReason reason, const UniStr& text) {
    postDrop(reason, text);
}

void TlcCall::redirect(const UniStr& destination) {
    auto* context = new MethodContext(TlcCall_Redirect);
    if (!destination.isEmpty()) context->text = std::make_unique<UniStr>(destination);
    postCommand(context);
}

void TlcCall::transfer(const UniStr& destination, TlcCall* targetCall) {
    auto* context = new MethodContext(TlcCall_Transfer);
    auto args = std::make_unique<CallTransferArgs>();
    if (!destination.isEmpty()) args->destination = std::make_unique<UniStr>(destination);
    args->targetCall = UniRef<TlcCall>(targetCall);
    context->args = std::move(args);
    postCommand(context);
}

void TlcCall::postCreateMedium(int type) {
    postValue(TlcCall_CreateMedium, type);
}

bool TlcCall::setSignalingKeepaliveIntervalMs(int ms) {
    if (ms <= 0) {
        logger_->error("%s: Cannot set signaling keep-alive interval to %d millis.", name_.c_str(),
                       ms);
        return false;
    }
    postValue(TlcCall_SetSignalingKeepaliveIntervalMs, ms);
    return true;
}

void TlcCall::sendZIVORequest(const UniStr& text) {
    auto* context = new MethodContext(TlcCall_SendZIVORequest);
    context->text = std::make_unique<UniStr>(text);
    postCommand(context);
}

void TlcCall::sendPublish(const UniStr& destination, const UniStr& eventType, const UniBody& body) {
    auto* context = new MethodContext(TlcCall_SendPublish);
    auto args = std::make_unique<CallPublishArgs>();
    args->destination = destination;
    args->eventType = eventType;
    args->body = body;
    context->args = std::move(args);
    postCommand(context);
}

void TlcCall::sendUserInput(const UniStr& text) {
    auto* context = new MethodContext(TlcCall_SendUserInput);
    context->text = std::make_unique<UniStr>(text);
    postCommand(context);
}

void TlcCall::ring() {
    postValue(TlcCall_Ring, 0);
}

void TlcCall::setRemoteOnHold(bool on) {
    postValue(TlcCall_SetRemoteOnHold, on ? 1 : 0);
}

void TlcCall::sendPresentationTokenAck() {
    postValue(TlcCall_sendPresentationTokenResponse, TOKEN_ACK);
}

void TlcCall::sendPresentationTokenReject() {
    postValue(TlcCall_sendPresentationTokenResponse, TOKEN_REJECT);
}

void TlcCall::sendRemotePresentationTokenOwnershipMessage() {
    postValue(TlcCall_sendRemotePresentationTokenOwnershipMessage, 0);
}

void TlcCall::proposeNegotiableState(const TlcCallNegotiableState& state) {
    auto* context = new MethodContext(TlcCall_proposeNegotiableState);
    context->args = std::make_unique<CallProposalArgs>(state);
    postCommand(context);
}

void TlcCall::negotiateProposed() {
    postValue(TlcCall_negotiateProposed, 0);
}

void TlcCall::checkNegotiationCompleteForAllMedia(int accepted, int rejected, int retriable) {
    auto* context = new MethodContext(TlcCall_checkNegotiationCompleteForAllMedia, accepted);
    context->value2 = rejected;
    context->value3 = retriable;
    postCommand(context);
}

void TlcCall::handleStateChanged(TlcCallState state, TlcCallStateMode mode, const UniStr& text) {
    if (isCallThread() || !threadStarted_.load()) {
        setState(state, mode, text);
        return;
    }
    auto* context = new MethodContext(TlcCall_HandleStateChanged, static_cast<int32_t>(state));
    context->value2 = static_cast<int32_t>(mode);
    context->text = std::make_unique<UniStr>(text);
    postCommand(context);
}

// ---- Wiring -----------------------------------------------------------------------

void TlcCall::setRateControl(AIBC_Abstract* controller) {
    std::lock_guard<UniMutex> guard(rateControlMutex_);
    if (controller) {
        controller->addRef();
        controller->setListener(this);
    }
    if (AIBC_Abstract* old = rateControl_.exchange(controller)) {
        if (old != controller) old->setListener(nullptr);
        retiredRateControls_.push_back(old);
    }
}

AIBC_Abstract* TlcCall::getRateControl() const {
    return rateControl_.load();
}

void TlcCall::setRemoteEndpoint(TlcRegClient* registration) {
    std::lock_guard<UniMutex> guard(callMutex_);
    remoteEndpoint_ = UniRef<TlcRegClient>(registration);
}

UniRef<TlcRegClient> TlcCall::getRemoteEndpoint() const {
    std::lock_guard<UniMutex> guard(callMutex_);
    return remoteEndpoint_;
}

void TlcCall::setParentCall(TlcCall* call) {
    UniRef<TlcCall> previous(call);  // the old link goes outside the mutex, as in the destructor
    std::lock_guard<UniMutex> guard(callMutex_);
    std::swap(previous, parentCall_);
}

UniRef<TlcCall> TlcCall::getParentCall() const {
    std::lock_guard<UniMutex> guard(callMutex_);
    return parentCall_;
}

bool TlcCall::hasParentCall() const {
    std::lock_guard<UniMutex> guard(callMutex_);
    return static_cast<bool>(parentCall_);
}

void TlcCall::setReplacedCall(TlcCall* call) {
    UniRef<TlcCall> previous(call);  // the old link goes outside the mutex, as in the destructor
    std::lock_guard<UniMutex> guard(callMutex_);
    std::swap(previous, replacedCall_);
}

UniRef<TlcCall> TlcCall::getReplacedCall() const {
    std::lock_guard<UniMutex> guard(callMutex_);
    return replacedCall_;
}

bool TlcCall::hasReplacedCall() const {
    std::lock_guard<UniMutex> guard(callMutex_);
    return static_cast<bool>(replacedCall_);
}

TlcCall::MediaSnapshot TlcCall::snapshotMedia() const {
    MediaSnapshot snapshot;
    std::lock_guard<UniMutex> guard(callMutex_);
    for (int i = 0; i < MEDIUM_COUNT; ++i) snapshot.media[i] = media_[i];
    return snapshot;
}

TlcMedium* TlcCall::getMedium(int type) const {
    if (type < 0 || type >= MEDIUM_COUNT) return nullptr;
    std::lock_guard<UniMutex> guard(callMutex_);
    return UniRef<TlcMedium>(media_[type]).release();
}

TlcInChannel* TlcCall::getInputChannel(int type) const {
    UniRef<TlcMedium> medium = UniRef<TlcMedium>::adopt(getMedium(type));
    return medium ? medium->getInputChannel() : nullptr;
}

TlcOutChannel* TlcCall::getOutputChannel(int type) const {
    UniRef<TlcMedium> medium = UniRef<TlcMedium>::adopt(getMedium(type));
    return medium ? medium->getOutputChannel() : nullptr;
}

bool TlcCall::createChannelIn(int type, const Capability* capability) {
    UniRef<TlcMedium> medium = UniRef<TlcMedium>::adopt(getMedium(type));
    if (!medium) return false;
    medium->createChannelIn(capability);
    return true;
}

bool TlcCall::openOutputChannel(int type, const Capability* capability) {
    UniRef<TlcMedium> medium = UniRef<TlcMedium>::adopt(getMedium(type));
    if (!medium) return false;
    medium->openOutputChannel(capability);
    return true;
}

UniRef<ZIVOHandler> TlcCall::getZIVOHandler() const {
    return zivoHandler_;
}

H239Handler* TlcCall::getH239Handler() const {
    H239Handler* handler = h239Handler_.load();
    if (handler) handler->addRef();
    return handler;
}

const TlcEpConfig* TlcCall::getEndpointConfig() const {
    return config_.get();
}

RtpSession* TlcCall::openRtpSession(const char* logId) {
    UniRef<RtpEndpoint> rtpEndpoint;
    {
        std::lock_guard<UniMutex> guard(endpointLinkMutex_);
        if (!endpoint_) return nullptr;
        rtpEndpoint = UniRef<RtpEndpoint>::adopt(endpoint_->getRtpEndpoint());
    }
    return rtpEndpoint ? rtpEndpoint->openSession(logId) : nullptr;
}

void TlcCall::setExtendedCapability(int index, double code) {
    if (index < 0 || index >= EXTENDED_CAPABILITY_COUNT) return;
    std::lock_guard<UniMutex> guard(callMutex_);
    extendedCapabilities_[index] = code;
}

CapDescriptors* TlcCall::buildCapDescriptors() const {
    auto* descriptors = new CapDescriptors();
    {
        std::lock_guard<UniMutex> guard(callMutex_);
        for (double code : extendedCapabilities_) {
            if (!(code > 0)) break;
            descriptors->addExtendedCap(code);
        }
    }
    UniRef<CapDesc> desc = UniRef<CapDesc>::adopt(new CapDesc());
    MediaSnapshot media = snapshotMedia();
    for (auto& medium : media.media) {
        if (!medium) continue;
        UniRef<CapSet> set = UniRef<CapSet>::adopt(medium->getOutputCapSet());
        if (set) desc->add(set.get());
    }
    descriptors->add(desc.get());
    return descriptors;
}

// ---- Direct operations ----------------------------------------------------------------

void TlcCall::createAllMedia() {
    for (int type = 0; type < MEDIUM_COUNT; ++type) process_createMedium(type);
}

void TlcCall::process_createMedium(int type) {
    TlcMedium* medium = createMedium(type);
    if (!medium) return;
    UniRef<TlcMedium> created = UniRef<TlcMedium>::adopt(medium);
    // Only now is the medium whole enough for its session's threads.
    created->attachSession();
    if (type >= 0 && type < MEDIUM_COUNT) {
        UniRef<TlcMedium> old;  // released after the lock
        {
            std::lock_guard<UniMutex> guard(callMutex_);
            old = std::move(media_[type]);
            media_[type] = created;
        }
    } else {
        logger_->debug("Invoked process_createMedium with a non handled MediumType (%s).",
                       TlcMedium::mediumTypeName(type));
    }
    if (TlcCallListener* listener = listener_.load()) listener->onMediumCreated(medium);
    medium->setState(TlcMedium::VALID);
}

void TlcCall::setLocalAliasList(const TlcAliasList& list) {
    logger_->debug("%s: Setting new local alias list { %s }", name_.c_str(),
                   list.toString().c_str());
    {
        std::lock_guard<UniMutex> guard(callMutex_);
        localAliases_ = list;
    }
    onLocalAliasListChanged();
}

void TlcCall::setRemoteAliasList(const TlcAliasList& list) {
    logger_->debug("%s: Setting new remote alias list { %s }", name_.c_str(),
                   list.toString().c_str());
    {
        std::lock_guard<UniMutex> guard(callMutex_);
        remoteAliases_ = list;
    }
    onRemoteAliasListChanged();
}

TlcAliasList TlcCall::getLocalAliasList() const {
    std::lock_guard<UniMutex> guard(callMutex_);
    return localAliases_;
}

TlcAliasList TlcCall::getRemoteAliasList() const {
    std::lock_guard<UniMutex> guard(callMutex_);
    return remoteAliases_;
}

void TlcCall::setLocalDisplayName(const UniStr& name) {
    std::lock_guard<UniMutex> guard(callMutex_);
    localDisplayName_ = name;
}

void TlcCall::setRemoteDisplayName(const UniStr& name) {
    std::lock_guard<UniMutex> guard(callMutex_);
    remoteDisplayName_ = name;
}

UniStr TlcCall::getLocalDisplayName() const {
    std::lock_guard<UniMutex> guard(callMutex_);
    return localDisplayName_;
}

UniStr TlcCall::getRemoteDisplayName() const {
    std::lock_guard<UniMutex> guard(callMutex_);
    return remoteDisplayName_;
}

void TlcCall::onIncomingCallInfo(const UniStr& display, const UniStr& userToUser) {
    logger_->debug("%s: Incoming call info { display=\"%s\", UU=\"%s\" }", name_.c_str(),
                   display.c_str(), userToUser.c_str());
    if (TlcCallListener* listener = listener_.load())
        listener->onIncomingCallInfo(display, userToUser);
}

void TlcCall::notifyUserInput(const UniStr& text) {
    if (TlcCallListener* listener = listener_.load()) listener->onUserInput(text);
}

void TlcCall::notifyRedirectRequested(const TlcAliasList& aliases) {
    if (TlcCallListener* listener = listener_.load()) listener->onRedirectRequested(aliases);
}

void TlcCall::setProtocolFlag(bool flag) {
    protocolFlagAnswer_.store(protocolFlagQuery(flag));
}

void TlcCall::closeAllChannels() {
    MediaSnapshot media = snapshotMedia();
    logger_->debug("%s: Closing all input channels (async).", name_.c_str());
    for (auto& medium : media.media) {
        if (medium) medium->closeInputChannel();
    }
    logger_->debug("%s: Closing all output channels (async).", name_.c_str());
    for (auto& medium : media.media) {
        if (medium) medium->closeOutputChannel();
    }
}

void TlcCall::waitForIdleChannels() {
    for (int step = 0; step < WAIT_IDLE_CHANNELS_STEPS; ++step) {
        const int count = nonIdleChannels_.load();
        if (count == 0) return;
        logger_->debug("%s: Waiting for %d channels to be in idle state...", name_.c_str(), count);
        UniThread::sleepMs(WAIT_IDLE_CHANNELS_STEP_MS);
    }
    const int count = nonIdleChannels_.load();
    if (count != 0)
        logger_->warn("%s: %d channels are not yet in idle state.", name_.c_str(), count);
}
