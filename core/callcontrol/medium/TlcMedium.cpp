/*
 * Runs one medium of a call: it posts commands to the call, executes them on the call thread, and
 * creates, tracks and closes the medium's input and output channels. Callers on any thread wrap a
 * request in a MethodContext; the call later hands it to executeMethod, which picks the handler.
 * mutex_ guards the call pointer, the channel pointers and the negotiable states, while state,
 * direction and crypto suites are atomics. Listener callbacks are made after mutex_ has been let
 * go. Going IDLE closes the session and gives up the call, after which nothing more can be posted
 * and no new channel is made.
 */
#include "callcontrol/medium/TlcMedium.h"

#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "base/text/UniStrBuf.h"
#include "base/thread/UniThread.h"
#include "callcontrol/config/TlcEpConfig.h"
#include "callcontrol/medium/TlcChannel.h"
#include "callcontrol/medium/TlcMediumListener.h"
#include "callcontrol/medium/TlcMediumOwner.h"
#include "callcontrol/medium/TlcRetryTimer.h"
#include "callcontrol/medium/detail/MediumMethodArgs.h"
#include "callcontrol/method/MethodContext.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/session/RtpSession.h"
#include "rtp/session/RtpSessionDSocket.h"

namespace {

// The far end's FEC modes that the medium knows; anything else is none.
int mapFecMode(int mode) {
    // Both FEC commands pass the far end's value through here, so fecMode_ holds one of three
    // values: a mode that is neither FEC_KVV1 nor FEC_RFC2733 is stored and reported as FEC_NONE.
    return mode == TlcMedium::FEC_KVV1 || mode == TlcMedium::FEC_RFC2733 ? mode
                                                                         : TlcMedium::FEC_NONE;
}

}  // namespace

// --- names ---------------------------------------------------------------------

const char* TlcMedium::mediumTypeName(int type) {
    // The result also names the RTP session opened in the constructor and is part of getName, so
    // changing a string changes both.
    switch (type) {
        case AUDIO:
            return "AUDIO";
        case VIDEO:
            return "VIDEO";
        case VIDEO_H239:
            return "VIDEO_H239";
        case H224:
            return "H224";
        default:
            return "?";
    }
}

const char* TlcMedium::stateName(int state) {
    switch (state) {
        case VALID:
            return "VALID";
        case IDLE:
            return "IDLE";
        default:
            return "?";
    }
}

const char* TlcMedium::directionName(int direction) {
    switch (direction) {
        // Matches whole values, not bits: a combination without a case of its own gives "?", even
        // if it contains DIR_RX or DIR_TX.
        case DIR_DISABLED:
            return "DISABLED";
        case DIR_RX:
            return "RX";
        case DIR_TX:
            return "TX";
        case DIR_RXTX:
            return "RX&TX";
        case DIR_INACTIVE:
            return "INACTIVE";
        case DIR_UNKNOWN:
            return "UNKNOWN";
        default:
            return "?";
    }
}

const char* TlcMedium::transportProtocolName(int protocol) {
    switch (protocol) {
        case TP_TCP:
            return "TCP";
        case TP_TCP_RTP_AVP:
            return "TCP_RTP_AVP";
        case TP_TCP_RTP_SAVP:
            return "TCP_RTP_SAVP";
        case TP_UDP:
            return "UDP";
        case TP_RTP_AVP:
            return "RTP_AVP";
        case TP_RTP_SAVP:
            return "RTP_SAVP";
        case TP_UDP_TLS_RTP_SAVP:
            return "UDP_TLS_RTP_SAVP";
        case TP_TS:
            return "TS";
        case TP_RTP_AVPF:
            return "RTP_AVPF";
        case TP_RTP_SAVPF:
            return "RTP_SAVPF";
        case TP_UDP_TLS_RTP_SAVPF:
            return "UDP_TLS_RTP_SAVPF";
        default:
            // Unlike the other name functions, which give "?", an unlisted protocol gives
            // "UNKNOWN" here.
            return "UNKNOWN";
    }
}

const char* TlcMedium::encryptionPolicyName(int policy) {
    switch (policy) {
        case POLICY_DISABLED:
            return "DISABLED";
        case POLICY_ENABLED:
            return "ENABLED";
        case POLICY_REQUIRED:
            return "REQUIRED";
        default:
            return "?";
    }
}

const char* TlcMedium::fecModeName(int mode) {
    switch (mode) {
        case FEC_NONE:
            return "NONE";
        case FEC_KVV1:
            return "KVv1";
        case FEC_RFC2733:
            return "RFC2733";
        default:
            return "?";
    }
}

// --- life ------------------------------------------------------------------------

TlcMedium::TlcMedium(TlcMediumOwner* call, int mediumType, TlcRetryTimerFactory* timers)
    : logger_(UniLogger::getLogger(kLoggerName)),
      clock_(call ? call->getClock() : nullptr),
      call_(call),
      mediumType_(mediumType),
      inputCapSet_(new CapSet()),
      outputCapSet_(new CapSet()) {
    // The reference added here is given back exactly once, by setState(IDLE) or by the destructor;
    // whichever comes first clears call_ under the mutex, so the other finds null.
    if (call_) {
        call_->addRef();
        encryptionPolicy_.store(call_->getMediaEncryptionPolicy());
        if (const TlcEpConfig* config = call_->getEndpointConfig()) {
            nackEnabled_ = config->rtcpNack;
            tlleiEnabled_ = config->rtcpTllei;
        }
    }
    // Must precede the getName call further down, because the name contains both maximum rates.
    computeMaxInputBitrate();
    computeMaxOutputBitrate();

    // Without a call there is no session. A missing session is only logged: the medium is still
    // built, and later code has to check session_ before using it.
    session_ = call_ ? call_->openRtpSession(mediumTypeName(mediumType_)) : nullptr;
    if (!session_) {
        logger_->warn("%s, RTP Session could not be created", mediumTypeName(mediumType_));
    } else {
        // A session exists only if call_ was set, so call_ needs no check of its own in this
        // branch.
        if (session_->getKind() == RtpSession::KIND_SOCKET) {
            const TlcEpConfig* config = call_->getEndpointConfig();
            const int keepAliveSeconds = config ? config->mediaUdpKeepaliveInterval : 0;
            // The setting is in seconds and the session takes milliseconds: 15 becomes 15000, and
            // a missing configuration gives 0.
            static_cast<RtpSessionDSocket*>(session_)->setKeepAliveInterval(keepAliveSeconds *
                                                                            1000);
        }
    }

    TlcRetryTimerFactory* factory = timers ? timers : TlcRetryTimerFactory::system();
    // Taken once, so the timers keep the state, direction and rates of this moment in their names
    // even when the medium changes later.
    const UniStr name = getName();
    UniStrBuf fupName(name);
    fupName.append(" (FUP Out)");
    UniStrBuf rbrName(name);
    rbrName.append(" (RBR Out)");
    // The callbacks capture a plain this and hold no reference, so a timer must be stopped and
    // destroyed before the medium goes. The flag tells the shared handler which timer fired: true
    // for fast update, false for bit rate.
    fupOutTimer_ =
        factory->create(UniStr(fupName), kRetryTimerInitialMs, [this]() { onRetryTimer(true); });
    rbrOutTimer_ =
        factory->create(UniStr(rbrName), kRetryTimerInitialMs, [this]() { onRetryTimer(false); });
}

// Registers for session callbacks apart from the constructor. It must run once the object is fully
// built, since a callback arriving during the base constructor would meet a derived part that does
// not exist yet.
void TlcMedium::attachSession() {
    if (session_) session_->setListener(this);
}

void TlcMedium::detachFromThreads() {
    // The session first: its callbacks may start a retry timer.
    if (session_) session_->setListener(nullptr);
    if (fupOutTimer_) fupOutTimer_->stop();
    if (rbrOutTimer_) rbrOutTimer_->stop();
}

// Stops the sources of new work first and only then destroys the timers; in the other order a
// session callback could still reach for a timer that has gone.
void TlcMedium::beforeDestroy() {
    detachFromThreads();
    destroyRetryTimers();
}

// A firing in progress is waited for here, on the last release while the
// medium is whole, not in the base destructor after its protocol's parts
// have gone; what it posts takes no reference back from zero (postMedium).
void TlcMedium::destroyRetryTimers() {
    destroyRetryTimerWhileNamed(fupOutTimer_);
    destroyRetryTimerWhileNamed(rbrOutTimer_);
}

TlcMedium::~TlcMedium() {
    // A release did this in beforeDestroy already; it costs nothing twice.
    detachFromThreads();
    destroyRetryTimers();

    TlcInChannel* in;
    TlcOutChannel* out;
    TlcMediumOwner* call;
    {
        // The pointers are moved to locals under the lock and used after it, so neither the
        // channels' destructors nor the call's onChannelIdle run with mutex_ held.
        std::lock_guard<UniMutex> guard(mutex_);
        in = inChannel_;
        out = outChannel_;
        inChannel_ = nullptr;
        outChannel_ = nullptr;
        call = call_;
        call_ = nullptr;
    }
    // Channels that never went idle stop counting in a call that is still known.
    if (call && in && in->forgetCall()) call->onChannelIdle();
    // forgetCall is true just once per counted channel, so a channel already uncounted by
    // setState(IDLE) or by its own idle state does not lower the call's count a second time.
    if (call && out && out->forgetCall()) call->onChannelIdle();
    if (in) in->release();
    if (out) out->release();

    // A listener still registered sees both sets go.
    setInputCapSet(nullptr);
    setOutputCapSet(nullptr);

    if (session_) {
        // setState(IDLE) may have closed the session already, hence the test; the medium's
        // reference is dropped in either case.
        if (!session_->isClosed()) session_->close();
        uniReleaseAndClear(session_);
    }
    // Null when the medium went IDLE earlier, because setState has then released the call.
    if (call) call->release();
}

// Builds a log name such as "<call>-Med_VIDEO_VALID_RX_1920kbps_0kbps_<address>". It takes mutex_,
// and the call's own getName runs while that is held, so that call_ cannot be cleared in between.
UniStr TlcMedium::getName() const {
    UniStrBuf text;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        if (call_) {
            text.append(call_->getName());
        } else {
            text.append("[NULL_CALL]");
        }
    }
    text.append("-Med_");
    text.append(mediumTypeName(mediumType_));
    text.append('_');
    text.append(stateName(getState()));
    text.append('_');
    text.append(directionName(getDirection()));
    text.append('_');
    // Integer division drops the remainder: 64500 is shown as 64kbps, and anything from 1 to 999
    // as 0kbps.
    text.append(getMaxInput() / 1000);
    text.append("kbps_");
    text.append(getMaxOutput() / 1000);
    text.append("kbps_");
    text.append(static_cast<const void*>(this));
    return UniStr(text);
}

// The reference is added under the lock, so the call stays alive for the user of the result even
// if setState(IDLE) gives up the medium's own reference right after. Empty once the medium is
// IDLE.
UniRef<TlcMediumOwner> TlcMedium::getCall() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return UniRef<TlcMediumOwner>(call_);
}

// False on every thread when the medium has no call, so false does not by itself mean that the
// caller is on the wrong thread.
bool TlcMedium::isCallThread() const {
    UniRef<TlcMediumOwner> call = getCall();
    return call && call->isCallThread();
}

UniRef<RtpSession> TlcMedium::getSession() const {
    return UniRef<RtpSession>(session_);
}

// The listener is a plain pointer and is not counted: whoever registers it must set null here
// before destroying it. It has a mutex of its own, so it can be replaced without touching the data
// mutex.
void TlcMedium::setListener(TlcMediumListener* listener) {
    std::lock_guard<UniMutex> guard(listenerMutex_);
    listener_ = listener;
}

void TlcMedium::setState(int state) {
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("%s: Medium state change to %s.", getName().c_str(), stateName(state));
    }
    // The call's last reference may go below; the medium stays whole meanwhile.
    UniRef<TlcMedium> self(this);
    // Stored before mutex_ is taken below. A channel creation running at the same time, which
    // tests the state under mutex_, therefore either sees IDLE and makes nothing or has its
    // channel picked up by the lookup below.
    state_.store(state, std::memory_order_release);
    notifyListener([state](TlcMediumListener* listener) { listener->onStateChanged(state); });
    if (state != IDLE) return;

    // The session is closed but kept: session_ stays set until the destructor, so getSession still
    // works on an IDLE medium.
    if (session_ && !session_->isClosed()) session_->close();
    TlcMediumOwner* call;
    UniRef<TlcInChannel> in;
    UniRef<TlcOutChannel> out;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        call = call_;
        // Clearing call_ makes this part run once: a second change to IDLE finds null and returns.
        // From here on postToCall refuses every command.
        call_ = nullptr;
        in = UniRef<TlcInChannel>(inChannel_);
        // Local references are taken and the members left alone; the channels stay registered
        // until onChannelReleased or the destructor removes them.
        out = UniRef<TlcOutChannel>(outChannel_);
    }
    if (!call) return;
    // Channels that never reached STATEIDLE no longer count in the call.
    if (in && in->forgetCall()) call->onChannelIdle();
    if (out && out->forgetCall()) call->onChannelIdle();
    call->release();
}

// --- posting ---------------------------------------------------------------------

bool TlcMedium::postToCall(std::unique_ptr<MethodContext> context) {
    UniRef<TlcMediumOwner> call = getCall();
    if (!call || !context) return false;
    call->postCommand(context.release());
    return true;
}

// Needs a non-null context. The reference won by tryAddRef moves into the context as its target,
// so the medium lives until the command has been executed or thrown away.
bool TlcMedium::postMedium(std::unique_ptr<MethodContext> context) {
    // A retry firing or session callback that the last release is still
    // waiting for posts nothing.
    if (!tryAddRef()) return false;
    context->target = UniRef<ReferencedObject>::adopt(this);
    return postToCall(std::move(context));
}

void TlcMedium::createChannelIn(const Capability* capability) {
    auto context = std::make_unique<MethodContext>(TlcMedium_CreateChannelIn);
    context->args = std::make_unique<MediumCapabilityArgs>(capability);
    postMedium(std::move(context));
}

void TlcMedium::openOutputChannel(const Capability* capability) {
    // Checked on the caller's thread before anything is queued. Only a capability whose suites
    // equal exactly SUITE_NONE is refused; one that offers any suite goes on to the call thread.
    if (getEncryptionPolicy() == POLICY_REQUIRED && capability &&
        capability->getCryptoSuites() == static_cast<uint32_t>(SUITE_NONE)) {
        logger_->error(
            "%s: Call encryption policy is REQUIRED. Cannot open output channel with "
            "unencrypted capability: %s.",
            getName().c_str(), capability->toString(true).c_str());
        return;
    }
    auto context = std::make_unique<MethodContext>(TlcMedium_CreateChannelOut);
    context->args = std::make_unique<MediumCapabilityArgs>(capability);
    postMedium(std::move(context));
}

// Carries a state to be merged into proposedState_ on the call thread. Proposals queued one after
// another add up there instead of replacing each other.
void TlcMedium::proposeNegotiableState(const TlcNegotiableState& state) {
    auto context = std::make_unique<MethodContext>(TlcMedium_proposeNegotiableState);
    context->args = std::make_unique<MediumNegotiableStateArgs>(state);
    postMedium(std::move(context));
}

void TlcMedium::setOutputCapabilityQueued(const Capability* capability) {
    auto context = std::make_unique<MethodContext>(TlcMedium_setOutputCapability);
    context->args = std::make_unique<MediumCapabilityArgs>(capability);
    postMedium(std::move(context));
}

void TlcMedium::onCryptoSuiteChangedQueued(int rxSuite, int txSuite, int kind) {
    // The order must match the executor's case: value is the receive suite, value2 the transmit
    // suite and value3 the key exchange kind.
    auto context = std::make_unique<MethodContext>(TlcMedium_onCryptoSuiteChanged, rxSuite);
    context->value2 = txSuite;
    context->value3 = kind;
    postMedium(std::move(context));
}

// --- the call's executor -----------------------------------------------------------

void TlcMedium::executeMethod(MethodContext& context) {
    TlcMedium* medium = context.targetAs<TlcMedium>();
    if (!medium) return;
    const MediumCapabilityArgs* capabilityArgs = context.argsAs<MediumCapabilityArgs>();
    // Null both for commands without a capability and for a request that was posted with none.
    const Capability* capability = capabilityArgs ? capabilityArgs->capability.get() : nullptr;
    // Creation is dispatched before the VALID test below. The create methods look at the state
    // themselves, under mutex_, and still return an existing channel.
    switch (context.id) {
        case TlcMedium_CreateChannelIn:
            medium->handle_createChannelIn(capability);
            return;
        case TlcMedium_CreateChannelOut:
            medium->handle_createChannelOut(capability);
            return;
        default:
            break;
    }
    // Commands queued while the medium was VALID but reached after it went IDLE end here without
    // any effect.
    if (medium->getState() != VALID) return;
    UniRef<TlcMediumOwner> call = medium->getCall();
    switch (context.id) {
        case TlcMedium_requestChangeBitrate:
            // Started and Completed must stay paired around the change; a return added between
            // them would leave the call with an open media session change.
            if (call) call->mediaSessionChangeStarted();
            medium->process_requestChangeBitrate(context.value);
            if (call) call->mediaSessionChangeCompleted();
            break;
        case TlcMedium_requestFastUpdate:
            medium->process_requestFastUpdate();
            break;
        case TlcMedium_onRequestChangeBitrateRTCP:
            // Tested before mediaSessionChangeStarted, so an ignored request does not touch the
            // call at all.
            if (!medium->isTransmitOn()) {
                medium->logger_->warn(
                    "%s: Ignoring RTCP bitrate request %d received while medium TX status is off.",
                    medium->getName().c_str(), context.value);
                break;
            }
            if (call) call->mediaSessionChangeStarted();
            medium->process_onRequestChangeBitrateRTCP(context.value);
            if (call) call->mediaSessionChangeCompleted();
            break;
        case TlcMedium_onRequestFastUpdateRTCP:
            medium->process_onRequestFastUpdateRTCP();
            break;
        case TlcMedium_onReceiveVideoFormatRequest:
            medium->notifyListener([&context](TlcMediumListener* listener) {
                listener->onVideoFormatRequest(context.value, context.value2, context.value3,
                                               context.value4, static_cast<uint8_t>(context.value5),
                                               context.value6, context.value7);
            });
            break;
        case TlcMedium_onReceiveVideoFormatResponse:
            medium->notifyListener([&context](TlcMediumListener* listener) {
                listener->onVideoFormatResponse(context.value, context.value2, context.value3);
            });
            break;
        case TlcMedium_onReceiveVideoFormatResendRequest:
            medium->notifyListener([&context](TlcMediumListener* listener) {
                listener->onVideoFormatResendRequest(context.value, context.value2);
            });
            break;
        case TlcMedium_onRemoteFecModeChanged: {
            const int mode = mapFecMode(context.value);
            // exchange returns the old mode, so only a real change is reported: from FEC_NONE to
            // FEC_KVV1 tells the listener, and a second FEC_KVV1 does not.
            if (medium->fecMode_.exchange(mode) != mode) {
                medium->notifyListener(
                    [mode](TlcMediumListener* listener) { listener->onFecModeChanged(mode); });
            }
            break;
        }
        case TlcMedium_onRequestFecStart: {
            const int mode = mapFecMode(context.value);
            const bool changed = medium->fecMode_.exchange(mode) != mode;
            // A start request is always passed on, even when the mode stays the same. If the mode
            // did change, the listener hears of that first, so it knows the new mode when
            // onFecStart arrives.
            medium->notifyListener([&context, mode, changed](TlcMediumListener* listener) {
                if (changed) listener->onFecModeChanged(mode);
                listener->onFecStart(mode, context.value2, context.value3, context.value4);
            });
            break;
        }
        case TlcMedium_onRequestFecStop:
            medium->notifyListener([](TlcMediumListener* listener) { listener->onFecStop(); });
            break;
        case TlcMedium_setOutputCapability:
            medium->setOutputCapability(capability);
            break;
        case TlcMedium_onCryptoSuiteChanged:
            medium->onCryptoSuiteChanged(context.value, context.value2, context.value3);
            break;
        case TlcMedium_proposeNegotiableState:
            if (const auto* args = context.argsAs<MediumNegotiableStateArgs>()) {
                // The merge touches data that other threads may read, so it needs the data mutex
                // although this runs on the call thread.
                std::lock_guard<UniMutex> guard(medium->mutex_);
                medium->proposedState_.merge(args->state);
            }
            break;
        default:
            break;
    }
}

bool TlcMedium::isTransmitOn() const {
    // Either source is enough: the current direction, or a negotiated one that is not yet in
    // force. With the direction at DIR_RX and a negotiated state that includes DIR_TX, the result
    // is true.
    if (getDirection() & DIR_TX) return true;
    std::lock_guard<UniMutex> guard(mutex_);
    return negotiableState_.hasDirection() && (negotiableState_.getDirection() & DIR_TX) != 0;
}

// --- channels ------------------------------------------------------------------------

void TlcMedium::handle_createChannelIn(const Capability* capability) {
    UniRef<TlcMediumOwner> call = getCall();
    // A wrong thread is only logged and creation goes on; a medium without a call skips the test.
    if (call && !call->isCallThread()) {
        logger_->error(
            "%s: Method handle_createChannelIn is not running in the call thread (%5p) but in "
            "thread %5p",
            getName().c_str(), static_cast<const void*>(call.get()),
            reinterpret_cast<const void*>(UniThread::getCurrentThreadId()));
    }
    TlcInChannel* channel = createInputChannel(capability);
    // The caller's reference from createInputChannel is not needed here. The channel lives on
    // through its own reference and the medium's.
    if (channel) channel->release();
}

void TlcMedium::handle_createChannelOut(const Capability* capability) {
    UniRef<TlcMediumOwner> call = getCall();
    if (call && !call->isCallThread()) {
        logger_->error(
            "%s: Method handle_createChannelOut is not running in the call thread (%5p) but in "
            "thread %5p",
            getName().c_str(), static_cast<const void*>(call.get()),
            reinterpret_cast<const void*>(UniThread::getCurrentThreadId()));
    }
    constexpr int kNeeded =
        TlcNegotiableState::ELEMENT_DIRECTION | TlcNegotiableState::ELEMENT_CAPABILITY_OUT;
    int mask;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        // The mask is read under mutex_ but acted on after it, because getName and
        // resolveNegotiableElements are called below.
        mask = getNegotiableElementsMask();
    }
    // Both bits are required: if only the direction is there, mask & kNeeded equals
    // ELEMENT_DIRECTION, differs from kNeeded, and no channel is made.
    if ((mask & kNeeded) != kNeeded) {
        logger_->warn("%s: Cannot create channel out: negotiable elements mask is %08x.",
                      getName().c_str(), static_cast<unsigned>(mask));
        resolveNegotiableElements(0, 0, kNeeded);
        return;
    }
    TlcOutChannel* channel = createOutputChannel(capability);
    if (!channel) {
        // A failed creation also has to settle the two elements, but passes them as the second
        // argument, where the missing-elements case above passes them as the third.
        resolveNegotiableElements(0, kNeeded, 0);
        return;
    }
    channel->release();
}

// Returns the medium's input channel, making it if there is none, with a reference that the caller
// must release. Null means that the medium is IDLE or that the protocol's factory made nothing.
TlcInChannel* TlcMedium::createInputChannel(const Capability* capability) {
    TlcInChannel* channel;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        // An existing channel is handed out again: the capability argument is then ignored and the
        // listener is not told a second time.
        if (inChannel_) {
            inChannel_->addRef();
            return inChannel_;
        }
        if (getState() == IDLE) return nullptr;
        channel = createInChannel(capability);
        if (!channel) return nullptr;
        // The factory's reference is the channel's own (dropped at STATEIDLE);
        // the medium and the caller each get one of theirs.
        channel->addRef();
        inChannel_ = channel;
        // Called with mutex_ held, so an override must not call the listener or wait for another
        // thread that needs this medium.
        onInputChannelMade(channel);
        // The third reference: factory 1, medium 2, caller 3. It also keeps the channel alive
        // through the listener call below, should another thread drop the medium's reference
        // meanwhile.
        channel->addRef();
    }
    notifyListener(
        [channel](TlcMediumListener* listener) { listener->onInputChannelCreated(channel); });
    return channel;
}

// Works like createInputChannel, with two additions: a missing capability is replaced from the
// output set, and the new channel is opened if someone listens.
TlcOutChannel* TlcMedium::createOutputChannel(const Capability* capability) {
    TlcOutChannel* channel;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        if (outChannel_) {
            outChannel_->addRef();
            return outChannel_;
        }
        if (getState() == IDLE) return nullptr;
        // The cast is needed because counting a reference changes the object; the capability
        // itself is not modified here.
        UniRef<Capability> chosen(const_cast<Capability*>(capability));
        if (!chosen) {
            if (!outputCapSet_ || outputCapSet_->getCount() == 0) {
                // getName locks mutex_ while this method already holds it, so the code depends on
                // UniMutex letting its owner lock it again.
                logger_->error(
                    "%s: Failed to open output channel. No capability specified for OUT channel, "
                    "no suggested capability, and empty output CapSet.",
                    getName().c_str());
                return nullptr;
            }
            // The set's first entry is the default, so the order of the output set matters. getAt
            // hands over a reference, which adopt takes without adding another.
            chosen = UniRef<Capability>::adopt(outputCapSet_->getAt(0));
            logger_->warn(
                "%s: No capability specified for OUT channel and no suggested capability. Using "
                "first capability in CapSet: %s.",
                getName().c_str(), chosen->toString(true).c_str());
        }
        channel = createOutChannel(chosen.get());
        if (!channel) return nullptr;
        channel->addRef();
        outChannel_ = channel;
        onOutputChannelMade(channel);
        channel->addRef();
    }
    bool hasListener;
    {
        std::lock_guard<UniMutex> guard(listenerMutex_);
        hasListener = listener_ != nullptr;
    }
    // open only queues a command. When this method runs on the call thread, the listener therefore
    // gets onOutputChannelCreated before the channel is really opened.
    if (hasListener) channel->open();
    notifyListener(
        [channel](TlcMediumListener* listener) { listener->onOutputChannelCreated(channel); });
    return channel;
}

bool TlcMedium::hasInputChannel() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return inChannel_ != nullptr;
}

bool TlcMedium::hasOutputChannel() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return outChannel_ != nullptr;
}

TlcInChannel* TlcMedium::getInputChannel() const {
    std::lock_guard<UniMutex> guard(mutex_);
    // The reference is added while the lock is held; otherwise onChannelReleased on another thread
    // could drop the last one between reading the pointer and using it. The caller releases the
    // result, which may be null.
    if (inChannel_) inChannel_->addRef();
    return inChannel_;
}

TlcOutChannel* TlcMedium::getOutputChannel() const {
    std::lock_guard<UniMutex> guard(mutex_);
    if (outChannel_) outChannel_->addRef();
    return outChannel_;
}

void TlcMedium::closeChannels() {
    closeInputChannel();
    closeOutputChannel();
}

void TlcMedium::closeInputChannel() {
    UniRef<TlcInChannel> channel = UniRef<TlcInChannel>::adopt(getInputChannel());
    // Only queues the close, so it can be called from any thread, and the channel may still be
    // open on return. closeInputChannelNow closes at once and belongs on the call thread.
    if (channel) channel->close();
}

void TlcMedium::closeOutputChannel() {
    UniRef<TlcOutChannel> channel = UniRef<TlcOutChannel>::adopt(getOutputChannel());
    if (channel) channel->close();
}

// The channel's close runs outside the data mutex: it reaches the medium's
// hooks and, through them, the listener, which must never be called with the
// data mutex held.
void TlcMedium::closeInputChannelNow() {
    UniRef<TlcInChannel> channel = UniRef<TlcInChannel>::adopt(getInputChannel());
    if (channel) channel->handle_close();
}

void TlcMedium::closeOutputChannelNow() {
    UniRef<TlcOutChannel> channel = UniRef<TlcOutChannel>::adopt(getOutputChannel());
    if (channel) channel->handle_close();
}

// Turns an H.239 channel's active or inactive mode into the medium's direction; other medium types
// ignore the notice.
void TlcMedium::onChannelActivity(TlcChannel* channel) {
    if (mediumType_ != VIDEO_H239) return;
    int bit = 0;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        // Comparing with the registered pointers also catches a channel that was already
        // forgotten: it matches neither, bit stays 0 and the direction is left alone.
        if (channel && channel == inChannel_) bit = DIR_RX;
        if (channel && channel == outChannel_) bit = DIR_TX;
    }
    if (bit == 0) {
        logger_->error("%s: Notified activity of unknown channel 0x%p.", getName().c_str(),
                       static_cast<const void*>(channel));
        return;
    }
    const int direction = getDirection();
    int updated = direction;
    switch (channel->getStateMode()) {
        case TlcChannel::CONNECTEDACTIVE:
            // Only this channel's bit changes: with DIR_RX in force, an output channel going
            // active gives DIR_RX | DIR_TX, and going inactive again gives DIR_RX.
            updated = direction | bit;
            break;
        case TlcChannel::CONNECTEDINACTIVE:
            updated = direction & ~bit;
            break;
        default:
            logger_->warn("%s: Unexpected stateMode on channel %s.", getName().c_str(),
                          channel->getName().c_str());
            return;
    }
    // setDirection always calls the listener, so an unchanged value is held back here.
    if (updated != direction) setDirection(updated);
}

void TlcMedium::onChannelReleased(TlcChannel* channel) {
    TlcChannel* forgotten = nullptr;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        if (channel->isInput()) {
            // The pointer must still be this channel: a repeated notice, or a late one from a
            // channel that has been replaced, must not remove the current channel.
            if (inChannel_ == channel) {
                forgotten = inChannel_;
                inChannel_ = nullptr;
            }
        } else if (outChannel_ == channel) {
            forgotten = outChannel_;
            outChannel_ = nullptr;
        }
    }
    // Released outside the lock, since this may be the last reference and would run the channel's
    // destructor.
    if (forgotten) forgotten->release();
}

// --- direction, RTCP feedback, encryption -----------------------------------------------

void TlcMedium::setDirection(int direction) {
    // A direction that is switched off loses its remembered bit rate requests before the maxima
    // are worked out again, so an old request does not come back when the direction returns.
    if (!(direction & DIR_RX)) resetProvisionalRx();
    if (!(direction & DIR_TX)) resetRequestedTx();
    direction_.store(direction, std::memory_order_release);
    // The old maxima must be read before the two compute calls overwrite them; the comparison
    // below uses them to report only rates that really changed.
    const int previousIn = getMaxInput();
    const int previousOut = getMaxOutput();
    computeMaxInputBitrate();
    computeMaxOutputBitrate();
    const int in = getMaxInput();
    const int out = getMaxOutput();
    notifyListener([=](TlcMediumListener* listener) {
        listener->onDirectionChanged(direction);
        if (in != previousIn) listener->onMaxBitrateInChanged(in);
        if (out != previousOut) listener->onMaxBitrateOutChanged(out);
    });
}

void TlcMedium::resetProvisionalRx() {
    provisionalRxRequest_.store(-1);
    provisionalRxRequestImpl_.store(-1);
}

void TlcMedium::resetRequestedTx() {
    lastRequestedTxBitrate_.store(-1);
    lastRequestedTxBitrateImpl_.store(-1);
}

void TlcMedium::updateOutputRtcpFlags(int mask, bool set) {
    if (set) {
        outputRtcpFlags_.fetch_or(mask);
    } else {
        outputRtcpFlags_.fetch_and(mask);
    }
}

void TlcMedium::updateLocalRtcpFlags(int mask, bool set) {
    if (set) {
        localRtcpFlags_.fetch_or(mask);
    } else {
        localRtcpFlags_.fetch_and(mask);
    }
}

void TlcMedium::applyRtcpFeedbackToSession() {
    std::lock_guard<UniMutex> guard(mutex_);
    if (!session_) return;
    const int flags = getOutputRtcpFlags();
    session_->setReducedSize((flags & RtpSessionTypes::RTCP_RSIZE) != 0);
    // NACK needs both the output flag and the endpoint setting: with RTCP_FB_NACK set but rtcpNack
    // off in the configuration, it stays disabled.
    session_->setNackEnabled((flags & RtpSessionTypes::RTCP_FB_NACK) != 0 && nackEnabled_);
    // The session has no TLLEI switch of its own: TLLEI (TPLR) reports are
    // answered whenever they arrive, whatever the enable says.
}

int TlcMedium::sessionKind() const {
    // Gives 0 without a session. The callers compare with KIND_SOCKET before they use session_, so
    // 0 must never become the value of that kind.
    return session_ ? session_->getKind() : 0;
}

bool TlcMedium::switchContext(int context) {
    if (sessionKind() != RtpSession::KIND_SOCKET) return false;
    return session_->switchContext(context);
}

void TlcMedium::notifyReflectiveState() {
    // -1 is what the listener gets when there is no session or it is not a socket session.
    int state = -1;
    if (sessionKind() == RtpSession::KIND_SOCKET) {
        state = static_cast<RtpSessionDSocket*>(session_)->isReflectiveDifferent();
    }
    notifyListener([state](TlcMediumListener* listener) { listener->onReflectiveChanged(state); });
}

void TlcMedium::onCryptoSuiteChanged(int rxSuite, int txSuite, int kind) {
    if (getState() != VALID) return;
    const int oldRx = getRxCryptoSuite();
    const int oldTx = getTxCryptoSuite();
    const bool rxChanged = rxSuite != oldRx;
    const bool txChanged = txSuite != oldTx;
    if (!rxChanged && !txChanged) return;
    notifyListener([=](TlcMediumListener* listener) {
        // One report covers both directions if they change to the same suite. If both change but
        // to different suites, the listener gets two calls, DIR_RX first and then DIR_TX.
        if (rxChanged && txChanged && rxSuite == txSuite) {
            listener->onCryptoSuiteChanged(rxSuite, kind, DIR_RXTX);
            return;
        }
        if (rxChanged) listener->onCryptoSuiteChanged(rxSuite, kind, DIR_RX);
        if (txChanged) listener->onCryptoSuiteChanged(txSuite, kind, DIR_TX);
    });
    // Stored after the listener was told, so a listener that calls getRxCryptoSuite or
    // getTxCryptoSuite during the callback still reads the old suites.
    rxCryptoSuite_.store(rxSuite);
    txCryptoSuite_.store(txSuite);
    keyExchangeKind_.store(kind);
}

// Narrows the security mask by policy: REQUIRED takes plain RTP out, DISABLED leaves nothing but
// plain RTP, and other policies keep the mask as it is. The result can be 0, for instance under
// REQUIRED when the mask holds only SECURITY_RTP.
int TlcMedium::getAllowedSecurityMask() const {
    const int mask = getSecurityMask();
    switch (getEncryptionPolicy()) {
        case POLICY_REQUIRED:
            return mask & ~SECURITY_RTP;
        case POLICY_DISABLED:
            return mask & SECURITY_RTP;
        default:
            return mask;
    }
}
