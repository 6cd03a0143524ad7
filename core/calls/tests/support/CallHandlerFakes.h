/*
 * Surrounds a call handler with fakes that write to one shared Trace, so a test can check the
 * order of effects across the call, the core and the line. The call writes its protocol
 * operations, the core writes events and log entries, and the line writes transfer results and the
 * release of its handler. The line also leads the handler to the core, which supplies
 * configuration, clock and calls log. The fakes hold the trace by reference, so it must be created
 * before them and outlive them. Hooks and flags let a test step in at chosen points.
 */
#pragma once

// Fakes around one CallHandler: a call of call control without signalling
// (its protocol operations are recorded), a core and a line that record what
// they are told as one text line each, and a disconnect filter. Time is the
// core's ManualClock and a fixed local date.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "callcontrol/call/TlcCall.h"
#include "calls/handler/CallDisconnectFilter.h"
#include "calls/handler/CallHandler.h"
#include "calls/handler/CallLine.h"
#include "calls/host/CallCore.h"
#include "calls/host/CallsLog.h"
#include "capability/Negotiator.h"
#include "datastore/callslog/LogLine.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TraceLines.h"
#include "testsupport/WaitFor.h"

namespace call_handler_fakes {

// Lines under a lock, in arrival order; the handler tests wait for whole lines.
class Trace : public TraceLines {
public:
    bool waitFor(const std::string& line, int timeoutMs = 5000) const {
        return waitForLine(line, timeoutMs);
    }
};

// A call with no endpoint: its protocol operations only write to the trace.
// The far end's texts are the test's.
class FakeHandlerCall : public TlcCall {
public:
    // The base call gets no endpoint. The direction is set before the object is counted, so a
    // counted call is already incoming or outgoing as asked.
    FakeHandlerCall(Trace& trace, MillisecondClock* clock, bool incoming)
        : TlcCall(nullptr, -1, -1, clock), trace_(trace) {
        setIncoming(incoming);
        live.fetch_add(1);
    }
    ~FakeHandlerCall() override {
        // Shut down first, while the overrides and the trace can still be used, and count down
        // last. When live falls, the shutdown of that call has returned.
        shutdownCall();
        live.fetch_sub(1);
    }

    UniStr getDialogId() const override { return UniStr("dialog-1"); }
    UniStr getLocalUri() const override { return text(localUri); }
    UniStr getRemoteUri() const override { return text(remoteUri); }
    UniStr getRemoteUserAgent() const override { return text(userAgent); }
    UniStr getRemoteContactAddress() const override { return text(contactAddress); }
    Negotiator* createNegotiator(int, int, int, int, int, int, int) override { return nullptr; }
    void doAnswer(const UniStr&, const TlcAliasList*) override { trace_.add("doAnswer"); }
    // The line is written before any state change, so "doDrop" with its reason number precedes
    // whatever the changes cause in the trace. With endOnDrop off nothing more happens here, and
    // the test must bring the call to its end itself.
    void doDrop() override {
        trace_.add("doDrop " + std::to_string(static_cast<int>(getDropReason())));
        // On the call's thread: the changes are made at once, as a
        // protocol's end of the call would be.
        if (endOnDrop.load()) {
            handleStateChanged(TlcCallState::DISCONNECTED, TlcCallStateMode::DISCONNECTED_LOCAL,
                               UniStr());
            // The end takes two steps, DISCONNECTED and then IDLE, both with the local mode, so a
            // handler sees the same sequence for each drop.
            handleStateChanged(TlcCallState::IDLE, TlcCallStateMode::DISCONNECTED_LOCAL, UniStr());
        }
    }
    void doRedirect(const UniStr&) override {}
    void doTransfer(const UniStr&, TlcCall*) override {}
    void doRing() override { trace_.add("doRing"); }
    void sendCapabilities() override {}
    void doSendZIVORequest(const UniStr&) override {}
    void doSendUserInput(const UniStr&) override {}
    bool isMessageAllowedByPeer() const override { return true; }
    void startDirectMediaPathProcedure(MethodContext&) override {}
    TlcMedium* createMedium(int) override { return nullptr; }
    void executeMethod(MethodContext&) override {}
    void checkSDPChange() override {}

    // Replaces all three far-end texts together under the lock. An omitted agent or contact
    // becomes empty, even if an earlier call had set it; localUri is left alone.
    void setTexts(const std::string& remote, const std::string& agent = "",
                  const std::string& contact = "") {
        std::lock_guard<std::mutex> guard(textMutex_);
        remoteUri = remote;
        userAgent = agent;
        contactAddress = contact;
    }

    // The getters lock, but a plain assignment to these fields does not. Assign directly only
    // before other threads can read the call; later, change the far-end texts through setTexts.
    std::string localUri = "sip:me@example.com";
    std::string remoteUri = "sip:far@example.com";
    std::string userAgent;
    std::string contactAddress;
    std::atomic<bool> endOnDrop{false};
    // Shared by all instances in the process. A test that looks for leaked calls should compare
    // with the value it started from, or expect 0 once every call is gone.
    static inline std::atomic<int> live{0};

private:
    // Takes a reference so that the getters don't read the string before the lock is held; the
    // copy is made inside it.
    UniStr text(const std::string& value) const {
        std::lock_guard<std::mutex> guard(textMutex_);
        return UniStr(value.c_str());
    }

    Trace& trace_;
    mutable std::mutex textMutex_;
};

// A call without signalling whose local capabilities are real: its
// negotiator is the one a SIP call makes, and its rates are the call rates
// no endpoint gives.
class DescribingCall : public FakeHandlerCall {
public:
    using FakeHandlerCall::FakeHandlerCall;
    // Replaces the null negotiator of the base fake. Bit 4 is always added to the flags: 1 becomes
    // 5, while 6 stays 6.
    Negotiator* createNegotiator(int input, int output, int rx, int tx, int flags, int formatsRx,
                                 int formatsTx) override {
        return new Negotiator(1, Negotiator::kEndpointKindSip, input, output, rx, tx, flags | 4,
                              formatsRx, formatsTx);
    }
    int getMaxInputBitrate() const override { return 1024000; }
    int getMaxOutputBitrate() const override { return 1024000; }
};

// The core and its calls log: every report becomes a line of the trace
// ("event 6 detail 0 line 0 text ''", "hold 0 on", "transferRequest ...",
// "addLogLine <type>").
class FakeCallCore : public CallCore, public CallsLog {
public:
    explicit FakeCallCore(Trace& trace) : trace_(trace) {}
    ~FakeCallCore() override {
        // Gives back the reference that addLogLine took for each entry.
        for (LogLine* entry : entries_) entry->release();
    }

    void notifyCallEvent(int line, TlcCall*, int event, int detail, const UniStr& text) override {
        trace_.add("event " + std::to_string(event) + " detail " + std::to_string(detail) +
                   " line " + std::to_string(line) + " text '" + text.c_str() + "'");
    }
    // Written as "coreEvent", distinct from the "event" lines of notifyCallEvent, so a test can
    // tell which of the two paths was taken.
    void onCallEvent(int line, int event, int detail) override {
        trace_.add("coreEvent " + std::to_string(event) + " detail " + std::to_string(detail) +
                   " line " + std::to_string(line));
    }
    void onCallHoldChanged(int line, bool onHold) override {
        trace_.add("hold " + std::to_string(line) + (onHold ? " on" : " off"));
    }
    void onCallTransferRequest(int line, TlcCall*, const UniStr& requester,
                               const UniStr& target) override {
        trace_.add("transferRequest " + std::to_string(line) + " " + requester.c_str() + " " +
                   target.c_str());
    }
    void onCallRedirectRequest(int line, const UniStr& requester,
                               const TlcAliasList& destinations) override {
        // Only the number of destinations is recorded, not their addresses.
        trace_.add("redirectRequest " + std::to_string(line) + " " + requester.c_str() + " " +
                   std::to_string(destinations.getCount()));
    }
    void setLineAudioConnected(int line, bool connected) override {
        trace_.add("lineAudio " + std::to_string(line) + (connected ? " on" : " off"));
    }
    // Returns a copy made under the lock, so a caller keeps the values of that moment even if cfg
    // changes later.
    CfgParams getCfgParams() const override {
        std::lock_guard<std::mutex> guard(mutex_);
        return cfg;
    }
    bool isPellamorMode() const override { return pellamor.load(); }
    DataStoreHost* getDataStoreHost() override { return nullptr; }
    // The core is its own calls log, so entries a handler logs arrive in addLogLine below.
    CallsLog* getCallsLog() override { return this; }
    MillisecondClock* getClock() override { return &clock; }
    UniDate getLocalTime() override { return date; }
    // Counts up before returning, so the first handler of a core gets 1.
    int nextCallHandlerNumber() override { return ++counter; }

    void addLogLine(LogLine* entry) override {
        // Runs before the lock is taken, so the hook may call entries() or getCfgParams() without
        // blocking on the mutex. At this point the new entry is not yet in the list.
        if (onAddLogLine) onAddLogLine();
        // The core keeps its own reference, so the entry stays valid for the test after the caller
        // releases its own.
        entry->addRef();
        std::lock_guard<std::mutex> guard(mutex_);
        entries_.push_back(entry);
        // Written after the entry is stored: a test that has waited for this line will find the
        // entry in entries().
        trace_.add(std::string("addLogLine ") + LogLine::callTypeName(entry->getCallType()));
    }
    // The list is a copy, but the pointers carry no extra reference. They are good while the core
    // lives, unless the test adds references of its own.
    std::vector<LogLine*> entries() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return entries_;
    }

    CfgParams cfg;
    std::atomic<bool> pellamor{false};
    ManualClock clock;
    UniDate date{2026, 12, 19, 23, 5, 7, 0, 6, 0, UniDate::LAYOUT_DIGITS};
    std::atomic<int> counter{0};
    std::function<void()> onAddLogLine;

private:
    Trace& trace_;
    mutable std::mutex mutex_;
    std::vector<LogLine*> entries_;
};

// Turns every detail into the one set, when set.
class FakeDisconnectFilter : public CallDisconnectFilter {
public:
    int filterDisconnectReason(int detail, const UniStr& verboseMsg) override {
        // Only the exact text "#REPLACE#" triggers the change. With it a detail of 5 becomes 21,
        // the default replacement; with another text 5 comes back as it was.
        return verboseMsg == "#REPLACE#" ? replacement : detail;
    }
    int replacement = 21;
};

class FakeCallLine : public CallLine {
public:
    FakeCallLine(Trace& trace, CallCore* core, int index = 0)
        : trace_(trace), core_(core), index_(index) {}

    int getLineIndex() const override { return index_; }
    CallCore* getCore() const override { return core_; }
    UniRef<CallDisconnectFilter> getDisconnectFilter() const override { return filter; }
    void onLocalTransferCompleted(TlcCall*, const UniStr& text) override {
        trace_.add(std::string("transferCompleted '") + text.c_str() + "'");
    }
    void onLocalReplaceCompleted(TlcCall*, const UniStr& text) override {
        trace_.add(std::string("replaceCompleted '") + text.c_str() + "'");
    }
    void releaseCallHandler(CallHandler* handler) override {
        // The hook runs before the line is written, so its effects are complete once
        // "releaseCallHandler" shows in the trace. Nothing is released here; a test that wants
        // that does it in the hook.
        if (onRelease) onRelease(handler);
        trace_.add("releaseCallHandler");
    }
    UniRef<CallHandler> getTransferCallHandler() override { return transferHandler; }

    // Both references start empty, so a handler finds no filter and no transfer handler until the
    // test sets them.
    UniRef<CallDisconnectFilter> filter;
    UniRef<CallHandler> transferHandler;
    std::function<void(CallHandler*)> onRelease;

private:
    Trace& trace_;
    // Not owned; the core must outlive the line.
    CallCore* core_;
    int index_;
};

}  // namespace call_handler_fakes
