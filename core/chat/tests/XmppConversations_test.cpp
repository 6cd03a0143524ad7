// The manager's conversations without a server: the refusals of the
// interface operations in the order they are tested, the list's life
// (added, opened, closed, removed, disabled) with the reports it gives, and
// the archive pages: held reports, the end marker, an error answer.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "chat/manager/XmppManagerImpl.h"
#include "support/FakeReportTarget.h"
#include "testsupport/ManualClock.h"
#include "testsupport/WaitFor.h"

namespace {

using Items = std::vector<std::string>;

const char* const kPeer = "1003@example.com";
const char* const kRoom = "team@conference.example.com";

class XmppConversations : public ::testing::Test {
protected:
    XmppConversations() {
        XmppManagerImpl::Options options;
        options.clock = &clock_;
        manager_ = std::make_unique<XmppManagerImpl>(options);
        XmppManagerCfg cfg;
        cfg.jid = "1001@example.com";
        cfg.istant = true;
        // No server address, so no client: requests go nowhere.
        manager_->login(&core_, cfg);
        onLoop([] {});
        core_.clear();
    }
    ~XmppConversations() override { manager_->stop(); }

    void onLoop(const std::function<void()>& call) {
        std::atomic<bool> done{false};
        manager_->eventLoop().post([&] {
            call();
            done = true;
        });
        ASSERT_TRUE(test_wait::waitFor([&] { return done.load(); }));
    }
    void ready(bool active, bool completed) {
        onLoop([&] {
            manager_->setState(active ? XmppState_Active : XmppState_LoggingIn, "test");
            manager_->setSyncState(completed ? XmppManagerImpl::SyncState_Completed
                                             : XmppManagerImpl::SyncState_Available,
                                   "test");
        });
        core_.clear();
    }
    std::vector<Items> reportsOf(int kind) {
        std::vector<Items> found;
        for (const auto& report : core_.reportsOf(kind)) {
            found.push_back(FakeReportTarget::itemsOf(*report.payload));
        }
        return found;
    }
    std::vector<Items> changes() { return reportsOf(XmppReportTarget::XMPP_CONVERSATIONS); }
    // Runs the call with the record under the conversation mutex.
    void withNode(const char* jid, const std::function<void(ConversationNode&)>& call) {
        std::lock_guard<UniMutex> guard(manager_->conversationMutex());
        ConversationNode* node = manager_->findConversation(jid);
        ASSERT_NE(node, nullptr) << jid;
        call(*node);
    }

    ManualClock clock_;
    FakeReportTarget core_;
    std::unique_ptr<XmppManagerImpl> manager_;
};

TEST_F(XmppConversations, JoinRefusalsInTheirOrder) {
    const struct {
        const char* jid;
        bool active;
        bool completed;
        bool accepted;
        int error;
    } cases[] = {
        {kPeer, false, true, false, 2},
        {kPeer, true, false, false, 3},
        {"not a jid", false, false, false, 2},
        {"1002example.com", true, true, false, 1},
        {"@example.com", true, true, false, 1},
        {"1002@", true, true, false, 1},
        {"1002@e", true, true, false, 1},
        {"10a2@example.com", true, true, false, 1},
        {"1001@example.com", true, true, false, 1},
        {"1002@other.com", true, true, false, 1},
        {"team@conference.other.com", true, true, false, 1},
        {"1002@example.com", true, true, true, 0},
        {"Any \"room\"@conference.example.com", true, true, true, 0},
        {kRoom, true, true, false, 6},
    };
    onLoop([&] { manager_->addConversation(kRoom, "-1", true); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jid);
        ready(c.active, c.completed);
        int error = 0;
        EXPECT_EQ(manager_->joinConversation(c.jid, error), c.accepted);
        EXPECT_EQ(error, c.error);
        onLoop([] {});
        if (c.accepted) {
            // Added but closed until the service answers; nothing reported.
            withNode(c.jid, [](ConversationNode& node) {
                EXPECT_FALSE(node.joined);
                EXPECT_TRUE(node.archiveCursor.equals("-1"));
                EXPECT_NE(node.openedAt, xmpp::datetime::kNotATime);
            });
            EXPECT_TRUE(changes().empty());
        }
    }
}

TEST_F(XmppConversations, JoinRefusedWithoutInstantMessaging) {
    XmppManagerCfg cfg;
    cfg.jid = "1001@example.com";
    manager_->login(&core_, cfg);
    ready(true, true);
    int error = 0;
    EXPECT_FALSE(manager_->joinConversation(kPeer, error));
    EXPECT_EQ(error, 1);
    error = 0;
    EXPECT_FALSE(manager_->getConversation(kPeer, 5, error));
    EXPECT_EQ(error, 1);
}

TEST_F(XmppConversations, LeaveParticipantsAndArchiveRefusals) {
    onLoop([&] { manager_->addConversation(kPeer, "-1", true); });
    enum Op { Leave, Participants, Archive };
    const struct {
        Op op;
        const char* jid;
        int limit;
        bool active;
        bool completed;
        int error;
    } cases[] = {
        {Leave, "", 0, true, true, 1},
        {Leave, "1001@example.com", 0, true, true, 1},
        {Leave, kPeer, 0, false, true, 2},
        {Leave, kPeer, 0, true, false, 3},
        {Leave, "1009@example.com", 0, true, true, 5},
        {Participants, kPeer, 0, false, false, 1},
        {Participants, "", 0, true, true, 1},
        {Participants, kRoom, 0, false, true, 2},
        {Participants, kRoom, 0, true, false, 3},
        {Participants, kRoom, 0, true, true, 5},
        {Archive, kPeer, 0, true, true, 1},
        {Archive, kPeer, -3, true, true, 1},
        {Archive, "", 5, true, true, 1},
        {Archive, "1001@example.com", 5, true, true, 1},
        {Archive, kPeer, 5, false, true, 2},
        {Archive, kPeer, 5, true, false, 3},
        {Archive, "1009@example.com", 5, true, true, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.op) + " " + c.jid);
        ready(c.active, c.completed);
        int error = 0;
        bool result = true;
        if (c.op == Leave) result = manager_->leaveConversation(c.jid, error, false);
        if (c.op == Participants) result = manager_->getConversationParticipants(c.jid, error);
        if (c.op == Archive) result = manager_->getConversation(c.jid, c.limit, error);
        EXPECT_FALSE(result);
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(XmppConversations, OpenedBeforeCompletedReportedWithTheList) {
    ready(true, false);
    onLoop([&] {
        manager_->registerConversation(kPeer);
        manager_->addConversation(kRoom, "-1", true);
        manager_->registerConversation(kPeer);
    });
    EXPECT_TRUE(changes().empty());
    onLoop([&] { manager_->setSyncState(XmppManagerImpl::SyncState_Completed, "test"); });
    EXPECT_EQ(changes(), (std::vector<Items>{{"created", kRoom, kPeer}}));
}

TEST_F(XmppConversations, LifeOfARecordAndItsReports) {
    ready(true, true);
    onLoop([&] { manager_->registerConversation(kRoom); });
    onLoop([&] { manager_->addConversation(kPeer, "-1", true); });
    EXPECT_EQ(changes(), (std::vector<Items>{{"created", kRoom}, {"created", kPeer}}));
    core_.clear();

    // Disabled: closed without a report, history from the start again.
    withNode(kPeer, [](ConversationNode& node) { node.archiveCursor = "42"; });
    manager_->setConversationEnabled(kPeer, false);
    withNode(kPeer, [](ConversationNode& node) {
        EXPECT_FALSE(node.joined);
        EXPECT_TRUE(node.archiveCursor.equals("-1"));
    });
    // A record that is not open closes without a word.
    onLoop([&] { manager_->closeConversation(manager_->findConversation(kPeer)); });
    EXPECT_TRUE(changes().empty());
    manager_->setConversationEnabled(kPeer, true);
    EXPECT_EQ(changes(), (std::vector<Items>{{"created", kPeer}}));
    core_.clear();

    // Being left: a retraction notice does not take it.
    withNode(kRoom, [](ConversationNode& node) { node.retractRequestId = "r1"; });
    onLoop([&] { manager_->removeConversation(kRoom); });
    withNode(kRoom, [](ConversationNode& node) { EXPECT_TRUE(node.joined); });
    withNode(kRoom, [](ConversationNode& node) { node.retractRequestId = UniStr(); });
    onLoop([&] { manager_->removeConversation(kRoom); });
    EXPECT_EQ(manager_->findConversation(kRoom), nullptr);

    onLoop([&] { manager_->dropConversation(kPeer, true); });
    EXPECT_EQ(manager_->findConversation(kPeer), nullptr);
    EXPECT_EQ(changes(), (std::vector<Items>{{"deleted", kRoom}, {"deleted", kPeer}}));

    int error = 0;
    EXPECT_FALSE(manager_->leaveConversation(kPeer, error, false));
    EXPECT_EQ(error, 5);
}

TEST_F(XmppConversations, ArchivePages) {
    ready(true, true);
    const Items held = {kPeer, "latest", "1700000000000", "m9", "true", "true"};
    onLoop([&] {
        manager_->addConversation(kPeer, "-1", true);
        // What the recent conversations leave: one report and its id as cursor.
        manager_->queueMessage(kPeer, "latest", "1700000000000", "m9", true, true);
        manager_->archivePageDone(kPeer, "42");
    });
    EXPECT_TRUE(reportsOf(XmppReportTarget::XMPP_MESSAGES).empty());

    // Limit 1 with a report held: nothing asked, the held one is the page.
    int error = 0;
    EXPECT_TRUE(manager_->getConversation(kPeer, 1, error));
    onLoop([] {});
    EXPECT_EQ(reportsOf(XmppReportTarget::XMPP_MESSAGES), (std::vector<Items>{held}));
    withNode(kPeer, [](ConversationNode& node) {
        EXPECT_TRUE(node.archiveCursor.equals("42"));
        EXPECT_FALSE(node.archiveQueryRunning);
    });
    core_.clear();

    // An error answer to the page's request ends the page and keeps the
    // cursor; a result answer or another id leave the page running.
    auto answer = [](xmpp::IQ::Type type, const char* id) {
        xmpp::IQ iq(type);
        iq.setID(id);
        return iq;
    };
    onLoop([&] {
        withNode(kPeer, [](ConversationNode& node) {
            node.archiveQueryRunning = true;
            node.archiveRequestId = "q1";
        });
        manager_->queueMessage(kPeer, "older", "1600000000000", "m8", false, true);
        EXPECT_FALSE(manager_->handleArchiveAnswer(answer(xmpp::IQ::Error, "q2")));
        EXPECT_TRUE(manager_->handleArchiveAnswer(answer(xmpp::IQ::Result, "q1")));
        withNode(kPeer, [](ConversationNode& node) {
            EXPECT_TRUE(node.archiveQueryRunning);
            node.archiveRequestId = "q1";
        });
        EXPECT_TRUE(manager_->handleArchiveAnswer(answer(xmpp::IQ::Error, "q1")));
        EXPECT_FALSE(manager_->handleArchiveAnswer(answer(xmpp::IQ::Error, "q1")));
    });
    EXPECT_EQ(reportsOf(XmppReportTarget::XMPP_MESSAGES),
              (std::vector<Items>{{kPeer, "older", "1600000000000", "m8", "false", "true"}}));
    withNode(kPeer, [](ConversationNode& node) {
        EXPECT_TRUE(node.archiveCursor.equals("42"));
        EXPECT_FALSE(node.archiveQueryRunning);
    });
    core_.clear();

    // A page marked complete: the end marker closes it, then error 4.
    onLoop([&] {
        withNode(kPeer, [](ConversationNode& node) { node.archiveQueryRunning = true; });
        manager_->queueMessage(kPeer, "oldest", "1500000000000", "m1", false, true);
        manager_->archivePageDone(kPeer, "");
    });
    EXPECT_EQ(reportsOf(XmppReportTarget::XMPP_MESSAGES),
              (std::vector<Items>{{kPeer, "oldest", "1500000000000", "m1", "false", "true", kPeer,
                                   "", "", "", "false", "true"}}));
    EXPECT_FALSE(manager_->getConversation(kPeer, 5, error));
    EXPECT_EQ(error, 4);
    // The marker appended outside a page stays held: nothing more reported.
    EXPECT_EQ(reportsOf(XmppReportTarget::XMPP_MESSAGES).size(), 1u);
}

TEST_F(XmppConversations, SyncIsIdempotent) {
    ready(true, false);
    int error = 0;
    EXPECT_TRUE(manager_->syncConversations(error));
    onLoop([] {});
    EXPECT_EQ(changes(), (std::vector<Items>{{"created"}}));
    EXPECT_TRUE(manager_->syncConversations(error));
    onLoop([] {});
    EXPECT_EQ(changes().size(), 1u);
}

}  // namespace
