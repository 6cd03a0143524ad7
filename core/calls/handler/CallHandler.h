#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "base/thread/UniRWLock.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/call/TlcCallListener.h"
#include "calls/controls/CallControlsHost.h"
#include "calls/handler/CallDisconnectFilter.h"
#include "calls/handler/CallRecording.h"
#include "calls/handler/CallRemoteInfo.h"
#include "media/handler/MediumHandlerOwner.h"

class AIBC_Connections2;
class CallCore;
class CallControls;
class CallStatsMonitor;
class MeasureRepo;
class MeasureTarget;
class NetworkEvaluator;
class CapDescriptors;
class CapSet;
class H224Handler;
class MediumHandlerA;
class MediumHandlerH224;
class MediumHandlerH239;
class MediumHandlerV;
class RFC2833Handler;
class CallRecordingHost;
class RecordedCall;
class RecordedCallList;
class TlcMedium;
class CallLine;
class LogLine;
class MillisecondClock;
class UniLogger;

// The application's side of one call: its line creates one for every
// TlcCall it takes (the line's primary call, the new call of a local
// transfer or redirection, an incoming call that replaces the primary one).
// The handler is the call's listener: it turns the call's state changes into
// call events of its line for the core, keeps the call's remote-party record
// and calls-log entry, and answers the JSON side's and the application's
// requests about the call.
//
// Identity: every log line (category "CallTrace") begins with getTag() and
// ": "; traceId is the local date and time of construction followed by a
// three-digit process-wide number, and is also the call id of the calls-log
// entry.
//
// Lifecycle: the creation reference is the handler's own. At the call's
// idle event the handler stops listening, hands its entry to the calls log,
// tells the line to forget it, lets the call go and drops that reference;
// other holders (a getter's caller) keep it a while longer, but then find no
// call. The line's pointers to it are weak; whatever hands it out adds a
// reference.
//
// Media: for every medium call control creates (audio, people video,
// presentation, far-end camera data) the handler creates the media manager's
// medium handler and proposes what this side can receive on it; it is the
// handlers' MediumHandlerOwner. They live as long as the handler: released
// in its destructor, audio first, after the call has let the handler go.
//
// Threads and locks: the call's events run on the call's thread; commands and
// getters on any thread. callMutex_ guards only call_ (a getter adds a
// reference under it and uses the call outside it); remoteInfoLock_ guards
// remoteInfo_ (the state events write, readers read); transferMutex_ guards
// the transfer request's answer.
class CallHandler : public virtual ReferencedObject,
                    public TlcCallListener,
                    public MediumHandlerOwner,
                    private CallControlsHost {
public:
    // A transfer request the application leaves unanswered this long is
    // declined: the call's thread waits for the answer, and a request nobody
    // answers must not hold the call for good.
    static constexpr uint32_t TRANSFER_ANSWER_TIMEOUT_MS = 30000;
    // How often the waiting thread looks at the clock and the call.
    static constexpr int TRANSFER_WAIT_SLICE_MS = 20;

    // Only lines create handlers; the handler adds a reference to the call.
    CallHandler(TlcCall* call, CallLine* line);

    CallHandler(const CallHandler&) = delete;
    CallHandler& operator=(const CallHandler&) = delete;

    // ---- identity and plain accessors ----
    // "CallHandler[<line>]", with "_T" (transfer or redirection), "_R"
    // (replacing) or "_?" and, once the call is gone, "_N" for a handler
    // that is not primary.
    UniStr getTag() const override;
    const UniStr& getTraceId() const { return traceId_; }
    int getLineIndex() const override;
    CallLine* getLine() const { return line_; }
    // With a new reference, or null after idle.
    UniRef<TlcCall> getTlcCall() const override;
    // The call's dialog id, empty without a call.
    UniStr getCallId() const;
    // Milliseconds since the first connection, 0 before.
    uint32_t getCallDuration() const;
    CallRemoteInfo getRemoteInfo() const;
    UniStr getRemoteProductId() const override;
    UniStr getRemoteVersionId() const override;
    // The called and the calling party of the call (empty without a call).
    UniStr getCalledId() const;
    UniStr getCallerId() const;
    // Each pointer given receives its value (-1 until network monitoring
    // sets the totals).
    void getCallBitrates(int* rxTotal, int* txTotal, int* third, int* fourth) const;
    bool isPrimary() const override { return isPrimary_.load(); }
    void setPrimary(bool primary);
    bool isConnected() const { return connected_.load(); }
    bool isLocalHold() const { return localHold_.load(); }
    bool isVrfoEnabled() const override { return vrfoEnabled_; }
    // The share of the video output given to the presentation, percent.
    int getH239VideoPercentage() const override { return h239VideoPercentage_.load(); }
    // The call's input bit-rate controller (with "EnableAutoInBwControl"),
    // or null; no reference added.
    AIBC_Connections2* getRateController() const override { return rateController_; }
    int getDisconnectMode() const { return disconnectMode_.load(); }
    // The conference service's call-leg id of the call (the core sets it
    // from its conference thread), empty until then.
    UniStr getServerCallLegId() const;
    void setServerCallLegId(const UniStrAbstract& id);
    // The calls-log entry (no reference added; lives as long as the
    // handler). Its fields are written under the handler's lock: read them
    // through the getters below while the call runs.
    LogLine* getCallLogEntry() const { return callLogEntry_; }
    int getCallLogType() const;
    UniStr getCallLogRemoteParty() const;

    // ---- commands (any thread) ----
    // Queues the answer; false without a call.
    bool answer(bool log);
    // kind 1: in a conference, 2: rejected, other: undefined reason. False
    // without a call.
    bool dropCall(int kind);
    // Always true.
    bool setHold(bool onHold);
    void setTransferAnswer(bool accept);
    bool isTransferRequestPending() const { return transferWaiters_.load() > 0; }
    // The dial string of the call (the endpoint handler for an outgoing call,
    // the line when a transfer completes).
    void setRemoteAlias(const UniStrAbstract& text);
    UniStr getRemoteAlias() const;
    // The in-call controls: DTMF, the far end's zones, far-end camera.
    CallControls& getControls() const { return *controls_; }
    // The ten limits of the call's request (the endpoint handler, from the
    // application's media values of an outgoing call; -1: no limit): receive
    // and send bit/s, the two codec masks, the two video-format masks, the
    // two presentation codec masks and the two presentation format masks.
    // The local capabilities built from then on keep within them.
    static constexpr int REQUESTED_MASK_COUNT = 10;
    void setRequestedCapabilityMasks(const int32_t* values);
    int32_t getRequestedCapabilityMask(int index) const;

    // ---- local recording (CallHandlerRecording.cpp; any thread) ----
    // Makes recordedCall the call's recording (stopping another one first),
    // fills and saves its metadata, asks both video media for key frames and
    // reports "started" to the core's CallRecordingHost. False without a call.
    bool startRecording(RecordedCall* recordedCall);
    // Ends the recording: end date, metadata saved, the recording added to
    // or updated in the recorded-calls list, the writers released (their
    // files closed), "stopped" reported. Nothing when none runs.
    void stopRecording();
    // With a reference, or empty.
    UniRef<RecordedCall> getRecordedCall();
    // The RTP session's counts of the stream's packets at the start and the
    // stop of the current or last recording: its dump file holds the
    // packets between them.
    CallRecording::StreamSpan getRecordingSpan(CallRecording::Stream stream);
    // The stream writers, each with a reference for the caller, or null.
    PacketQRVWriterV3* getRecordingWriterAudioIn();
    PacketQRVWriterV3* getRecordingWriterAudioOut();
    PacketQRVWriterV3* getRecordingWriterVideoIn();
    PacketQRVWriterV3* getRecordingWriterVideoOut();
    PacketQRVWriterV3* getRecordingWriterPresentationIn();
    PacketQRVWriterV3* getRecordingWriterPresentationOut();
    // Start date (when unset), name, parties and remote endpoint.
    void fillRecordedCallInfo(RecordedCall* recordedCall);

    // ---- the call's events (the call's thread) ----
    void onOffering(TlcCallStateMode mode) override;
    void onRingback(TlcCallStateMode mode) override;
    void onRinging(TlcCallStateMode mode) override;
    void onConnected(TlcCallStateMode mode) override;
    void onDialtone(TlcCallStateMode mode) override;
    void onDisconnected(TlcCallStateMode mode, const UniStr& verboseMsg) override;
    void onIdle(TlcCallStateMode mode) override;
    void onMediaSessionChangeCompleted() override;
    void onUserInput(const UniStr& text) override;
    void onRedirectRequested(const TlcAliasList& destinations) override;
    void onLocalTransferStatus(TlcCall* call, TlcCallTransferStatus status,
                               const UniStr& text) override;
    void onRemoteTransferStatus(TlcCallTransferStatus status, const UniStr& text) override;
    // The far end asks this side to call target: the core is told and the
    // call's thread waits for setTransferAnswer, at most
    // TRANSFER_ANSWER_TIMEOUT_MS of the core's clock; a disconnection or a
    // drop (on any thread) ends the wait declined. The answer.
    bool onTransferRequest(const UniStr& target, const UniStr& requester);

    // ---- the media (the call's thread) ----
    // Creates the medium's handler and proposes its input set.
    void onMediumCreated(TlcMedium* medium) override;
    // A proposal that waits is negotiated now.
    void onMediaSessionChangeDone() override;
    // Logged; without a proposal waiting, every medium handler proposes
    // again what was refused.
    void onNegotiableElementRejected(int mask, int retriableMask) override;
    void onPresentationTokenOwned(bool owned) override;
    // The far end's token request and the answer to ours: the in-call
    // controls answer them.
    void onPresentationTokenRequest(int symmetryBreaking) override;
    void onPresentationTokenResponse(bool granted) override;
    // The input capability set of the medium (the caller's reference), or
    // null for a medium type the handler does not know.
    CapSet* createCapSetIn(TlcMedium* medium) override;
    // Asks the far end for the presentation token.
    void requestPresentationToken();
    // The presentation medium handler chose an output capability, or could
    // not send the presentation.
    void onPresentationCapabilityChosen();
    void onPresentationFailed();
    // A proposal is waiting for the end of the media-session change.
    bool isNegotiationPending() const { return negotiationPending_.load(); }
    // The default "debug" configuration text of the medium handlers.
    static UniStr defaultMediumHandlerConfig();
    // A change of the configuration's "debug" text reaches the call's video
    // handlers: its "FEC" object (absent or unreadable: the default) goes to
    // the people and the presentation handler when they exist.
    void applyFecSettings(const UniStr& debugText);

    // ---- MediumHandlerOwner ----
    bool isCallConnected() const override { return connected_.load(); }
    bool isOnHold() const override { return localHold_.load(); }
    bool isPresentationTokenOwned() const override { return presentationTokenOwned_.load(); }
    bool isPrimaryCall() const override { return isPrimary_.load(); }
    int getInputMediaTypes() const override { return localCapabilityMasks_[0].load(); }
    int getOutputMediaTypes() const override { return localCapabilityMasks_[1].load(); }
    int64_t getCallDurationMs() const override { return getCallDuration(); }
    int getPresentationInputTypes() const override { return localCapabilityMasks_[4].load(); }
    int getPresentationOutputTypes() const override { return localCapabilityMasks_[5].load(); }
    int getPeopleVideoFormats() const override { return localCapabilityMasks_[2].load(); }
    int getPresentationVideoFormats() const override { return localCapabilityMasks_[6].load(); }
    bool isHighEndVideoEnabled() const override;
    int getCpuAdaptationDelayMs() const override { return CPU_ADAPTATION_DELAY_MS; }
    // The application never takes the encoders over here.
    bool isExclusiveEncoderControl() const override { return false; }
    CfgParams getCfgParams() const override;
    // The recording's writers of the medium handlers' streams (null while
    // the call is not recorded).
    PacketQRVWriterV3* getVideoInputRecorder(bool presentation) override;
    PacketQRVWriterV3* getVideoOutputRecorder(bool presentation) override;
    PacketQRVWriterV3* getInputRecorder() override { return getRecordingWriterAudioIn(); }
    PacketQRVWriterV3* getOutputRecorder() override { return getRecordingWriterAudioOut(); }
    // The in-call controls split the output between the video media.
    void distributeOutputBitrate() override;
    CapSet* getCapSetForUnrecognisedInput(int mediumType) override;
    void endPresentationAsFailed() override { onPresentationFailed(); }
    void setPresentationSwitch() override { onPresentationCapabilityChosen(); }
    void setCapabilitiesPending() override { negotiationPending_.store(true); }
    MediumHandler* getMediumHandlerA() override;
    MediumHandler* getMediumHandlerV() override;
    MediumHandler* getMediumHandlerH239() override;
    MediumHandler* getMediumHandlerH224() override;
    void postCallEvent(int lineIndex, int event, int detail) override;
    void notifyMediaEncryption(int lineIndex, int mediumType, int directions, int suite,
                               int detail) override;
    void notifyRemoteVideoSize(int lineIndex, bool presentation, int width, int height) override;
    void notifyConferenceMetadata(int lineIndex, bool presentation, const UniStr& text) override;

    // ---- statistics (CallHandlerStats.cpp) ----
    // Once a second on the call's thread: the call's bit-rate totals and
    // encryption flags, each medium handler's FEC decision, a sample for
    // every statistics monitor, the network judgement (call events 39 and
    // 40) and the per-second measures. Media the call lacks are skipped.
    void onNetworkQuality() override;
    // The statistics overlay of the call (true: created through the
    // registered display factory, when there is one and the call goes on;
    // false: released).
    void startGuiStatistics(bool on);
    // The interface's statistics window of the line (true: fed from a new
    // monitor with the listener the core registered for the line).
    void startListenerStatistics(bool on) override;
    // Each with a new reference, or null.
    UniRef<CallStatsMonitor> getGuiStatsMonitor() const;
    UniRef<CallStatsMonitor> getListenerStatsMonitor() const;
    UniRef<MeasureTarget> getStatisticsTarget() const;
    // The network judgement's assessment bits (NetworkEvaluator) and its
    // evaluations so far.
    int getNetworkStateMask() const;
    int getNetworkEvaluations() const { return networkEvaluations_.load(); }
    // Medium 0..3 (audio, video, presentation, data) travels encrypted; all
    // the call's media do.
    bool isMediumEncrypted(int medium) const;
    bool isAllMediaEncrypted() const { return allMediaEncrypted_.load(); }

    // How long after its start a call ignores the processor load.
    static constexpr int CPU_ADAPTATION_DELAY_MS = 5000;

    // CALLSTATEMODE (as an int) to CALL_EVENT_DETAIL.
    static int toDisconnectDetail(int mode);

    // Handlers alive in the process (constructed and not yet destroyed).
    static int liveCount() { return liveHandlers_.load(); }
    // Medium handlers the call handlers created and have not released yet.
    static int liveMediumHandlers() { return liveMediumHandlers_.load(); }

protected:
    ~CallHandler() override;

private:
    uint32_t nowMs() const;
    int lineIndex() const override;
    CallCore* core() const override { return core_; }
    // ---- what the in-call controls ask (CallControlsHost) ----
    UniLogger* getControlsLogger() const override { return logger_; }
    RFC2833Handler* getRfc2833Handler() const override { return rfc2833Handler_; }
    int localCapabilityMask(int index) const override {
        return localCapabilityMasks_[index].load();
    }
    void setPresentationTokenOwned(bool owned) override { presentationTokenOwned_.store(owned); }
    void setH239VideoPercentage(int percent) override { h239VideoPercentage_.store(percent); }
    void report(int event, int detail, const UniStr& text = UniStr());
    void refreshRemoteInfo();
    void logRemoteIdentity();
    // The remote identity as the calls log keeps it; becomes the entry's
    // remote party.
    UniStr logRemoteAddress();
    // Wakes a waiting transfer request with a refusal.
    void declineWaitingTransfer();
    int protocolKind() const override;
    // A missed call's entry becomes an incoming one.
    void markLogAnswered();
    void setLogRemoteParty(const UniStrAbstract& text);
    bool isTransferCall(const TlcCall* call) const;
    bool isReplacingCall(const TlcCall* call) const;
    // The medium handler of a type, with a reference for the caller, or null.
    MediumHandler* mediumHandler(int type) override;
    // The call's local capability descriptors now (the caller's reference),
    // or null without a call; updates localCapabilityMasks_.
    CapDescriptors* buildCapDescriptors(TlcCall* call);
    // The people video and presentation handlers that receive ask for a
    // fast update (the call came off hold).
    void requestVideoFastUpdates();
    // The presentation handler reports the end of the streams it had
    // reported running (the call is over).
    void endPresentationStreams();
    // The proposal waiting is negotiated, the presentation's marks reported
    // and cleared (the end of a media-session change).
    void completeMediaSessionChange(TlcCall* call);
    // The call is held by this side or by the far end (the audio only
    // receives, or neither way).
    bool isHeldEitherWay(TlcCall* call);
    // The proposal waiting is negotiated, unless the call is held.
    void negotiateWaitingProposal(TlcCall* call);
    void releaseMediumHandlers();
    // The per-call statistics file at the connection (with its ".info"
    // lines), and its end at idle (end lines, ".done").
    void startStatistics();
    void finishStatistics();
    // Whether the call may evaluate its network now.
    bool canEvaluateNetwork(TlcCall* call, const TlcMedium* const media[4]) const;

    static std::atomic<int> liveHandlers_;
    static std::atomic<int> liveMediumHandlers_;
    static std::atomic<int> endedCalls_;

    MillisecondClock* clock_;
    void logRecordingState();
    // The stop in two halves: the recording taken out (end date, metadata
    // saved, writers released) under the recording's lock, then, without
    // it, the list updated, the stop logged and reported.
    UniRef<RecordedCall> takeRecording();
    // Each medium's two streams opened (or closed) while its packets are
    // held, so that the span's counts fit the dump files exactly.
    void openRecordedStreams(const RecordedCall* recordedCall);
    void closeRecordedStreams(const RecordedCall* recordedCall);
    void finishRecording(const UniRef<RecordedCall>& stopped, RecordedCallList* list,
                         CallRecordingHost* host);

    CallRecording recording_;

    mutable UniMutex callMutex_;
    UniRef<TlcCall> call_;  // under callMutex_
    CallLine* const line_;
    UniLogger* const logger_;
    CallCore* const core_;
    TlcEndpoint* endpoint_;  // not counted; may be null
    UniRef<CallDisconnectFilter> disconnectFilter_;
    const bool incoming_;
    // Call control lets go of the replaced call when the replacing call
    // connects; the handler remembers what its call was made for.
    const bool hadParent_;
    const bool replacing_;
    UniStr traceId_;
    std::atomic<bool> isPrimary_{false};
    std::atomic<bool> remoteAliasLogged_{false};
    mutable std::mutex aliasMutex_;
    UniStr remoteAlias_;      // under aliasMutex_
    UniStr serverCallLegId_;  // under aliasMutex_
    std::atomic<uint32_t> startTime_{0};
    std::atomic<bool> connected_{false};
    std::atomic<bool> localHold_{false};
    bool vrfoEnabled_ = false;
    std::atomic<int> h239VideoPercentage_{0};
    AIBC_Connections2* rateController_ = nullptr;  // counted; fixed at construction
    std::atomic<int> disconnectMode_{static_cast<int>(TlcCallStateMode::DISCONNECTED_UNKNOWN)};
    bool remoteHoldReported_ = false;  // call thread
    // The entry has no lock of its own; the call's thread, the JSON workers
    // (a drop) and the endpoint handler (the dial string) all write it.
    mutable std::mutex logEntryMutex_;
    LogLine* callLogEntry_ = nullptr;  // counted; its fields under logEntryMutex_
    // The transfer request's answer.
    std::mutex transferMutex_;
    std::condition_variable transferSignal_;
    bool transferAnswer_ = false;    // under transferMutex_
    bool transferAnswered_ = false;  // under transferMutex_
    std::atomic<int> transferWaiters_{0};
    mutable UniRWLock remoteInfoLock_;
    CallRemoteInfo remoteInfo_;           // under remoteInfoLock_
    int bitrates_[4] = {-1, -1, -1, -1};  // under statsMutex_
    // The statistics monitors, the file's target and the totals; recursive,
    // as the overlay's switch takes it again.
    mutable UniMutex statsMutex_;
    UniRef<CallStatsMonitor> guiStatsMonitor_;       // under statsMutex_
    UniRef<CallStatsMonitor> listenerStatsMonitor_;  // under statsMutex_
    UniRef<MeasureTarget> statisticsTarget_;         // under statsMutex_
    MeasureRepo* measureRepo_;
    // The call's thread alone evaluates.
    std::unique_ptr<NetworkEvaluator> networkEvaluator_;
    std::atomic<int> networkStateMask_{0};
    std::atomic<int> networkEvaluations_{0};
    std::atomic<bool> mediaEncrypted_[4] = {};
    std::atomic<bool> allMediaEncrypted_{false};
    static std::atomic<bool> noDisplayFactoryLogged_;
    // The medium handlers (counted), set once each on the call's thread.
    mutable std::mutex mediaMutex_;
    MediumHandlerA* mediumHandlerA_ = nullptr;        // under mediaMutex_
    MediumHandlerV* mediumHandlerV_ = nullptr;        // under mediaMutex_
    MediumHandlerH239* mediumHandlerH239_ = nullptr;  // under mediaMutex_
    MediumHandlerH224* mediumHandlerH224_ = nullptr;  // under mediaMutex_
    RFC2833Handler* rfc2833Handler_ = nullptr;        // counted
    H224Handler* h224Handler_ = nullptr;              // counted
    std::atomic<bool> negotiationPending_{false};
    std::atomic<bool> presentationTokenOwned_{false};
    // The switched and the failed mark of the presentation.
    std::atomic<bool> presentationSwitched_{false};
    std::atomic<bool> presentationFailed_{false};
    // Of the last descriptors: codec classes receive and send, video formats
    // receive and send, the presentation's receive and send classes, its
    // receive formats and its second format word.
    std::atomic<int> localCapabilityMasks_[8] = {};
    // The listener of rfc2833Handler_, h224Handler_ and the call's zones.
    std::unique_ptr<CallControls> controls_;
    // The call request's limits (setRequestedCapabilityMasks).
    std::atomic<int32_t> requestedCapabilityMasks_[REQUESTED_MASK_COUNT] = {-1, -1, -1, -1, -1,
                                                                            -1, -1, -1, -1, -1};
};
