// The IQ handler on fixtures: the login phase's three answers in any order
// (the server's time and the clock offset, the own node's items, the
// subscriptions), with the own node found or missing; then the answers to
// a conversation's join, leave and participants requests as room events.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/xmpp/DateTime.h"
#include "support/StanzaHarness.h"
#include "testsupport/LogCapture.h"

namespace {

using Items = StanzaHarness::Items;
using Reports = std::vector<Items>;

const char* const kPeer = "1002@example.com";
const char* const kRoom = "team@conference.example.com";
const char* const kCreating = "PRIM completeLoginPhase: creating the own node 1001@example.com";
const char* const kFetching = "PRIM completeLoginPhase: fetching the recent conversations";
const char* const kSubscribing =
    "PRIM completeLoginPhase: subscribing to the own node 1001@example.com";

std::string utcIn(int64_t seconds) {
    return xmpp::datetime::toString(xmpp::datetime::nowUtc() + seconds * 1000000);
}

class LoginPhase : public StanzaHarness {
public:
    LoginPhase() {
        manager().setContactDownloadCompleted();
        onLoop([&] {
            manager().expectLoginAnswers("login-time", "login-items", "login-subscriptions");
        });
        core().clear();
    }
    std::vector<std::string> completionSteps(const LogCapture& log) {
        std::vector<std::string> steps;
        for (const std::string& line : log.lines()) {
            if (line.find("PRIM completeLoginPhase:") == 0) steps.push_back(line);
        }
        return steps;
    }
};

TEST(XmppStanzaAnswers, EntityTimeAnHourAheadGivesTheOffset) {
    LoginPhase harness;
    LogCapture log("TaveshCore", UniLogger::LEVEL_INFO);
    const std::string ahead = utcIn(3600);
    harness.feed("iq_entity_time.xml", {{"@UTC@", ahead}});
    int64_t offset = 0;
    int64_t loginTime = 0;
    harness.onLoop([&] {
        offset = harness.manager().getServerClockOffsetMs();
        loginTime = harness.manager().getServerLoginTime();
    });
    // The time the test read and the time the handler read differ by the
    // stanza's way to the handler, far below a second.
    EXPECT_LE(offset, 3600000);
    EXPECT_GT(offset, 3600000 - 1000);
    EXPECT_EQ(loginTime, xmpp::datetime::fromString(ahead));
    EXPECT_EQ(log.count("PRIM serverLoginTime_ = " + ahead + ", clientLoginTime_ = "), 1);
    EXPECT_FALSE(harness.manager().isActive());
}

TEST(XmppStanzaAnswers, LoginPhaseWithTheOwnNodeFoundOrMissing) {
    const struct {
        const char* name;
        std::vector<const char*> answers;
        std::vector<const char*> nodes;
        std::vector<std::string> steps;
    } cases[] = {
        {"own node with two members, subscribed to a room and the own node",
         {"iq_entity_time.xml", "iq_own_items.xml", "iq_subscriptions.xml"},
         {kPeer, "1003@example.com", kRoom},
         {kFetching}},
        {"in another order",
         {"iq_subscriptions.xml", "iq_own_items.xml", "iq_entity_time.xml"},
         {kPeer, "1003@example.com", kRoom},
         {kFetching}},
        {"own node missing",
         {"iq_entity_time.xml", "iq_own_items_missing.xml", "iq_subscriptions.xml"},
         {kRoom},
         {kCreating, kFetching, kSubscribing}},
        {"own node not subscribed",
         {"iq_own_items.xml", "iq_subscriptions_without_own.xml", "iq_entity_time.xml"},
         {kPeer, "1003@example.com", kRoom},
         {kCreating, kFetching, kSubscribing}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoginPhase harness;
        LogCapture log("TaveshCore", UniLogger::LEVEL_DEBUG);
        for (size_t i = 0; i < c.answers.size(); ++i) {
            EXPECT_FALSE(harness.manager().isActive());
            harness.feed(c.answers[i], {{"@UTC@", utcIn(0)}});
        }
        EXPECT_TRUE(harness.manager().isActive());
        EXPECT_TRUE(harness.manager().isLoginRequestsDone());
        EXPECT_EQ(harness.completionSteps(log), c.steps);
        for (const char* node : c.nodes) {
            EXPECT_TRUE(harness.withNode(node, [](ConversationNode& record) {
                EXPECT_TRUE(record.archiveCursor.equals("-1"));
                EXPECT_TRUE(record.joined);
            })) << node;
        }
        int count = 0;
        harness.onLoop([&] { count = harness.manager().conversations().size(); });
        EXPECT_EQ(count, static_cast<int>(c.nodes.size()));
        EXPECT_EQ(harness.reports(XmppReportTarget::XMPP_AVAILABILITY), (Reports{{"true"}}));
    }
}

TEST(XmppStanzaAnswers, LoginAnswersOnceActiveAreNoLoginAnswers) {
    LoginPhase harness;
    harness.ready(true, XmppManagerImpl::SyncState_Completed);
    harness.feed("iq_own_items.xml");
    EXPECT_FALSE(harness.withNode(kPeer));
}

struct Pending {
    const char* publish = "";
    const char* subscribe = "";
    const char* retract = "";
    const char* unsubscribe = "";
    const char* participants = "";
};

TEST(XmppStanzaAnswers, RoomEvents) {
    using Answer = std::pair<const char*, const char*>;  // fixture, id
    const struct {
        const char* name;
        const char* jid;
        Pending pending;
        std::vector<Answer> answers;
        Reports events;
        bool nodeStays;
    } cases[] = {
        {"room join: publish result, subscribe error",
         kRoom,
         {"p1", "s1"},
         {{"iq_result_join.xml", "p1"}, {"iq_error_join.xml", "s1"}},
         {{kRoom, "selfJoinFailed", "MeetingFull"}},
         false},
        {"room join: both results",
         kRoom,
         {"p1", "s1"},
         {{"iq_result_join.xml", "s1"}, {"iq_result_join.xml", "p1"}},
         {{kRoom, "selfJoined", ""}},
         true},
        {"one-to-one join",
         kPeer,
         {"p2"},
         {{"iq_result_join.xml", "p2"}},
         {{kPeer, "selfJoined", ""}},
         true},
        {"leave: results or errors",
         kRoom,
         {"", "", "x1", "u1"},
         {{"iq_result_join.xml", "x1"}, {"iq_error_join.xml", "u1"}},
         {{kRoom, "selfLeft", ""}},
         false},
        {"participants",
         kRoom,
         {"", "", "", "", "q1"},
         {{"iq_participants.xml", "q1"}},
         {{kRoom, "gotParticipants", "", kPeer, "ann@example.com"}},
         true},
        {"participants answered without items",
         kRoom,
         {"", "", "", "", "q1"},
         {{"iq_result_join.xml", "q1"}},
         {},
         true},
        {"an answer nobody waits for",
         kRoom,
         {"p1", "s1"},
         {{"iq_result_join.xml", "zz"}},
         {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StanzaHarness harness;
        harness.ready(true, XmppManagerImpl::SyncState_Completed);
        harness.addNode(c.jid, [&](ConversationNode& node) {
            node.publishRequestId = c.pending.publish;
            node.subscribeRequestId = c.pending.subscribe;
            node.retractRequestId = c.pending.retract;
            node.unsubscribeRequestId = c.pending.unsubscribe;
            node.participantsRequestId = c.pending.participants;
            node.joined = false;
        });
        for (size_t i = 0; i < c.answers.size(); ++i) {
            // Nothing until the last answer.
            EXPECT_TRUE(harness.reports(XmppReportTarget::XMPP_PARTICIPANTS).empty());
            harness.feed(c.answers[i].first, {{"@ID@", c.answers[i].second}});
        }
        EXPECT_EQ(harness.reports(XmppReportTarget::XMPP_PARTICIPANTS), c.events);
        EXPECT_EQ(harness.withNode(c.jid), c.nodeStays);
    }
}

TEST(XmppStanzaAnswers, JoinedOpensAndLeftHandsOverTheHeldPage) {
    StanzaHarness harness;
    harness.ready(true, XmppManagerImpl::SyncState_Completed);
    harness.addNode(kPeer, [](ConversationNode& node) {
        node.joined = false;
        node.publishRequestId = "p1";
    });
    harness.feed("iq_result_join.xml", {{"@ID@", "p1"}});
    EXPECT_TRUE(harness.withNode(kPeer, [](ConversationNode& node) { EXPECT_TRUE(node.joined); }));
    EXPECT_EQ(harness.reports(XmppReportTarget::XMPP_CONVERSATIONS), (Reports{{"created", kPeer}}));
    harness.core().clear();

    harness.withNode(kPeer, [](ConversationNode& node) {
        node.retractRequestId = "x1";
        node.pendingArchive = std::make_unique<XmppReportPayload>();
        node.pendingArchive->addText(kPeer);
        node.pendingArchive->addText("held");
    });
    harness.feed("iq_result_join.xml", {{"@ID@", "x1"}});
    EXPECT_FALSE(harness.withNode(kPeer));
    EXPECT_EQ(harness.reports(XmppReportTarget::XMPP_MESSAGES), (Reports{{kPeer, "held"}}));
    EXPECT_EQ(harness.reports(XmppReportTarget::XMPP_CONVERSATIONS), (Reports{{"deleted", kPeer}}));
    EXPECT_EQ(harness.reports(XmppReportTarget::XMPP_PARTICIPANTS),
              (Reports{{kPeer, "selfLeft", ""}}));
}

TEST(XmppStanzaAnswers, ArchiveErrorAnswerEndsThePage) {
    StanzaHarness harness;
    harness.ready(true, XmppManagerImpl::SyncState_Completed);
    harness.addNode(kPeer, [](ConversationNode& node) {
        node.archiveRequestId = "mam1";
        node.archiveQueryRunning = true;
        node.archiveCursor = "arch-9";
    });
    // From our own archive, not the service.
    harness.feedText("<iq type='error' id='mam1' from='1001@example.com'/>");
    EXPECT_TRUE(harness.withNode(kPeer, [](ConversationNode& node) {
        EXPECT_FALSE(node.archiveQueryRunning);
        EXPECT_TRUE(node.archiveRequestId.isEmpty());
        EXPECT_TRUE(node.archiveCursor.equals("arch-9"));
    }));
}

}  // namespace
