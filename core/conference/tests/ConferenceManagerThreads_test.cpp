// The conference manager under concurrent use: its own thread, a SIP reader
// delivering notifications, a service answering the commands it is sent,
// JSON workers looking conferences up and posting commands, and terminate
// and initialize in between. Every command's caller context must come back
// exactly once. Run under ThreadSanitizer by scripts/tsan.sh.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "conference/ConferenceManager.h"
#include "conference/detail/ConferenceJsonRead.h"
#include "support/ConferenceTestSupport.h"
#include "testsupport/WaitFor.h"

namespace {

using namespace conference_test;

// The reader's ids and the workers' lookups both run over c0 to c2; a worker asking for an id the
// reader does not announce would find nothing and issue no command.
constexpr int kConferences = 3;

// Counts every result callback by the context's number; a number seen twice
// is a context answered twice.
class CountingListener : public RecordingConferenceListener {
public:
    // The four result overrides match the four commands in the workers' switch. A command added
    // there needs its override here, or its contexts are not counted and the final wait runs out.
    void onMuteParticipantResult(Conference*, Participant*, int,
                                 ConferenceCallerContextPtr c) override {
        answered(c);
    }
    void onStartRecordingResult(Conference*, int, ConferenceCallerContextPtr c) override {
        answered(c);
    }
    void onMuteAllResult(Conference*, int, ConferenceCallerContextPtr c) override { answered(c); }
    void onMergeWithActiveResult(Conference*, int, ConferenceCallerContextPtr c) override {
        answered(c);
    }
    void onConferenceUpdated(Conference* conference) override {
        // What the core's JSON export does on every event.
        (void)conference->toString(true);
    }

    // Polled by the test's thread while callbacks may still insert, hence the lock.
    size_t answeredCount() {
        std::lock_guard<std::mutex> guard(countMutex_);
        return seen_.size();
    }
    int duplicates() {
        std::lock_guard<std::mutex> guard(countMutex_);
        return duplicates_;
    }

private:
    // The set and the duplicate count are kept apart so that one fault cannot hide another: if
    // context 7 came twice and 8 never, seen_ would be one short and duplicates_ would be 1.
    void answered(const ConferenceCallerContextPtr& context) {
        if (!context) return;
        std::lock_guard<std::mutex> guard(countMutex_);
        if (!seen_.insert(context->seqN).second) ++duplicates_;
    }
    std::mutex countMutex_;
    std::set<int> seen_;
    int duplicates_ = 0;
};

// The service: every command sent is answered from a thread of its own.
class LoopbackService : public ConferenceManagerListener {
public:
    // The listener is a plain pointer that this class does not keep alive; the test's own
    // reference has to outlive the service.
    explicit LoopbackService(ConferenceListener* listener) : listener_(listener) {}

    // Must come before the first deliver with a queued answer, which dereferences the pointer
    // unchecked.
    void attach(ConferenceManager* manager) { manager_.store(manager); }
    void onInitialization(bool, int, void*) override {}
    void onTermination(bool, void*) override {}
    void onConferenceCreated(ConferenceManager*, Conference* conference) override {
        // Each conference needs its listener from the moment it is created, including those made
        // again after a restart; otherwise its results would not reach the counter.
        conference->setListener(listener_);
    }
    void onConferenceDestroyed(ConferenceManager*, Conference*) override {}
    // The answer is queued and not delivered here, so the manager is not re-entered from inside
    // its own send. Name, app id and sequence number are echoed from the command, because the
    // manager routes a response by them and the conference id.
    bool sendConferencingMessage(const UniStr& text) override {
        JSON_object command;
        if (!command.fromString(text)) return false;
        UniStr name;
        uint32_t seqn = 0;
        int appId = 0;
        conference_json::readString(command, "command", name);
        conference_json::readUInt(command, "seqn", seqn);
        conference_json::readInt(command, "app_id", appId);
        UniStr conferenceId;
        if (const JSON_object* params = conference_json::objectOf(command, "params")) {
            conference_json::readString(*params, "conferenceId", conferenceId);
        }
        std::lock_guard<std::mutex> guard(mutex_);
        answers_.push_back(response(name.c_str(), appId, seqn, 1, conferenceId.c_str()));
        return true;
    }
    // Delivers the answers queued so far; false when there were none.
    bool deliver() {
        std::deque<std::string> answers;
        {
            // The queue is emptied by a swap and the lock released before the manager is called.
            // Holding it during delivery could deadlock with a manager thread that is sending and
            // waits for the same lock.
            std::lock_guard<std::mutex> guard(mutex_);
            answers.swap(answers_);
        }
        for (const std::string& answer : answers) {
            manager_.load()->processConferenceMessage(UniStr(answer.c_str()));
        }
        return !answers.empty();
    }

private:
    ConferenceListener* listener_;
    std::atomic<ConferenceManager*> manager_{nullptr};
    std::mutex mutex_;
    std::deque<std::string> answers_;
};

TEST(ConferenceManagerThreads, ReaderWorkersServiceAndRestarts) {
    // Listener and service are declared before the manager, so they are destroyed after it and the
    // plain pointers between them stay valid.
    UniRef<CountingListener> listener = UniRef<CountingListener>::adopt(new CountingListener());
    UniRef<LoopbackService> service =
        UniRef<LoopbackService>::adopt(new LoopbackService(listener.get()));
    ConferenceManager manager;
    service->attach(&manager);
    manager.setListener(service.get());
    manager.initialize(2, 3000, nullptr);

    std::atomic<bool> stop{false};
    // Serves both as the source of unique tags and as the number of answers expected at the end.
    std::atomic<int> issued{0};

    std::thread reader([&] {
        for (int round = 0; !stop.load(); ++round) {
            for (int c = 0; c < kConferences; ++c) {
                const std::string id = "c" + std::to_string(c);
                std::vector<std::string> participants = {self("s" + id, "CONNECTED")};
                for (int p = 0; p < 4; ++p) {
                    // Each participant drops out every third round. In round 0 of c0, p0 and p3
                    // are TERMINATED and p1 and p2 CONNECTED; in round 2 it is p1 that leaves.
                    const bool here = (round + p + c) % 3 != 0;
                    participants.push_back(
                        part(id + "p" + std::to_string(p), here ? "CONNECTED" : "TERMINATED"));
                }
                manager.processConferenceMessage(
                    UniStr(notification(conf(id, participants)).c_str()));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread answering([&] {
        while (!stop.load()) {
            if (!service->deliver()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w) {
        workers.emplace_back([&, w] {
            // i picks the command modulo 4 and the conference modulo 3. As 4 and 3 share no
            // factor, twelve iterations cover every pairing, and w keeps the two workers on
            // different conferences at equal i.
            for (int i = 0; !stop.load(); ++i) {
                const std::string id = "c" + std::to_string((i + w) % kConferences);
                // The reference keeps the conference alive if terminate lets it go before the
                // command below is made; that command must still be answered.
                UniRef<Conference> conference = manager.findConference(UniStr(id.c_str()));
                UniRef<Conference> active = manager.getActiveConference();
                (void)manager.toString(true);
                // This check has to precede taking a tag. A tag without a command would never be
                // answered and would spoil the final count.
                if (!conference) {
                    std::this_thread::yield();
                    continue;
                }
                const int tag = issued.fetch_add(1) + 1;
                switch (i % 4) {
                    case 0: {
                        // May be null, for instance while p1 is out; the context must come back in
                        // that case as well.
                        UniRef<Participant> participant =
                            conference->findParticipantById(UniStr((id + "p1").c_str()));
                        conference->muteParticipant(participant.get(), true, context(tag));
                        break;
                    }
                    case 1:
                        conference->startRecording(context(tag));
                        break;
                    case 2:
                        conference->muteAll(false, context(tag));
                        break;
                    default:
                        conference->mergeWithActive(context(tag));
                        break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }

    for (int cycle = 0; cycle < 4; ++cycle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // Restarts while the other threads keep running; the reader's next notifications create
        // the conferences afresh.
        manager.terminate(nullptr);
        manager.initialize(2, 3000, nullptr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // All threads are joined before the last terminate, so no command can be issued after it and
    // the count is final.
    stop.store(true);
    reader.join();
    answering.join();
    for (std::thread& worker : workers) worker.join();
    // Whatever is still queued or in flight is answered by terminate.
    manager.terminate(nullptr);

    // Guards against an empty run: had the workers found no conference, 0 answers of 0 would pass
    // the next check.
    EXPECT_GT(issued.load(), 20);
    EXPECT_TRUE(test_wait::waitFor([&] {
        return listener->answeredCount() == static_cast<size_t>(issued.load());
    })) << listener->answeredCount()
        << " of " << issued.load();
    EXPECT_EQ(listener->duplicates(), 0);
    manager.setListener(nullptr);
}

}  // namespace
