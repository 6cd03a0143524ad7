/*
 * Builds the JSON that conference tests feed in and captures what comes out. Texts nest:
 * participant objects go into a conference object, which the notification wrapper turns into an
 * event. The two listeners write callbacks as text lines under a mutex, so a test can compare
 * strings and wait for calls made on other threads, whereas the host fake has no lock and exposes
 * its state directly. Timers share one manual clock with the test and fire nowhere but inside
 * advance(). The timer source must outlive its timers, because they lock its mutex and leave its
 * list when destroyed.
 */
#pragma once

// Helpers of the conference tests: JSON samples of the service's objects, a
// listener and a manager listener that record every call as one line, a
// ConferenceHost fake, and a timer source whose timers fire when the test
// moves its clock.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/event/EvEventListener.h"
#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "base/time/UniTimer.h"
#include "conference/Conference.h"
#include "conference/ConferenceListener.h"
#include "conference/ConferenceManagerListener.h"
#include "conference/Participant.h"
#include "log/json/JSON_primitive.h"
#include "sip/transaction/SIPTimer.h"
#include "testsupport/ManualClock.h"
#include "testsupport/WaitFor.h"

namespace conference_test {

// ---- samples ----------------------------------------------------------------------------

// A participant object: id, status (none when empty) and further members.
inline std::string part(const std::string& id, const std::string& status,
                        const std::string& extra = "") {
    // Values are pasted in without escaping, so an id or status with a quote or backslash would
    // break the JSON.
    std::string text = "{\"id\":\"" + id + "\",\"dialstring\":\"sip:" + id + "@example.com\"";
    // An empty status leaves the member out instead of sending an empty string, which lets a test
    // produce a report without a status.
    if (!status.empty()) text += ",\"status\":\"" + status + "\"";
    // Bare members without a leading comma, for example "isGuest":true. They are appended, so a
    // member written above is repeated, not replaced.
    if (!extra.empty()) text += "," + extra;
    return text + "}";
}

// The local user's participant: "contact:self", this device.
inline std::string self(const std::string& id, const std::string& status,
                        const std::string& extra = "") {
    // Unlike part(), the status is written even when it is empty.
    std::string text = "{\"id\":\"" + id +
                       "\",\"dialstring\":\"contact:self\",\"isLocalDevice\":true,\"status\":\"" +
                       status + "\"";
    if (!extra.empty()) text += "," + extra;
    return text + "}";
}

// A conference object with every member the reader warns about when
// missing, the participants given and further members; a member in extra
// replaces its default.
inline std::string conf(const std::string& id, const std::vector<std::string>& participants,
                        const std::string& extra = "", int seqN = 1) {
    // The values are raw JSON: strings bring their own quotes, booleans have none.
    const std::vector<std::pair<std::string, std::string>> defaults = {
        {"name", "\"room-" + id + "\""},
        {"callEscalationEnabled", "true"},
        {"recordingEnabled", "true"},
        {"isPublicRoom", "false"},
        {"kickEnabled", "true"},
        {"recordingStatus", "\"STOPPED\""},
        {"recordingParticipantId", "\"\""},
        {"recordingParticipantDialstring", "\"\""},
        {"recordingParticipantDisplayName", "\"\""},
        {"recordingUserUUID", "\"\""},
        {"recordingURL", "\"\""},
        {"start_timestamp", "\"1700000000\""},
        {"dialstring", "\"sip:" + id + "@conf.example.com\""},
    };
    // The id and seqN are not among the defaults, so they are changed through the parameters and
    // not through extra.
    std::string text = "{\"id\":\"" + id + "\",\"seqN\":" + std::to_string(seqN);
    for (const auto& [name, value] : defaults) {
        // Looks for the quoted name followed directly by a colon, so an override must be written
        // without a space there. With "kickEnabled":false in extra, the default true is skipped
        // and the name appears once. A nested member of the same name in extra also suppresses the
        // default.
        if (extra.find("\"" + name + "\":") == std::string::npos) {
            text += ",\"" + name + "\":" + value;
        }
    }
    if (!extra.empty()) text += "," + extra;
    text += ",\"participants\":[";
    for (size_t i = 0; i < participants.size(); ++i) {
        if (i > 0) text += ",";
        text += participants[i];
    }
    return text + "]}";
}

// The object is pasted in unquoted, as a nested object, so it must be complete JSON such as conf()
// returns.
inline std::string notification(const std::string& conferenceObject) {
    return "{\"event\":\"conferenceNotification\",\"details\":{\"conference\":" + conferenceObject +
           "}}";
}

// The conference in the result carries nothing but its id. The sequence number is the caller's
// choice; for a command sent through FakeConferenceHost it is the number that sendCommand()
// returned.
inline std::string response(const std::string& command, int appId, unsigned seqn, int resCode,
                            const std::string& conferenceId) {
    return "{\"command\":\"" + command + "\",\"app_id\":" + std::to_string(appId) +
           ",\"seqn\":" + std::to_string(seqn) +
           ",\"result\":{\"resCode\":" + std::to_string(resCode) + ",\"conference\":{\"id\":\"" +
           conferenceId + "\"}}}";
}

// Just the sequence number varies, and it is the part that the recording listener prints, so ctx=5
// in a line identifies the context made by context(5).
inline ConferenceCallerContextPtr context(int seqN) {
    auto context = std::make_unique<ConferenceCallerContext>();
    context->appID = 77;
    context->seqN = seqN;
    context->appData = "data";
    return context;
}

// ---- a recording conference listener -----------------------------------------------------

// Each call as one line: "<callback> <conference id>[ <participant id>][ code=<n>]
// [ ctx=<seqN>|ctx=none][ dial=<text>]".
class RecordingConferenceListener : public ConferenceListener {
public:
    // Returns a copy made under the lock, so the caller can walk through it while other threads go
    // on recording.
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.clear();
    }
    size_t count() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_.size();
    }
    // Takes the lock anew for each check through count(), so callbacks can record in between. The
    // number is the total since the last clear(), and more than n also satisfies the wait.
    bool waitForCount(size_t n, int timeoutMs = 10000) const {
        return test_wait::waitFor([&] { return count() >= n; }, timeoutMs);
    }
    // The lines that start with the word.
    std::vector<std::string> linesOf(const std::string& word) const {
        std::vector<std::string> found;
        for (const std::string& line : lines()) {
            // The space after the word is part of the comparison, so "recording" does not match a
            // line that starts with "recordingStarted".
            if (line.compare(0, word.size() + 1, word + " ") == 0) found.push_back(line);
        }
        return found;
    }

    void onConferenceUpdated(Conference* c) override { add("updated", c); }
    void onMergeWithActiveResult(Conference* c, int code, ConferenceCallerContextPtr x) override {
        // The context goes in by address, so that add() can tell a callback without a context from
        // one that received an empty context.
        add("mergeResult", c, nullptr, code, &x);
    }
    void onMigrateFromActiveResult(Conference* c, int code, ConferenceCallerContextPtr x) override {
        add("migrateResult", c, nullptr, code, &x);
    }
    void onAddParticipantResult(Conference* c, const UniStr& dial, int code,
                                ConferenceCallerContextPtr x) override {
        add("addResult", c, nullptr, code, &x, dial.c_str());
    }
    void onRemoveParticipantResult(Conference* c, Participant* p, int code,
                                   ConferenceCallerContextPtr x) override {
        add("removeResult", c, p, code, &x);
    }
    void onStartRecordingResult(Conference* c, int code, ConferenceCallerContextPtr x) override {
        add("startRecordingResult", c, nullptr, code, &x);
    }
    void onStopRecordingResult(Conference* c, int code, ConferenceCallerContextPtr x) override {
        add("stopRecordingResult", c, nullptr, code, &x);
    }
    void onParticipantChangeLayoutResult(Conference* c, Participant* p, int code,
                                         ConferenceCallerContextPtr x) override {
        add("layoutResult", c, p, code, &x);
    }
    void onMuteParticipantResult(Conference* c, Participant* p, int code,
                                 ConferenceCallerContextPtr x) override {
        add("muteResult", c, p, code, &x);
    }
    void onMuteAllResult(Conference* c, int code, ConferenceCallerContextPtr x) override {
        add("muteAllResult", c, nullptr, code, &x);
    }
    void onSelfParticipantSearchingStarted(Conference* c, Participant* p) override {
        add("searchingStarted", c, p);
    }
    void onSelfParticipantSearchingCompleted(Conference* c, Participant* p) override {
        // A null participant is written out as "null" here; the other callbacks leave it out of
        // the line. The zero and the two nulls before the flag mean no code, context or dial text.
        add("searchingCompleted", c, p, 0, nullptr, nullptr, true);
    }
    void onSelfParticipantLayoutInfoChanged(Conference* c, Participant* p) override {
        add("layoutChanged", c, p);
    }
    void onSelfParticipantServerCallLegIdChanged(Conference* c, Participant* p) override {
        add("callLegChanged", c, p);
    }
    void onParticipantJoined(Conference* c, Participant* p) override { add("joined", c, p); }
    void onParticipantDidNotJoin(Conference* c, Participant* p) override {
        add("didNotJoin", c, p);
    }
    void onParticipantLeft(Conference* c, Participant* p) override { add("left", c, p); }
    void onRecordingStarted(Conference* c) override { add("recordingStarted", c); }
    void onRecordingStopped(Conference* c) override { add("recordingStopped", c); }
    void onRecordingDidNotStart(Conference* c) override { add("recordingDidNotStart", c); }

private:
    // The code is printed only along with a context pointer, so callbacks that are not results
    // show neither. For example add("muteResult", c, p, 0, &x) on conference c1 and participant p1
    // with an empty x gives "muteResult c1 p1 code=0 ctx=none".
    void add(const char* what, Conference* c, Participant* p = nullptr, int code = 0,
             ConferenceCallerContextPtr* context = nullptr, const char* dial = nullptr,
             bool showNullParticipant = false) {
        std::string line = std::string(what) + " " + (c != nullptr ? c->getId().c_str() : "-");
        if (p != nullptr) {
            line += std::string(" ") + p->getId().c_str();
        } else if (showNullParticipant) {
            line += " null";
        }
        if (context != nullptr) {
            line += " code=" + std::to_string(code);
            line +=
                *context ? " ctx=" + std::to_string((*context)->seqN) : std::string(" ctx=none");
        }
        if (dial != nullptr) line += std::string(" dial=") + dial;
        // Locked only for the append; the calls into the conference and the participant above run
        // without the mutex.
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back(line);
    }

    // Mutable, so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// ---- a recording manager listener ---------------------------------------------------------

// Records the calls; sends by recording the text (or refusing when told);
// attaches the given conference listener to every conference created.
class RecordingManagerListener : public ConferenceManagerListener {
public:
    explicit RecordingManagerListener(ConferenceListener* conferenceListener = nullptr)
        : conferenceListener_(conferenceListener) {}

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    std::vector<std::string> sent() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return sent_;
    }
    size_t sentCount() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return sent_.size();
    }
    bool waitForSent(size_t n, int timeoutMs = 10000) const {
        return test_wait::waitFor([&] { return sentCount() >= n; }, timeoutMs);
    }
    bool waitForLine(const std::string& line, int timeoutMs = 10000) const {
        return test_wait::waitFor(
            [&] {
                // Copied once, so that begin and end belong to the same vector. The line has to
                // match in full, not just its start.
                const std::vector<std::string> all = lines();
                return std::find(all.begin(), all.end(), line) != all.end();
            },
            timeoutMs);
    }
    // Atomic, because a test may switch it while another thread is sending.
    std::atomic<bool> refuseSending{false};

    void onInitialization(bool success, int version, void* context) override {
        // The context pointer is only compared with null and never followed. A successful start
        // with version 3 and no context reads "init true 3 -".
        record("init " + std::string(success ? "true " : "false ") + std::to_string(version) +
               (context != nullptr ? " ctx" : " -"));
    }
    void onTermination(bool success, void* context) override {
        record(std::string("terminated ") + (success ? "true" : "false") +
               (context != nullptr ? " ctx" : " -"));
    }
    void onConferenceCreated(ConferenceManager*, Conference* conference) override {
        // Attached before the line is recorded, so a test that has waited for "created" finds the
        // listener in place.
        if (conferenceListener_ != nullptr) conference->setListener(conferenceListener_);
        record("created " + std::string(conference->getId().c_str()));
    }
    void onConferenceDestroyed(ConferenceManager*, Conference* conference) override {
        record("destroyed " + std::string(conference->getId().c_str()));
        // Ends the conference's use of the raw listener pointer, in case a reference keeps the
        // conference alive for longer.
        conference->setListener(nullptr);
    }
    bool sendConferencingMessage(const UniStr& text) override {
        std::lock_guard<std::mutex> guard(mutex_);
        // A refused text is not recorded, so sentCount() counts accepted messages only.
        if (refuseSending.load()) return false;
        // Appends directly, since record() would lock the mutex that is already held here.
        sent_.push_back(text.c_str());
        return true;
    }

private:
    void record(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back(line);
    }

    // Not owned; it must live as long as conferences can still be created or call it.
    ConferenceListener* conferenceListener_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> sent_;
};

// ---- a conference host fake -----------------------------------------------------------------

// Records the commands sent and the requests posted; numbers commands from 1
// (0 while told to fail); the active conference and the clock are the test's.
class FakeConferenceHost : public ConferenceHost {
public:
    UniLogger* getLogger() override { return UniLogger::getLogger(Conference::kLoggerName); }
    void postRequest(ConferenceRequestPtr request) override {
        // The request is just stored. Nothing carries it out until the test takes it from the
        // list.
        posted.push_back(std::move(request));
    }
    uint32_t sendCommand(JSON_object& command) override {
        // Returns before the counter moves, so a failure uses up no number: a success, a failure
        // and a success give 1, 0 and 2.
        if (failSending) return 0;
        const uint32_t seqn = ++seqCounter;
        // Written into the caller's object, and before the text is made, so that the recorded
        // command contains its number.
        command.set(UniStr("seqn"), JSON_primitive(static_cast<unsigned int>(seqn)));
        sent.push_back(command.toString().c_str());
        return seqn;
    }
    UniRef<Conference> getActiveConference() override { return active; }
    uint32_t nowMs() override { return clock.nowMs(); }

    std::vector<ConferenceRequestPtr> posted;
    std::vector<std::string> sent;
    uint32_t seqCounter = 0;
    bool failSending = false;
    // Null until a test sets it.
    UniRef<Conference> active;
    ManualClock clock;
};

// ---- timers that the test fires -------------------------------------------------------------

// Timers on the test's clock: advance() moves the clock and fires, on the
// test's thread, every running timer that falls due, each with the clock at
// its due time. Safe to start and stop from other threads; a timer fires
// outside the source's lock.
class ManualTimerSource : public SIPTimerSource {
public:
    explicit ManualTimerSource(ManualClock& clock) : clock_(clock) {}

    class Timer : public SIPTimer {
    public:
        // The descriptor is declared before the event, so it already exists when the event takes
        // its address. Registration with the source is left to createTimer().
        Timer(ManualTimerSource& source, const char* name, int periodMs, EvEventListener* listener)
            : source_(source),
              name_(name),
              periodMs_(periodMs),
              listener_(listener),
              event_(new UniTimerEv(this, &descriptor_)) {}
        ~Timer() override {
            // Leaves the list first, so that find() and advance() no longer reach a timer being
            // destroyed. forget() takes the source's lock, so a timer must not be destroyed while
            // that lock is held.
            source_.forget(this);
            event_->release();
        }
        void start() override {
            std::lock_guard<std::mutex> guard(source_.mutex_);
            // Starting a running timer changes nothing, not even its due time; to restart the
            // period, stop it first.
            if (running_) return;
            running_ = true;
            startMs_ = source_.clock_.nowMs();
        }
        void stop() override {
            std::lock_guard<std::mutex> guard(source_.mutex_);
            running_ = false;
        }
        void setPeriod(int ms) override {
            std::lock_guard<std::mutex> guard(source_.mutex_);
            // The start time stays, so a running timer gets a new due time: started at 1000 with
            // 500 and then set to 200, it falls due at 1200, not 1500.
            periodMs_ = ms;
        }
        int getPeriod() const override {
            std::lock_guard<std::mutex> guard(source_.mutex_);
            return periodMs_;
        }
        int getElapsed() const override {
            std::lock_guard<std::mutex> guard(source_.mutex_);
            // Unsigned subtraction stays right when the clock wraps past zero. A stopped timer
            // reports 0.
            return running_ ? static_cast<int>(source_.clock_.nowMs() - startMs_) : 0;
        }
        bool isRunning() const override {
            std::lock_guard<std::mutex> guard(source_.mutex_);
            return running_;
        }
        const UniStr& getName() const override { return name_; }
        const void* eventSource() const override { return this; }

    private:
        friend class ManualTimerSource;

        ManualTimerSource& source_;
        UniStr name_;
        int periodMs_;
        EvEventListener* listener_;
        bool running_ = false;
        uint32_t startMs_ = 0;
        UniTimerEvDesc descriptor_;
        UniTimerEv* event_;
    };

    std::unique_ptr<SIPTimer> createTimer(const char* name, int periodMs,
                                          EvEventListener* listener) override {
        // The caller owns the timer; the source keeps a plain pointer, which the timer's
        // destructor removes.
        auto timer = std::make_unique<Timer>(*this, name, periodMs, listener);
        std::lock_guard<std::mutex> guard(mutex_);
        timers_.push_back(timer.get());
        return timer;
    }

    // The timer of that name, or null.
    Timer* find(const char* name) {
        std::lock_guard<std::mutex> guard(mutex_);
        for (Timer* timer : timers_) {
            // If several timers have the same name, the one created first is found. The pointer is
            // good only while its owner keeps the timer.
            if (timer->name_.equals(name)) return timer;
        }
        return nullptr;
    }

    // A timer can fire several times in one call. With the clock at 1000 and a period of 30
    // started then, advance(100) fires at 1030, 1060 and 1090 and leaves the clock at 1100. A
    // listener that starts or stops timers affects the rest of the same call, because the search
    // begins again after every firing.
    void advance(uint32_t ms) {
        const uint32_t target = clock_.nowMs() + ms;
        for (;;) {
            Timer* due = nullptr;
            uint32_t dueAt = 0;
            {
                // Held just to choose the timer. It is released before the listener runs, since
                // the listener may call start(), stop() or getElapsed(), which take the same
                // mutex.
                std::lock_guard<std::mutex> guard(mutex_);
                for (Timer* timer : timers_) {
                    if (!timer->running_) continue;
                    const uint32_t at = timer->startMs_ + static_cast<uint32_t>(timer->periodMs_);
                    // The signed difference keeps the order right across the wrap of the clock:
                    // with a target of 4294967290 and a due time of 5, it is -11, so the timer
                    // waits. A timer due exactly at the target fires.
                    if (static_cast<int32_t>(target - at) < 0) continue;
                    // Picks the earliest due time; on a tie, the timer created first goes first.
                    if (due == nullptr || static_cast<int32_t>(at - dueAt) < 0) {
                        due = timer;
                        dueAt = at;
                    }
                }
                // The next period counts from the due time, not from the target, so firings do not
                // drift. This step also moves the loop forward, so a running timer needs a period
                // above zero or a listener that stops it.
                if (due != nullptr) due->startMs_ = dueAt;
            }
            if (due == nullptr) break;
            // Set before the call, so that a listener reading the clock sees the moment the timer
            // was due.
            clock_.set(dueAt);
            due->listener_->onEvent(due->event_);
        }
        // Covers the time left after the last firing, or the whole step when no timer was due.
        clock_.set(target);
    }

private:
    void forget(Timer* timer) {
        std::lock_guard<std::mutex> guard(mutex_);
        timers_.erase(std::remove(timers_.begin(), timers_.end(), timer), timers_.end());
    }

    ManualClock& clock_;
    // Guards the list and also the running flag, start time and period of the timers, which have
    // no lock of their own.
    mutable std::mutex mutex_;
    std::vector<Timer*> timers_;
};

}  // namespace conference_test
