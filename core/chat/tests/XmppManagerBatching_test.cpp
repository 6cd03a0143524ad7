// The report channel: presence updates and live messages batched for 500 ms
// on the loop's clock, messages held until the conversations are
// synchronised, sync-state changes, and payloads freed when the core does
// not take them (AddressSanitizer sees a leak or a double free).

#include <gtest/gtest.h>

#include "chat/manager/XmppManagerImpl.h"
#include "support/FakeReportTarget.h"
#include "testsupport/ManualClock.h"
#include "testsupport/WaitFor.h"

namespace {

using Items = std::vector<std::string>;

class XmppManagerBatching : public ::testing::Test {
protected:
    XmppManagerBatching() {
        XmppManagerImpl::Options options;
        options.clock = &clock_;
        manager_ = std::make_unique<XmppManagerImpl>(options);
        XmppManagerCfg cfg;
        cfg.jid = "1001@example.com";
        // The report target is set by login; no server address, so no client.
        manager_->login(&core_, cfg);
        onLoop([] {});
        core_.clear();
    }
    ~XmppManagerBatching() override { manager_->stop(); }

    // Runs the call on the manager thread and waits for it.
    void onLoop(const std::function<void()>& call) {
        std::atomic<bool> done{false};
        manager_->eventLoop().post([&] {
            call();
            done = true;
        });
        ASSERT_TRUE(test_wait::waitFor([&] { return done.load(); }));
    }
    // Moves the clock; the loop runs posted calls before due timers, so the
    // second round trip is the one that comes after the timers' ticks.
    void advance(uint32_t ms) {
        clock_.advance(ms);
        manager_->eventLoop().wake();
        onLoop([] {});
        onLoop([] {});
    }

    ManualClock clock_;
    FakeReportTarget core_;
    std::unique_ptr<XmppManagerImpl> manager_;
};

TEST_F(XmppManagerBatching, PresenceAndMessageHundredMsApartInOneFlush) {
    onLoop([&] { manager_->setSyncState(XmppManagerImpl::SyncState_Completed, "test"); });
    core_.clear();
    onLoop([&] { manager_->queuePresenceUpdate("1002@example.com", 3, true, 0); });
    advance(100);
    onLoop([&] {
        manager_->queueMessage("1002@example.com", "hello", "1700000000000", "m1", false, false);
    });
    advance(399);
    EXPECT_TRUE(core_.reports().empty()) << "flushed before 500 ms";
    advance(1);
    ASSERT_TRUE(test_wait::waitFor([&] { return core_.reports().size() == 2; }));
    const auto reports = core_.reports();
    EXPECT_EQ(reports[0].kind, XmppReportTarget::XMPP_PRESENCE_BATCH);
    EXPECT_EQ(FakeReportTarget::itemsOf(*reports[0].payload),
              (Items{"1002@example.com", "3", "0", "true"}));
    EXPECT_EQ(reports[1].kind, XmppReportTarget::XMPP_MESSAGES);
    EXPECT_EQ(FakeReportTarget::itemsOf(*reports[1].payload),
              (Items{"1002@example.com", "hello", "1700000000000", "m1", "false", "false"}));
}

TEST_F(XmppManagerBatching, MessagesWaitForCompleted) {
    onLoop([&] {
        manager_->setSyncState(XmppManagerImpl::SyncState_Available, "test");
        manager_->queueMessage("1002@example.com", "one", "1", "a", false, false);
    });
    advance(500);
    advance(500);
    const auto reset = core_.reports();
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(reset[0].kind, XmppReportTarget::XMPP_CONVERSATIONS);
    EXPECT_EQ(FakeReportTarget::itemsOf(*reset[0].payload), (Items{"reset"}));
    onLoop([&] { manager_->queueMessage("1002@example.com", "two", "2", "b", true, false); });
    core_.clear();
    onLoop(
        [&] { manager_->setSyncState(XmppManagerImpl::SyncState_Completed, "syncConversations"); });
    const auto reports = core_.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].kind, XmppReportTarget::XMPP_CONVERSATIONS);
    EXPECT_EQ(FakeReportTarget::itemsOf(*reports[0].payload), (Items{"created"}));
    EXPECT_EQ(reports[1].kind, XmppReportTarget::XMPP_MESSAGES);
    EXPECT_EQ(FakeReportTarget::itemsOf(*reports[1].payload),
              (Items{"1002@example.com", "one", "1", "a", "false", "false", "1002@example.com",
                     "two", "2", "b", "true", "false"}));
    // The same state again: no change reported.
    core_.clear();
    onLoop([&] { manager_->setSyncState(XmppManagerImpl::SyncState_Completed, "again"); });
    EXPECT_TRUE(core_.reports().empty());
}

// A refused post leaves the payload with the manager, which frees it with its
// items; a taken one is the core's (freed by the fake).
TEST_F(XmppManagerBatching, PayloadsOfRefusedPostsAreFreed) {
    core_.setRefuse(true);
    onLoop([&] {
        manager_->setSyncState(XmppManagerImpl::SyncState_Completed, "test");
        manager_->notifyAvailability(false, "AUTHENTICATION_FAILURE");
        manager_->queuePresenceUpdate("1002@example.com", 1, true, 0);
        manager_->queueMessage("1002@example.com", "lost", "1", "x", false, false);
        auto* participants = new XmppReportPayload;
        participants->addText("room@conference.example.com");
        manager_->postParticipantsEvent(participants);
    });
    advance(500);
    EXPECT_TRUE(core_.reports().empty());
    core_.setRefuse(false);
    onLoop([&] { manager_->notifyAvailability(true); });
    ASSERT_EQ(core_.reports().size(), 1u);
    EXPECT_EQ(FakeReportTarget::itemsOf(*core_.reports()[0].payload), (Items{"true"}));
    // After logout the target is gone: reports are dropped and freed.
    manager_->logout();
    core_.clear();
    onLoop([&] { manager_->notifyAvailability(false); });
    EXPECT_TRUE(core_.reports().empty());
}

TEST_F(XmppManagerBatching, ParticipantsOnlyWhenCompleted) {
    auto event = [] {
        auto* payload = new XmppReportPayload;
        payload->addText("room@conference.example.com");
        payload->addText("gotParticipants");
        payload->addText("");
        return payload;
    };
    onLoop([&] { manager_->postParticipantsEvent(event()); });
    EXPECT_TRUE(core_.reports().empty());
    onLoop([&] {
        manager_->setSyncState(XmppManagerImpl::SyncState_Completed, "test");
        manager_->postParticipantsEvent(event());
    });
    EXPECT_EQ(core_.reportsOf(XmppReportTarget::XMPP_PARTICIPANTS).size(), 1u);
}

}  // namespace

namespace {

// A logout while the login phase is open waits for it at most four times
// (bounds 2, 4, 8 and 16 s; this random source takes the bound), then
// disconnects anyway.
TEST(XmppManagerLogoutWaits, AtMostFourTimes) {
    ManualClock clock;
    XmppManagerImpl::Options options;
    options.clock = &clock;
    options.random = [](int, int high) { return high; };
    XmppManagerImpl manager(options);
    auto onLoop = [&](const std::function<void()>& call) {
        std::atomic<bool> done{false};
        manager.eventLoop().post([&] {
            call();
            done = true;
        });
        ASSERT_TRUE(test_wait::waitFor([&] { return done.load(); }));
    };
    auto advance = [&](uint32_t ms) {
        clock.advance(ms);
        manager.eventLoop().wake();
        onLoop([] {});
        onLoop([] {});
    };
    onLoop([&] {
        manager.setState(XmppState_LoggingIn, "test");
        manager.doLogout();
    });
    std::vector<int> waits;
    for (int turn = 0; turn < 6 && manager.getState() == XmppState_LoggingIn; ++turn) {
        const int delay = manager.lastRetryDelay();
        waits.push_back(delay);
        advance(static_cast<uint32_t>(delay) - 1);
        EXPECT_EQ(manager.getState(), XmppState_LoggingIn) << "left before its wait " << turn;
        advance(1);
    }
    EXPECT_EQ(waits, (std::vector<int>{2000, 4000, 8000, 16000}));
    EXPECT_EQ(manager.getState(), XmppState_Idle);
    EXPECT_EQ(manager.getRetryTimeout(), 2000);
    manager.stop();
}

}  // namespace
