#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "conference/ConferenceManager.h"
#include "support/ConferenceFixture.h"
#include "support/ConferenceTestSupport.h"
#include "testsupport/ManualClock.h"
#include "testsupport/PythonJson.h"
#include "testsupport/WaitFor.h"

namespace conference_test {

// A conference listener whose onConferenceUpdated can be made to wait, so
// that a test holds the manager's thread inside a request.
class GatedConferenceListener : public RecordingConferenceListener {
public:
    void close() {
        std::lock_guard<std::mutex> guard(gateMutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard<std::mutex> guard(gateMutex_);
            open_ = true;
        }
        gate_.notify_all();
    }
    bool waitUntilHeld(int timeoutMs = 10000) {
        return test_wait::waitFor([&] { return held_.load(); }, timeoutMs);
    }
    void onConferenceUpdated(Conference* conference) override {
        RecordingConferenceListener::onConferenceUpdated(conference);
        std::unique_lock<std::mutex> lock(gateMutex_);
        held_ = !open_;
        gate_.wait(lock, [&] { return open_; });
        held_ = false;
    }

private:
    std::mutex gateMutex_;
    std::condition_variable gate_;
    bool open_ = true;
    std::atomic<bool> held_{false};
};

// A manager on the test's clock and timers, with recording listeners; every
// received text the test feeds is read by Python at the end of the suite.
class ManagerFixture : public ::testing::Test {
protected:
    static constexpr int kAppId = 100000;

    static void TearDownTestSuite() { PythonCheckedSamples::checkAll(); }

    void SetUp() override { manager_->setListener(managerListener_.get()); }
    void TearDown() override {
        conferenceListener_->open();
        manager_.reset();
    }

    bool receive(const std::string& text) {
        PythonCheckedSamples::samples().push_back(text);
        return manager_->processConferenceMessage(UniStr(text.c_str()));
    }

    void initialized() {
        manager_->initialize(2, 3000, nullptr);
        ASSERT_EQ(manager_->getState(), ConferenceManager::STATE_INITIALIZED);
    }

    // A conference of the manager made by a notification, once the manager
    // has reported it.
    UniRef<Conference> created(const std::string& id, const std::vector<std::string>& others = {},
                               const std::string& extra = "", int seqN = 1) {
        std::vector<std::string> all = {self("s" + id, "CONNECTED")};
        all.insert(all.end(), others.begin(), others.end());
        receive(notification(conf(id, all, extra, seqN)));
        EXPECT_TRUE(managerListener_->waitForLine("created " + id));
        return manager_->findConference(UniStr(id.c_str()));
    }

    // Waits until the conference listener has recorded the line.
    bool waitForEvent(const std::string& line, int timeoutMs = 10000) {
        return test_wait::waitFor(
            [&] {
                const std::vector<std::string> all = conferenceListener_->lines();
                return std::find(all.begin(), all.end(), line) != all.end();
            },
            timeoutMs);
    }

    // Returns once the manager's thread has taken everything queued before:
    // a command of a conference the manager does not list, queued behind,
    // is answered (only while the manager is not initialised: then it runs
    // no command).
    void waitUntilTaken() {
        UniRef<Conference> probe =
            UniRef<Conference>::adopt(new Conference(manager_.get(), UniStr("probe")));
        probe->setListener(conferenceListener_.get());
        const int tag = ++probes_;
        probe->muteAll(true, context(tag));
        EXPECT_TRUE(waitForEvent("muteAllResult probe code=-1002 ctx=" + std::to_string(tag)));
    }

    // The texts sent, as Python reads them.
    std::vector<std::string> sentByPython() {
        const std::vector<std::string> sent = managerListener_->sent();
        std::vector<std::string> canonical = python_json::canonical(sent);
        EXPECT_EQ(canonical.size(), sent.size());
        return canonical;
    }

    int probes_ = 1000;
    ManualClock clock_{static_cast<uint32_t>(kAppId)};
    ManualTimerSource timers_{clock_};
    UniRef<GatedConferenceListener> conferenceListener_ =
        UniRef<GatedConferenceListener>::adopt(new GatedConferenceListener());
    UniRef<RecordingManagerListener> managerListener_ = UniRef<RecordingManagerListener>::adopt(
        new RecordingManagerListener(conferenceListener_.get()));
    std::unique_ptr<ConferenceManager> manager_ =
        std::make_unique<ConferenceManager>(&clock_, &timers_);
};

}  // namespace conference_test
