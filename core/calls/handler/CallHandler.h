#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "base/thread/UniRWLock.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/call/TlcCallListener.h"
#include "calls/handler/CallDisconnectFilter.h"
#include "calls/handler/CallRemoteInfo.h"

class AIBC_Connections2;
class CallCore;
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
// Threads and locks: the call's events run on the call's thread; commands and
// getters on any thread. callMutex_ guards only call_ (a getter adds a
// reference under it and uses the call outside it); remoteInfoLock_ guards
// remoteInfo_ (the state events write, readers read); transferMutex_ guards
// the transfer request's answer.
class CallHandler : public virtual ReferencedObject, public TlcCallListener {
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
    UniStr getTag() const;
    const UniStr& getTraceId() const { return traceId_; }
    int getLineIndex() const;
    CallLine* getLine() const { return line_; }
    // With a new reference, or null after idle.
    UniRef<TlcCall> getTlcCall() const;
    // The call's dialog id, empty without a call.
    UniStr getCallId() const;
    // Milliseconds since the first connection, 0 before.
    uint32_t getCallDuration() const;
    CallRemoteInfo getRemoteInfo() const;
    UniStr getRemoteProductId() const;
    UniStr getRemoteVersionId() const;
    // The called and the calling party of the call (empty without a call).
    UniStr getCalledId() const;
    UniStr getCallerId() const;
    // Each pointer given receives its value (-1 until network monitoring
    // sets the totals).
    void getCallBitrates(int* rxTotal, int* txTotal, int* third, int* fourth) const;
    bool isPrimary() const { return isPrimary_.load(); }
    void setPrimary(bool primary);
    bool isConnected() const { return connected_.load(); }
    bool isLocalHold() const { return localHold_.load(); }
    bool isVrfoEnabled() const { return vrfoEnabled_; }
    // The share of the video output given to the presentation, percent.
    int getH239VideoPercentage() const { return h239VideoPercentage_.load(); }
    // The call's input bit-rate controller (with "EnableAutoInBwControl"),
    // or null; no reference added.
    AIBC_Connections2* getRateController() const { return rateController_; }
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

    // CALLSTATEMODE (as an int) to CALL_EVENT_DETAIL.
    static int toDisconnectDetail(int mode);

    // Handlers alive in the process (constructed and not yet destroyed).
    static int liveCount() { return liveHandlers_.load(); }

protected:
    ~CallHandler() override;

private:
    uint32_t nowMs() const;
    int lineIndex() const;
    CallCore* core() const { return core_; }
    void report(int event, int detail, const UniStr& text = UniStr());
    void refreshRemoteInfo();
    void logRemoteIdentity();
    // The remote identity as the calls log keeps it; becomes the entry's
    // remote party.
    UniStr logRemoteAddress();
    // Wakes a waiting transfer request with a refusal.
    void declineWaitingTransfer();
    int protocolKind() const;
    // A missed call's entry becomes an incoming one.
    void markLogAnswered();
    void setLogRemoteParty(const UniStrAbstract& text);
    bool isTransferCall(const TlcCall* call) const;
    bool isReplacingCall(const TlcCall* call) const;

    static std::atomic<int> liveHandlers_;
    static std::atomic<int> endedCalls_;

    MillisecondClock* clock_;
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
    CallRemoteInfo remoteInfo_;  // under remoteInfoLock_
    int bitrates_[4] = {-1, -1, -1, -1};
};
