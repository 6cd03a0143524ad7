#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/event/EvEventListener.h"
#include "base/object/ReferencedObject.h"
#include "base/object/Runnable.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "base/thread/UniSyncEvent.h"
#include "base/thread/UniThreadAbstract.h"
#include "callcontrol/call/TlcCallListener.h"
#include "callcontrol/call/TlcCallTypes.h"
#include "callcontrol/config/TlcAlias.h"
#include "callcontrol/config/TlcEpConfig.h"
#include "callcontrol/mediacontrol/H239Carrier.h"
#include "callcontrol/medium/TlcMediumOwner.h"
#include "callcontrol/method/MethodQueue.h"
#include "capability/TlcCallNegotiableState.h"
#include "rtp/ratecontrol/AIBC_Listener.h"

class AIBC_Abstract;
class Capability;
class CapDescriptors;
class EvEvent;
class H239Handler;
class H239Message;
class MillisecondClock;
class Negotiator;
class RtpSession;
class TlcCallHost;
class TlcEndpoint;
class TlcInChannel;
class TlcMedium;
class TlcOutChannel;
class TlcRegClient;
class UniBody;
class UniLogger;
class UniThread;
class UniTimer;
class ZIVOHandler;

// One call of an endpoint, independent of the signalling protocol.
//
// Every command on the call, its media and its channels is packed into a
// method context and queued; the call's own thread ("TlcCall" + getName())
// executes them one at a time, strictly in posting order. Public commands
// therefore return at once and take effect later on the call thread; what
// happens is reported to one TlcCallListener.
//
// The protocol part (SIP, playback, the tests' protocol) derives from it and
// supplies the signalling operations (the pure virtuals), the media factory
// and the execution of its own method ids (executeMethod).
//
// States: none -> DIALTONE/OFFERING -> ... -> CONNECTED -> DISCONNECTED ->
// IDLE (final). setState() is the one state machine; the accepted transitions
// and the listener's notification order are described there.
//
// Threads and locks:
// - callMutex_ (recursive) guards the state, the media pointers, the remote
//   registration, the transfer data and the negotiation records. The listener
//   is never called with it held (nor with any other lock of the call): a
//   state change, a negotiation result or a transfer report is decided under
//   the mutex and delivered after it is released, on the same thread, so the
//   listener may call back into this call or wait for threads that lock it.
// - state_ and the flags that other threads read (timers, posters, the media)
//   are atomics; they are written under callMutex_.
// - rateControlMutex_ guards the rate controller pointer only.
// - Timers fire on the timer thread; onTimer() only queues commands.
// - Time (monitor interval, open-negotiation give-up) is read through the
//   MillisecondClock given at construction (null: the monotonic clock).
//
// Lifecycle: the endpoint creates the call (one reference), marks it incoming
// or sets its parent call, creates its media, sets the listener and calls
// start(). When the thread's loop ends (after IDLE) the call asks the endpoint
// to dispose of it; the last release runs the destructor, which executes the
// contexts still queued without reaching the protocol.
class TlcCall : public Runnable,
                public virtual ReferencedObject,
                public EvEventListener,
                public AIBC_Listener,
                public H239Carrier,
                public TlcMediumOwner {
public:
    static constexpr const char* LOGGER_CATEGORY = "libquenbittlc.TlcCall";
    static constexpr int THREAD_PRIORITY = 3;
    static constexpr int THREAD_STACK_KB = 512;
    static constexpr int SEND_CAPABILITY_TIMER_MS = 300;
    static constexpr int MONITOR_TIMER_MS = 1000;
    // A monitor run that comes sooner than this after the previous one is skipped.
    static constexpr uint32_t MONITOR_MIN_INTERVAL_MS = 500;
    // waitForIdleChannels: at most this many waits of WAIT_IDLE_CHANNELS_STEP_MS.
    static constexpr int WAIT_IDLE_CHANNELS_STEPS = 50;
    static constexpr int WAIT_IDLE_CHANNELS_STEP_MS = 100;
    // A negotiation whose elements stay unanswered this long is ended (its
    // open elements reported rejected and retriable), so that the negotiations
    // queued behind it run: 64 x T1, the longest a SIP request waits for an
    // answer.
    static constexpr uint32_t NEGOTIATION_GIVE_UP_MS = 32000;
    static constexpr int MEDIUM_COUNT = 4;
    static constexpr int EXTENDED_CAPABILITY_COUNT = 16;
    // H.239 parameter values carried by sendPresentationTokenAck/Reject.
    static constexpr int TOKEN_ACK = 126;
    static constexpr int TOKEN_REJECT = 127;

    // maxOutputBps / maxInputBps lower the endpoint's configured call rates
    // when they are at least 0 and below them. clock: null means monotonic.
    TlcCall(TlcCallHost* endpoint, int maxOutputBps, int maxInputBps,
            MillisecondClock* clock = nullptr);
    ~TlcCall() override;

    TlcCall(const TlcCall&) = delete;
    TlcCall& operator=(const TlcCall&) = delete;

    // ---- Runnable: the call thread -------------------------------------------
    void run() override;
    // Also wakes the thread so that it sees the request.
    void setStopRequested(bool requested) override;

    // ---- Protocol operations (the pure ones have no useful base behaviour) ----
    virtual UniStr getDialogId() const = 0;
    virtual UniStr getLocalUri() const = 0;
    virtual UniStr getRemoteUri() const = 0;
    virtual UniStr getRemoteContactAddress() const { return UniStr(); }
    virtual int getRemoteContactPort() const { return -1; }
    // The remote product text.
    virtual UniStr getRemoteUserAgent() const { return UniStr(); }
    virtual UniStr getLocalSignalingAddress() const { return UniStr(); }
    virtual int getLocalSignalingPort() const { return -1; }
    virtual UniStr getCertificateUri() const { return UniStr(); }
    virtual UniStr getSignalingTransport() const { return UniStr(); }
    virtual Negotiator* createNegotiator(int totalInputBandwidth, int totalOutputBandwidth,
                                         int capClassesRx, int capClassesTx, int negFlags,
                                         int videoFormatsRx, int videoFormatsTx) = 0;

    // Queues TlcCall_negotiateProposed (the negotiation runs on the call thread).
    virtual void negotiateProposed();
    // The rate controller's decision for the video and presentation media:
    // negative asks the far end again for the medium's computed maximum input,
    // positive for that bit rate, 0 changes nothing.
    virtual void onBitrateDecision(int videoBps, int presentationBps);
    // The state machine. Normally on the call thread (a change made elsewhere
    // is logged at ERROR and carried out). A protocol that overrides it runs
    // this one first.
    virtual void setState(TlcCallState state, TlcCallStateMode mode, const UniStr& text);
    // Asked by the endpoint when it starts the call: true makes it call
    // onMediaSessionChangeDone() before start().
    virtual bool notifiesMediaBeforeStart() const { return true; }
    // H239Carrier: the handler set or cleared ownership (call thread).
    void onPresentationTokenStatusChanged(bool owned) override;

    // Protocol: what the queued commands end in on the call thread (named
    // do... beside the queued command of the same name).
    virtual void doAnswer(const UniStr& text, const TlcAliasList* localAliases) = 0;
    virtual void doDrop() = 0;  // reads getDropReason()
    virtual void doRedirect(const UniStr& destination) = 0;
    virtual void doTransfer(const UniStr& destination, TlcCall* targetCall) = 0;
    virtual void doRing() = 0;
    virtual void sendCapabilities() = 0;
    virtual void doSendZIVORequest(const UniStr& text) = 0;
    virtual void doSendUserInput(const UniStr& text) = 0;
    virtual bool isMessageAllowedByPeer() const = 0;
    virtual void startDirectMediaPathProcedure(MethodContext& context) = 0;

    // Protocol hook: reports a local transfer status to the transferor
    // (runs before the call's own handling, without the call's mutex).
    virtual void setLocalTransferStatus(TlcCall* call, TlcCallTransferStatus status,
                                        const UniStr& text);
    // The far end's transfer progress.
    virtual void onRemoteTransferStatusChanged(TlcCallTransferStatus status, const UniStr& text);
    // Protocol hooks with empty bases.
    virtual void onMonitorTick() {}
    virtual void onLocalAliasListChanged() {}
    virtual void onRemoteAliasListChanged() {}
    virtual void doSetRemoteOnHold(bool /*on*/) {}
    // A negotiation started; `wishes` describes what it carries (the call's
    // and the media's open elements). Call thread, no lock held.
    virtual void onNegotiationStarted(const UniStr& /*wishes*/) {}
    virtual void sendKeepAliveSignaling() {}
    virtual bool protocolFlagQuery(bool /*flag*/) { return false; }

    // H.239 on the signalling.
    virtual bool usesTokenMessages() const { return true; }
    virtual bool isH239Supported() const { return false; }
    virtual bool sendH239MessageOnSignalling(const H239Message& /*message*/) { return false; }
    // Whether the protocol can carry the policy (the base cannot change it).
    virtual bool canChangeMediaEncryptionPolicy(TlcMediaEncryptionPolicy /*policy*/) {
        return false;
    }

    // Protocol: the medium of a type (0 AUDIO, 1 VIDEO, 2 VIDEO_H239, 3 H224);
    // one reference for the caller, or null.
    virtual TlcMedium* createMedium(int type) = 0;
    // Protocol: executes the ids the call does not handle itself. Must not
    // free the context.
    virtual void executeMethod(MethodContext& context) = 0;
    // Protocol: sends what a negotiation changed (the last step of a negotiation).
    virtual void checkSDPChange() = 0;
    // Protocol: true while an offer this side sent still waits for its
    // answer. A negotiation does not start meanwhile (it is queued, as behind
    // a running one): the answer settles the media's open elements, and it
    // must not settle elements that its offer never carried.
    virtual bool isOfferAwaitingAnswer() const { return false; }
    virtual bool requestRoundTripDelay(int /*value*/) { return false; }

    // "SIP", "EMU" or "?" (the endpoint's protocol label), "_" and this call's
    // address; every log line of the call starts with it.
    UniStr getName() const override;

    // EvEventListener: the three timers.
    void onEvent(EvEvent* event) override;
    // Nothing when the call is not alive; the keep-alive timer queues
    // TlcCall_SendKeepAliveSignaling, the capability timer
    // TlcCall_SendCapabiities, the monitor timer TlcCall_monitorTimer.
    virtual void onTimer(EvEvent* event);

    // AIBC_Listener.
    void onBitrateChange(const AIBC_Output& output) override;

    // ---- Wiring -------------------------------------------------------------
    // Not counted; cleared when the call reaches IDLE.
    void setListener(TlcCallListener* listener) { listener_.store(listener); }
    TlcCallListener* getListener() const { return listener_.load(); }
    // A replaced controller is kept (unlistened) until the call is destroyed,
    // because the media on the RTP threads may still be feeding it.
    void setRateControl(AIBC_Abstract* controller);
    void setRemoteEndpoint(TlcRegClient* registration);
    UniRef<TlcRegClient> getRemoteEndpoint() const;
    void setParentCall(TlcCall* call);
    UniRef<TlcCall> getParentCall() const;
    bool hasParentCall() const;
    void setReplacedCall(TlcCall* call);
    UniRef<TlcCall> getReplacedCall() const;
    bool hasReplacedCall() const;
    bool isRedirecting() const { return redirecting_.load(); }
    void setIncoming(bool incoming) { incoming_.store(incoming); }
    bool isIncoming() const { return incoming_.load(); }
    // The endpoint marks a call its listener refused before dropping it.
    void setRefusedLocally(bool refused) { refusedLocally_.store(refused); }
    bool isRefusedLocally() const { return refusedLocally_.load(); }

    // Null once detached.
    TlcEndpoint* getEndpoint() const;
    // After it returns the call never touches its endpoint again (it waits
    // for a use in progress): starting then fails (IDLE, UNREACHABLE), the
    // disposal and the endpoint's list are left alone and media get no RTP
    // session. For an endpoint that gives up waiting for its calls.
    void detachEndpoint();
    MillisecondClock* getClock() const override { return clock_; }
    UniLogger* getLogger() const { return logger_; }

    // Media by type with a reference added, or null.
    TlcMedium* getMedium(int type) const;
    TlcMedium* getMediumAudio() const { return getMedium(0); }
    TlcMedium* getMediumVideo() const { return getMedium(1); }
    TlcMedium* getMediumVideoH239() const { return getMedium(2); }
    TlcMedium* getMediumH224() const { return getMedium(3); }
    // A medium's channels with a reference added, or null.
    TlcInChannel* getInputChannel(int type) const;
    TlcOutChannel* getOutputChannel(int type) const;
    // Forwarded to the medium of the type; false without one.
    bool createChannelIn(int type, const Capability* capability);
    bool openOutputChannel(int type, const Capability* capability);
    UniRef<ZIVOHandler> getZIVOHandler() const;
    H239Handler* getH239Handler() const;  // reference added

    // Bit/s, -1 for none (see the algorithm in the source).
    int getMaxInputBitrate() const override;
    int getMaxOutputBitrate() const override;
    // TlcMediumOwner: the endpoint's configuration and RTP sessions.
    const TlcEpConfig* getEndpointConfig() const override;
    RtpSession* openRtpSession(const char* logId) override;
    // Not counted; lives as long as the call holds it.
    AIBC_Abstract* getRateControl() const override;
    void setMaxInputBitrate(int bps);
    void setMaxOutputBitrate(int bps);
    // Written by the offer/answer processing.
    void setNegotiatedMaxInput(int bps) { negotiatedMaxInput_.store(bps); }
    void setNegotiatedMaxOutput(int bps) { negotiatedMaxOutput_.store(bps); }
    int getMaxCallInput() const { return maxCallInput_.load(); }
    int getMaxCallOutput() const { return maxCallOutput_.load(); }
    // The call handler rewrites the call's rates.
    void setMaxCallInput(int bps) { maxCallInput_.store(bps); }
    void setMaxCallOutput(int bps) { maxCallOutput_.store(bps); }
    void setExtendedCapability(int index, double code);
    // A new descriptor set: the extended codes, then one descriptor with each
    // medium's output set in medium order. The caller owns it.
    CapDescriptors* buildCapDescriptors() const;

    // ---- Queued commands (return at once) -----------------------------------
    // Outgoing calls are dialled on the call thread; for both directions the
    // thread is named and started here.
    void start(const UniStr& calledId, const UniStr& displayCaller, const UniStr& displayCalled,
               const UniStr& userUser);
    // An empty text or a null alias list means none.
    void answer(const UniStr& text = UniStr(), const TlcAliasList* localAliases = nullptr);
    void drop(TlcDropReason reason, const UniStr& text = UniStr());
    void dropByEndpoint(TlcDropReason reason, const UniStr& text = UniStr());
    void redirect(const UniStr& destination);
    // targetCall (may be null) gets a reference held by the command.
    void transfer(const UniStr& destination, TlcCall* targetCall);
    void postCreateMedium(int type);
    // False (and an ERROR line) for ms not above 0.
    bool setSignalingKeepaliveIntervalMs(int ms);
    void sendZIVORequest(const UniStr& text);
    void sendPublish(const UniStr& destination, const UniStr& eventType, const UniBody& body);
    void sendUserInput(const UniStr& text);
    void ring();
    void setRemoteOnHold(bool on);
    void sendPresentationTokenAck();
    void sendPresentationTokenReject();
    void sendRemotePresentationTokenOwnershipMessage();
    void proposeNegotiableState(const TlcCallNegotiableState& state);
    void checkNegotiationCompleteForAllMedia(int accepted, int rejected, int retriable);
    // setState() at once on the call thread; from another thread queued
    // (TlcCall_HandleStateChanged) unless the call thread never started, in
    // which case the change is made at once.
    void handleStateChanged(TlcCallState state, TlcCallStateMode mode, const UniStr& text);

    // Appends a context to the queue (any thread); the call thread executes
    // and frees it. Null is ignored.
    void postCommand(MethodContext* context) override;

    // ---- Direct operations (caller's thread) ---------------------------------
    void createAllMedia();
    void process_createMedium(int type);
    void setLocalAliasList(const TlcAliasList& list);
    void setRemoteAliasList(const TlcAliasList& list);
    TlcAliasList getLocalAliasList() const;
    TlcAliasList getRemoteAliasList() const;
    void setLocalDisplayName(const UniStr& name);
    void setRemoteDisplayName(const UniStr& name);
    UniStr getLocalDisplayName() const;
    UniStr getRemoteDisplayName() const;
    void onIncomingCallInfo(const UniStr& display, const UniStr& userToUser);
    void notifyUserInput(const UniStr& text);
    void notifyRedirectRequested(const TlcAliasList& aliases);
    void onLocalTransferStatusChanged(TlcCall* call, TlcCallTransferStatus status,
                                      const UniStr& text);
    void setProtocolFlag(bool flag);
    void closeAllChannels();
    void waitForIdleChannels();
    // Channels count themselves from creation until they go STATEIDLE.
    void onChannelCreated() override { nonIdleChannels_.fetch_add(1); }
    void onChannelIdle() override { nonIdleChannels_.fetch_sub(1); }
    int getNonIdleChannelCount() const { return nonIdleChannels_.load(); }
    // Waits until the call reached IDLE (without limit); true at once after it.
    void waitUntilIdle();
    // Asks the thread to stop without waiting.
    void stopThread();

    // ---- Negotiation and media-session changes (call thread) -----------------
    void checkNegotiationCompleteForAllMediaNow(int accepted, int rejected, int retriable);
    // Ends call-level elements (bits of tlc_call_element); when nothing is left
    // open anywhere the listener learns the accumulated masks, and a queued
    // negotiation starts.
    void completeNegotiableElements(int accepted, int rejected, int retriable) override;
    void MediaSessionChangeStarted();
    void MediaSessionChangeCompleted();
    void mediaSessionChangeStarted() override { MediaSessionChangeStarted(); }
    void mediaSessionChangeCompleted() override { MediaSessionChangeCompleted(); }
    void onMediaSessionChangeDone();
    bool setMediaEncryptionPolicy(TlcMediaEncryptionPolicy policy);
    // 0 DISABLED, 1 ENABLED, 2 REQUIRED.
    int getMediaEncryptionPolicy() const override {
        return static_cast<int>(mediaEncryptionPolicy_.load());
    }
    int getMediaSessionChangeNesting() const { return mediaSessionChangeNesting_.load(); }
    // H239Carrier.
    bool sendH239Message(const H239Message& message) override;
    bool notifyPresentationTokenRequest(int symmetryBreaking) override;
    void notifyPresentationTokenResponse(bool accepted) override;
    void notifyPresentationTokenRelease() override;
    void notifyPresentationTokenIndicateOwner() override;
    void onH239MessageReceived(const H239Message& message);
    bool isPresentationTokenOwned() const;
    // Copies of the negotiation records (any thread).
    TlcCallNegotiableState getProposedState() const;
    TlcCallNegotiableState getNegotiatingState() const;
    bool isNegotiationQueued() const;
    int getAcceptedMask() const;
    int getRejectedMask() const;
    int getRetriableMask() const;

    // ---- State ----------------------------------------------------------------
    TlcCallState getState() const { return state_.load(); }
    TlcCallStateMode getStateMode() const { return stateMode_.load(); }
    // Neither DISCONNECTED nor IDLE.
    bool isAlive() const;
    TlcCallTransferStatus getLocalTransferStatus() const { return localTransferStatus_.load(); }
    TlcCallTransferStatus getRemoteTransferStatus() const { return remoteTransferStatus_.load(); }
    TlcDropReason getDropReason() const { return dropReason_.load(); }
    bool isDropReceived() const { return dropReceived_.load(); }
    // The signalling ended the call: a drop queued later is not carried out.
    void markDropReceived() { dropReceived_.store(true); }
    bool isRemoteOnHold() const { return remoteOnHold_.load(); }
    bool isCallThread() const override;
    UniThreadId getCallThreadId() const;

protected:
    // For protocols: the capability timer is started by the protocol; tests
    // fire timers by hand.
    UniTimer* getKeepAliveTimer() const { return keepAliveTimer_.load(); }
    UniTimer* getSendCapabilityTimer() const { return sendCapabilityTimer_; }
    UniTimer* getMonitorTimer() const { return monitorTimer_; }
    UniMutex& callMutex() const { return callMutex_; }
    // When no negotiation element is open, the proposal becomes the running
    // negotiation and is cleared (an SDP answer then carries it); true when
    // it did. Call thread.
    bool adoptProposalIfIdle();
    // Starts the negotiation that waited (and clears the queued flag), if
    // one did.
    void runQueuedNegotiation();
    uint32_t nowMs() const;
    // A protocol's destructor calls this first: it stops the timers, stops
    // the call thread and waits for it, and releases the H.239 handler, so
    // that nothing runs the protocol's operations while the protocol part is
    // being destroyed. Safe to call more than once.
    void shutdownCall();
    // The last release stops the call thread while the object is still
    // whole: a thread still leaving a command must not meet a destructor
    // that has already begun.
    void beforeDestroy() override { shutdownCall(); }

private:
    // The media present when taken, each with a reference of its own (in
    // medium order), so that they are used without callMutex_ held.
    struct MediaSnapshot {
        UniRef<TlcMedium> media[MEDIUM_COUNT];
    };
    void executeContext(MethodContext* context);
    void dispatch(MethodContext& context);
    void executeStart(MethodContext& context);
    void executeDrop(MethodContext& context);
    void executeKeepAliveInterval(int ms);
    void executeRemoteHold(bool on);
    void executePublish(MethodContext& context);
    void runMonitor();
    void feedRateControl();
    void executeProposal(const TlcCallNegotiableState& state);
    void executeNegotiation();
    void giveUpOpenNegotiation(uint32_t nowMs);
    // Under callMutex_.
    bool negotiatingStateEmpty() const;
    // Without callMutex_ held (the media lock their own data).
    static bool allMediaNegotiableStatesEmpty(const MediaSnapshot& media);
    UniStr pendingNegotiationText(const TlcCallNegotiableState& negotiating,
                                  const MediaSnapshot& media) const;
    void postDrop(TlcDropReason reason, const UniStr& text);
    void postValue(int id, int value);
    MediaSnapshot snapshotMedia() const;
    void markIdle();
    void disposeFromThread();
    void stopTimers();
    void applyLocalTransferStatus(TlcCall* call, TlcCallTransferStatus status, const UniStr& text);

    mutable UniMutex endpointLinkMutex_;  // held while the endpoint is used
    TlcCallHost* endpoint_;               // not counted; null once detached
    MillisecondClock* const clock_;
    std::unique_ptr<TlcEpConfig> config_;  // copy taken at construction, or null
    UniStr name_;
    std::atomic<TlcCallListener*> listener_{nullptr};
    std::atomic<AIBC_Abstract*> rateControl_{nullptr};  // counted; written under rateControlMutex_
    std::vector<AIBC_Abstract*> retiredRateControls_;   // counted; under rateControlMutex_
    mutable UniMutex rateControlMutex_;
    UniLogger* logger_;
    mutable UniMutex callMutex_;
    UniRef<TlcRegClient> remoteEndpoint_;  // under callMutex_
    std::atomic<int> nonIdleChannels_{0};
    std::atomic<TlcCallState> state_{TlcCallState::NONE};
    std::atomic<TlcCallStateMode> stateMode_{TlcCallStateMode::NONE};
    std::atomic<TlcCallTransferStatus> localTransferStatus_{TlcCallTransferStatus::NOTRANSFER};
    std::atomic<TlcCallTransferStatus> remoteTransferStatus_{TlcCallTransferStatus::NOTRANSFER};
    std::atomic<uint32_t> startTimeMs_{0};
    uint32_t lastMonitorMs_ = 0;  // call thread
    std::atomic<TlcDropReason> dropReason_{static_cast<TlcDropReason>(-1)};
    std::atomic<UniTimer*> keepAliveTimer_{nullptr};  // owned; created once
    UniTimer* sendCapabilityTimer_ = nullptr;         // owned
    UniTimer* monitorTimer_ = nullptr;                // owned
    UniRef<TlcMedium> media_[MEDIUM_COUNT];           // under callMutex_
    std::atomic<int> maxInputLimit_{-1};
    std::atomic<int> maxOutputLimit_{-1};
    std::atomic<int> negotiatedMaxInput_{-1};
    std::atomic<int> negotiatedMaxOutput_{-1};
    std::atomic<int> maxCallOutput_{0};
    std::atomic<int> maxCallInput_{0};
    TlcAliasList localAliases_;                      // under callMutex_
    TlcAliasList remoteAliases_;                     // under callMutex_
    UniStr localDisplayName_;                        // under callMutex_
    UniStr remoteDisplayName_;                       // under callMutex_
    std::atomic<int> mediaSessionChangeNesting_{0};  // written on the call thread
    UniRef<TlcCall> parentCall_;                     // under callMutex_
    UniRef<TlcCall> replacedCall_;                   // under callMutex_
    std::atomic<bool> redirecting_{false};
    TlcCallNegotiableState proposedState_{-1, -1, -1};     // under callMutex_
    TlcCallNegotiableState negotiatingState_{-1, -1, -1};  // under callMutex_
    int acceptedMask_ = 0;                                 // under callMutex_
    int rejectedMask_ = 0;                                 // under callMutex_
    int retriableMask_ = 0;                                // under callMutex_
    bool negotiationQueued_ = false;                       // under callMutex_
    // A negotiation started and not yet reported complete, since when.
    bool negotiationOpen_ = false;     // under callMutex_
    uint32_t negotiationStartMs_ = 0;  // under callMutex_
    // The media are applying their proposals: completions wait until all are.
    bool applyingProposals_ = false;                               // under callMutex_
    bool completionDeferred_ = false;                              // under callMutex_
    double extendedCapabilities_[EXTENDED_CAPABILITY_COUNT] = {};  // under callMutex_
    std::atomic<H239Handler*> h239Handler_{nullptr};               // counted
    UniRef<ZIVOHandler> zivoHandler_;
    std::atomic<bool> incoming_{false};
    std::atomic<bool> refusedLocally_{false};
    std::atomic<bool> remoteOnHold_{false};
    std::atomic<bool> dropReceived_{false};
    std::atomic<bool> protocolFlagAnswer_{false};
    std::atomic<TlcMediaEncryptionPolicy> mediaEncryptionPolicy_{
        TlcMediaEncryptionPolicy::DISABLED};
    MethodQueue queue_;
    std::atomic<bool> stopRequested_{false};
    // Set once when the call reaches IDLE or is destroyed; waitUntilIdle waits for it.
    bool idle_ = false;  // under idleMutex_
    std::mutex idleMutex_;
    std::condition_variable idleCondition_;
    std::atomic<bool> destroying_{false};
    std::atomic<bool> threadStarted_{false};
    std::atomic<bool> shutDown_{false};
    // The thread that runs the destructor's drain counts as the call thread.
    std::atomic<UniThreadId> drainThread_{0};
    UniRef<UniThread> thread_;
};
