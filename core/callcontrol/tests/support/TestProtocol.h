#pragma once

// The tests' own small protocol over the real call-control bases: an endpoint
// without sockets or RTP, a call whose "signalling" is a trace of what it was
// asked to do, media and channels that record their protocol operations, and
// listeners that record what they hear. Time is the test's ManualClock; timers
// are fired by hand (fire*Timer), so nothing waits for real time except the
// threads' hand-over, which tests await with waitFor helpers.
//
// What the far end does is driven by the test: it reports states through
// TlcCall::handleStateChanged (queued to the call thread like a real protocol's
// reports), or through the knobs below (TestEndpoint::dialBehaviour).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/object/UniRef.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/call/TlcCallListener.h"
#include "callcontrol/endpoint/TlcEndpoint.h"
#include "callcontrol/endpoint/TlcEndpointListener.h"
#include "callcontrol/mediacontrol/H239Message.h"
#include "callcontrol/medium/TlcChannel.h"
#include "callcontrol/medium/TlcMedium.h"
#include "testsupport/ManualClock.h"

namespace test_protocol {

// A thread-safe list of event texts ("onDialtone(0)", "doDrop(26)", ...).
class Trace {
public:
    void add(const std::string& event);
    std::vector<std::string> events() const;
    // The events without those whose text starts with one of the prefixes.
    std::vector<std::string> eventsWithout(const std::vector<std::string>& prefixes) const;
    bool contains(const std::string& event) const;
    int count(const std::string& event) const;
    void clear();
    // Polls until the event is in the trace (true) or timeoutMs passed.
    bool waitFor(const std::string& event, int timeoutMs = 5000) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// Records every report of a call; "onIdle(<mode>)" is the last one a call makes.
class RecordingCallListener : public TlcCallListener {
public:
    Trace trace;

    void onDialtone(TlcCallStateMode mode) override;
    void onProceeding(TlcCallStateMode mode) override;
    void onRingback(TlcCallStateMode mode) override;
    void onRinging(TlcCallStateMode mode) override;
    void onConnected(TlcCallStateMode mode) override;
    void onDisconnected(TlcCallStateMode mode, const UniStr& text) override;
    void onIdle(TlcCallStateMode mode) override;
    void onOffering(TlcCallStateMode mode) override;
    void onWaitAddressAck(TlcCallStateMode mode) override;
    void onIncompleteAddress(TlcCallStateMode mode) override;
    void onMediumCreated(TlcMedium* medium) override;
    void onMediaSessionChangeDone() override;
    void onNegotiableElementRejected(int rejectedMask, int retriableMask) override;
    void onMediaSessionChangeStarted() override;
    void onMediaSessionChangeCompleted() override;
    void onPresentationTokenOwned(bool owned) override;
    void onUserInput(const UniStr& text) override;
    void onIncomingCallInfo(const UniStr& display, const UniStr& userToUser) override;
    void onRedirectRequested(const TlcAliasList& aliases) override;
    void onLocalTransferStatus(TlcCall* call, TlcCallTransferStatus status,
                               const UniStr& text) override;
    void onRemoteTransferStatus(TlcCallTransferStatus status, const UniStr& text) override;
    void onPresentationTokenRequest(int symmetryBreaking) override;
    void onPresentationTokenResponse(bool accepted) override;
    void onPresentationTokenRelease() override;
    void onPresentationTokenIndicateOwner() override;
    void onNetworkQuality() override;
};

// The application's endpoint handler: accepts (or refuses) new calls and
// attaches callListener to each accepted call.
class RecordingEndpointListener : public TlcEndpointListener {
public:
    Trace trace;
    std::atomic<bool> acceptCalls{true};
    // Attached to every accepted call; may be null.
    std::atomic<TlcCallListener*> callListener{nullptr};

    bool onNewCall(TlcCall* call, std::unique_ptr<TlcCallAppParams> callParams) override;
};

class TestEndpoint;

// A call of the test protocol. Its signalling operations record themselves
// in signalling; doDrop ends the call (DISCONNECTED, then IDLE, with the
// drop reason's mode) as a protocol does once the far end confirmed (a call
// that never left its first state has nothing to end: its start does), doAnswer
// connects, doRing rings. H.239 messages "sent" on the signalling are kept in
// sentH239.
class TestCall : public TlcCall {
public:
    TestCall(TestEndpoint* endpoint, MillisecondClock* clock, int maxOutputBps = -1,
             int maxInputBps = -1);
    ~TestCall() override;

    Trace signalling;

    // Knobs of the far end and the protocol.
    std::atomic<bool> h239Supported{true};
    std::atomic<bool> tokenMessages{true};
    std::atomic<bool> h239SendSucceeds{true};
    std::atomic<bool> policyChangeAllowed{false};

    std::vector<H239Message> sentH239() const;

    // Runs work on the call thread as a queued command (in posting order with
    // the call's others) and returns once it ran; false when it did not run
    // within timeoutMs (the call thread is stopped or busy).
    bool runOnCallThread(std::function<void()> work, int timeoutMs = 5000);
    // The same without waiting.
    void postToCallThread(std::function<void()> work);
    // The id of those commands: one that no dispatcher of call control knows,
    // so the call hands it to executeMethod.
    static constexpr int kRunOnCallThreadId = 1000;

    // Fire the call's timers now, as the timer thread would (a timer that is
    // not running does not fire).
    void fireMonitorTimer();
    void fireKeepAliveTimer();
    void fireSendCapabilityTimer();
    bool isMonitorTimerRunning() const;
    bool isKeepAliveTimerRunning() const;
    bool isSendCapabilityTimerRunning() const;
    void startSendCapabilityTimer();

    // Protocol operations.
    UniStr getDialogId() const override { return UniStr("test-dialog"); }
    UniStr getLocalUri() const override { return UniStr("test:local"); }
    UniStr getRemoteUri() const override { return UniStr("test:remote"); }
    Negotiator* createNegotiator(int, int, int, int, int, int, int) override { return nullptr; }
    void doAnswer(const UniStr& text, const TlcAliasList* localAliases) override;
    void doDrop() override;
    void doRedirect(const UniStr& destination) override;
    void doTransfer(const UniStr& destination, TlcCall* targetCall) override;
    void doRing() override;
    void sendCapabilities() override;
    void doSendZIVORequest(const UniStr& text) override;
    void doSendUserInput(const UniStr& text) override;
    bool isMessageAllowedByPeer() const override { return true; }
    void startDirectMediaPathProcedure(MethodContext& context) override;
    void setLocalTransferStatus(TlcCall* call, TlcCallTransferStatus status,
                                const UniStr& text) override;
    void onMonitorTick() override;
    void doSetRemoteOnHold(bool on) override;
    void sendKeepAliveSignaling() override;
    bool usesTokenMessages() const override { return tokenMessages.load(); }
    bool isH239Supported() const override { return h239Supported.load(); }
    bool sendH239MessageOnSignalling(const H239Message& message) override;
    bool canChangeMediaEncryptionPolicy(TlcMediaEncryptionPolicy policy) override;
    TlcMedium* createMedium(int type) override;
    void executeMethod(MethodContext& context) override;
    void checkSDPChange() override;

private:
    void fire(UniTimer* timer);

    mutable std::mutex h239Mutex_;
    std::vector<H239Message> sentH239_;
};

// An endpoint of the test protocol: no sockets, no RTP endpoint; calls are
// TestCalls. doStartCall answers startSucceeds.
class TestEndpoint : public TlcEndpoint {
public:
    explicit TestEndpoint(MillisecondClock* clock, int protocol = PROTOCOL_SIP);
    ~TestEndpoint() override;

    Trace signalling;
    std::atomic<bool> startSucceeds{true};
    std::atomic<bool> bindSucceeds{true};

    // init() with a configuration allowing maxCalls calls; 0 on success.
    int initForTest(int maxCalls, int keepAliveSeconds = 0);

    // Makes an outgoing call through makeCall (the caller's reference).
    TestCall* dial(const char* destination, TlcCall* parentCall = nullptr);

protected:
    bool doRegister(TlcRegClient*) override { return true; }
    bool doUnregister(TlcRegClient*) override { return true; }
    TlcRegClient* lookupRegClient(const UniStr&) override { return nullptr; }
    TlcCall* newCall(void* signalling, TlcCall* parentCall, TlcCall* replacedCall) override;
    bool bindIncomingCall(TlcCall* call, void* signalling) override;
    bool doStartCall(TlcCall* call, const UniStr& destination, const UniStr& callerDisplay,
                     const UniStr& calledDisplay, const UniStr& userUser) override;
    TlcSubscription* newSubscription(int, const UniStr&, const UniStr&, const UniStr&) override {
        return nullptr;
    }
    int protocolInit(void*, const TlcEpConfig&) override { return 0; }
    int protocolUninit() override { return 0; }
    RtpEndpoint* createRtpEndpoint() override { return nullptr; }
    void doChangeLocalPresenceStatus(TlcRegClient*, int, const UniStr&) override {}
    void doUnregisterFromGatekeeper(TlcRegClient*, int) override {}
    void doSendPresenceNotification(const UniStr&, const UniStr&, const UniStr&) override {}
    bool doSendPublish(const UniStr& destination, const UniStr& eventType, const UniBody& body,
                       TlcCall* call) override;
    void executeMethod(MethodContext& context) override;
};

class TestMedium;

// Channels of the test protocol: every protocol operation is recorded in the
// medium's trace ("IN handle_answer", "OUT handle_open", ...).
class TestInChannel : public TlcInChannel {
public:
    TestInChannel(TestMedium* medium, Capability* capability);
    void handle_close() override;
    void handle_answer() override;
    void handle_requestFastUpdate() override;
    void handle_requestFastUpdateGOB(int first, int count) override;
    void handle_requestFastUpdateMB(int a, int b, int c) override;
    void handle_requestChangeBitrate(int bps) override;

private:
    TestMedium* testMedium_;
};

class TestOutChannel : public TlcOutChannel {
public:
    TestOutChannel(TestMedium* medium, Capability* capability);
    void handle_close() override;
    bool handle_open() override;

private:
    TestMedium* testMedium_;
};

// A medium of the test protocol (no RTP session: the test endpoint has no
// RTP endpoint). Its negotiable-elements mask is what the test sets.
class TestMedium : public TlcMedium {
public:
    TestMedium(TlcMediumOwner* call, int type);

    Trace trace;
    std::atomic<int> negotiableMask{0};
    std::atomic<bool> openSucceeds{true};

    int getNegotiableElementsMask() const override { return negotiableMask.load(); }
    Capability* getSuggestedCapabilityOut() const override { return nullptr; }
    Capability* getCurrentRxCapability() const override { return nullptr; }
    void setSuggestedCapabilityOut(const Capability*) override {}
    int getSecurityMask() const override { return 3; }
    void onNegotiationApplied() override;

protected:
    ~TestMedium() override = default;
    TlcInChannel* createInChannel(const Capability* capability) override;
    TlcOutChannel* createOutChannel(const Capability* capability) override;
    bool requestFastUpdateImpl() override;
    int requestChangeBitrateImpl(int bps) override;
};

// Text of a mode for traces: its number.
std::string modeText(TlcCallStateMode mode);

// A call of the test protocol without an endpoint, started (its thread runs)
// with its four media and a recording listener. Incoming by default, so that
// no dial step runs. The destructor ends the call (drop, then wait for IDLE)
// and releases it, joining its thread.
class CallHarness {
public:
    explicit CallHarness(bool incoming = true, bool createMedia = true);
    ~CallHarness();

    CallHarness(const CallHarness&) = delete;
    CallHarness& operator=(const CallHarness&) = delete;

    // Queues a state change as the protocol would and waits until the call
    // thread made it.
    void reachState(TlcCallState state, TlcCallStateMode mode);
    // Waits until everything queued so far has run on the call thread.
    bool sync();
    TestMedium* medium(int type) const;

    ManualClock clock;
    RecordingCallListener listener;
    UniRef<TestCall> call;
};

}  // namespace test_protocol
