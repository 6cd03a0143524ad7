#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "base/event/EvEventListener.h"
#include "base/object/Runnable.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/thread/UniSyncEvent.h"
#include "conference/Conference.h"
#include "conference/ConferenceHost.h"
#include "conference/ConferenceManagerListener.h"
#include "conference/ConferenceRequest.h"

class MillisecondClock;
class SIPTimer;
class SIPTimerSource;
class UniLogger;
class UniThread;

// The conferences that the conferencing service runs for the signed-in
// account, and the service's protocol: JSON messages in the bodies of SIP
// PUBLISH requests of the event package "x-tavesh-conferencing".
//
//   handshake   {"command": "conferenceApiInitialize", "params": {"PDS_API_version": 2},
//                "seqn": 1, "app_id": 123456}
//   commands    {"command": ..., "params": {...}, "seqn": n, "app_id": 123456}
//   received    events and responses (ConferenceMessageClassifier)
//
// The core calls initialize when the account registers and terminate when it
// unregisters, hands every received body to processConferenceMessage and
// sends what the listener's sendConferencingMessage is given.
//
// States (stateName prints them; anything else prints "STATE_UNKNOWN"):
//
//   STATE_UNKNOWN ──initialize(>=2)──────────────▶ STATE_INITIALIZED
//        │  ▲       initialize(0): handshake sent ─▶ STATE_INITIALIZATION_PENDING
//        │  │                                          │ response ok ─▶ INITIALIZED
//        │  │                                          │ other / malformed / ConfMgrInitTimer
//        │  │                                          ▼
//        │  └──terminate── (any) ◀── STATE_INITIALIZATION_FAILED (also initialize(1 or < 0))
//        └── terminate: STATE_TERMINATING, conferences destroyed, STATE_UNKNOWN
//
// Only STATE_INITIALIZED processes notifications, responses and commands;
// the handshake response needs STATE_INITIALIZATION_PENDING.
//
// The work: one thread "ConferenceManager" takes the requests of the queue
// one at a time in arrival order (kinds 1 to 18, ConferenceResult.h):
// received messages, posted by processConferenceMessage on the thread that
// delivers the SIP request, and conference commands, posted by the
// conferences' operations from any thread. The queue holds at most
// kMaxQueuedRequests: beyond it the oldest received message is dropped (a
// counted WARN line), and a command is answered RES_ERROR_SEND_FAILURE at
// once. A command that cannot run in the manager's state is answered too:
// RES_ERROR_NOT_SUPPORTED when the service's API version lacks conference
// commands (1), else RES_ERROR_SEND_FAILURE. A command the service does not
// answer within Conference::kCommandTimeoutMs is ended with
// RES_ERROR_SEND_FAILURE: the "ConfMgrCommandTimer" (every
// kCommandCheckPeriodMs while a command is in flight) wakes the thread to
// look.
//
// Timers: "ConfMgrInitTimer" bounds the handshake; both timers come from a
// SIPTimerSource (the runtime's timer thread unless a test hands in its own),
// and command time-outs read the MillisecondClock seam.
//
// Locks: the manager mutex (recursive) guards the listener, the conference
// list, the handshake context and the data cache; the queue has its own
// mutex, held only to append or take; the work mutex (recursive) is held by
// the thread around each request and by terminate for its whole run, so
// that terminate never meets a request half done. No listener call is made
// under the manager mutex or the queue mutex. Lock order: work, manager,
// a conference's, queue.
class ConferenceManager : public Runnable, public EvEventListener, public ConferenceHost {
public:
    static constexpr const char* kLoggerName = "ConferenceManager";
    static constexpr const char* kEventPackage = "x-tavesh-conferencing";
    static constexpr const char* kContentType = "application/json; charset=utf-8";
    static constexpr const char* kThreadName = "ConferenceManager";
    static constexpr int kThreadPriority = 3;
    static constexpr int kThreadStackKB = 512;

    // What the handshake announces, and the lowest service version taken.
    static constexpr int kClientApiVersion = 2;

    static constexpr int STATE_UNKNOWN = 0;
    static constexpr int STATE_INITIALIZATION_PENDING = 1;
    static constexpr int STATE_INITIALIZATION_FAILED = 2;
    static constexpr int STATE_INITIALIZED = 3;
    static constexpr int STATE_TERMINATING = 4;

    // A handshake time-out at or below kMinHandshakeTimeoutMs gets the default.
    static constexpr unsigned int kMinHandshakeTimeoutMs = 1000;
    static constexpr unsigned int kDefaultHandshakeTimeoutMs = 3000;
    // The queue's bound: the network fills it, so it must not grow without end.
    static constexpr size_t kMaxQueuedRequests = 256;
    static constexpr int kCommandCheckPeriodMs = 1000;

    // Creates the timers and starts the thread. clock: the time-outs' clock
    // (null: monotonic); timers: the timers' source (null: the runtime's).
    explicit ConferenceManager(MillisecondClock* clock = nullptr, SIPTimerSource* timers = nullptr);
    // Stops the thread, then discards the queue (commands unanswered: the
    // core is going away), the timers and the conferences, without any
    // listener call.
    ~ConferenceManager() override;

    ConferenceManager(const ConferenceManager&) = delete;
    ConferenceManager& operator=(const ConferenceManager&) = delete;

    void setListener(ConferenceManagerListener* listener);

    // Starts the protocol: a known server version decides at once (2 and up
    // initialised, anything else failed) and calls onInitialization here; 0
    // sends the handshake and arms "ConfMgrInitTimer" for timeoutMs (above
    // kMinHandshakeTimeoutMs, else kDefaultHandshakeTimeoutMs). Only from
    // STATE_UNKNOWN or STATE_INITIALIZATION_FAILED, and only with a listener.
    void initialize(int serverApiVersion, unsigned int timeoutMs, void* context);
    // Ends every conference (onConferenceDestroyed, oldest first), then
    // onTermination(true, context); back to STATE_UNKNOWN. The handshake
    // timer is stopped.
    void terminate(void* context);
    // Takes one received body: a message object or an array of them. True
    // when every message was accepted and queued.
    bool processConferenceMessage(const UniStrAbstract& text);

    UniRef<Conference> findConference(const UniStrAbstract& id);

    // "ConferenceManager|state=..., clientAPI=2, serverAPI=n, #conf=n", with
    // conferences one block per conference.
    UniStr toString(bool withConferences) const;
    static const char* stateName(int state);

    int getState() const { return state_.load(std::memory_order_acquire); }
    int getServerApiVersion() const { return serverApiVersion_.load(std::memory_order_acquire); }
    int getAppId() const { return appId_; }
    int getConferenceCount() const;
    // Received messages the full queue pushed out so far.
    uint64_t getDroppedMessageCount() const { return droppedMessages_.load(); }
    // The handshake timer's period (0 before the first handshake), for tests.
    int getHandshakeTimeoutMs() const;

    // ---- ConferenceHost ---------------------------------------------------------------
    UniLogger* getLogger() override { return logger_; }
    void postRequest(ConferenceRequestPtr request) override;
    uint32_t sendCommand(JSON_object& command) override;
    UniRef<Conference> getActiveConference() override;
    uint32_t nowMs() override;

    // ---- the thread and the timers ------------------------------------------------------
    void run() override;
    void setStopRequested(bool requested) override;
    void onEvent(EvEvent* event) override;

private:
    struct DataCacheEntry {
        UniStr conferenceId;
        uint32_t seqN = 0;
    };

    UniRef<ConferenceManagerListener> listenerRef() const;
    ConferenceRequestPtr takeRequest();
    // Runs one request in the current state, or answers or discards it.
    // answerCommands false: a command that cannot run is dropped silently.
    void process(ConferenceRequest& request, bool answerCommands);
    void processHandshakeResponse(ConferenceRequest& request);
    void processNotification(ConferenceRequest& request);
    void processResponse(ConferenceRequest& request);
    void processCommand(ConferenceRequest& request);
    void answerDiscardedCommand(ConferenceRequest& request);
    // Empties the queue, each request through process (with the DEBUG line).
    void drainQueue(bool answerCommands);
    void removeConference(Conference* conference);
    void startCommandTimer();
    void checkCommandTimeouts();
    void onHandshakeTimeout();

    MillisecondClock* const clock_;
    UniLogger* const logger_;
    const int appId_;
    std::atomic<int> state_{STATE_UNKNOWN};
    std::atomic<int> serverApiVersion_{0};
    std::atomic<uint32_t> seqCounter_{0};

    mutable std::recursive_mutex mutex_;
    UniRef<ConferenceManagerListener> listener_;
    std::vector<UniRef<Conference>> conferences_;
    void* initContext_ = nullptr;
    std::vector<std::unique_ptr<DataCacheEntry>> dataCache_;

    std::mutex queueMutex_;
    std::deque<ConferenceRequestPtr> requests_;
    std::atomic<uint64_t> droppedMessages_{0};
    UniSyncEvent signal_;
    std::atomic<bool> commandCheckDue_{false};

    std::recursive_mutex workMutex_;

    std::unique_ptr<SIPTimer> initTimer_;
    std::unique_ptr<SIPTimer> commandTimer_;
    std::unique_ptr<UniThread> thread_;
};
