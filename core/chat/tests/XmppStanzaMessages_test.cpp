// The message handler on fixtures: live one-to-one and room messages (our
// own echo, another device of ours, members named by their quoted JIDs),
// offline messages lowering the server's login time, carbons and archive
// results with the senders they are taken from, archive ends, and
// conversation notifications, all in through the manager's one entry.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/stanza/StanzaRules.h"
#include "chat/xmpp/DateTime.h"
#include "support/StanzaHarness.h"
#include "testsupport/LogCapture.h"

namespace {

using Items = StanzaHarness::Items;

// Each test builds a harness around a manager, puts it in a synchronisation state, feeds it
// stanzas and compares the reports that reached the core with lists of strings. A message report
// is six items in a fixed order: JID, body, time in milliseconds, message id, whether we sent it,
// whether it came from the archive. The tests also look at the conversation nodes, where the
// archive cursor and the results held for a page live. Manager values are read on its loop through
// the harness. The last test leaves the manager out and calls the sender and nickname rules
// directly.
const char* const kPeer = "1002@example.com";
const char* const kRoom = "team@conference.example.com";
// A timestamp taken from the clock while the stanza was handled.
const char* const kNow = "now";

// fromString counts microseconds while reports carry milliseconds, hence the division:
// "2020-05-01T08:00:00.500Z" gives 1588320000500.
int64_t millis(const char* stamp) {
    return xmpp::datetime::fromString(stamp) / 1000;
}

// The six items of a message report; a timestamp of kNow is checked to lie
// within the test's own readings of the clock.
void expectMessage(const Items& got, const Items& wanted, int64_t before, int64_t after) {
    // The sizes must agree before the loop indexes both lists. A fatal failure here leaves only
    // this helper; the calling test goes on.
    ASSERT_EQ(got.size(), wanted.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // The index is tested as well as the text because a body may itself be "now", as in the
        // msg_chat_live_no_id.xml case, and that body has to be compared literally.
        if (i == 2 && wanted[i] == kNow) {
            const int64_t at = std::stoll(got[i]);
            EXPECT_GE(at, before);
            EXPECT_LE(at, after);
        } else {
            EXPECT_EQ(got[i], wanted[i]) << "item " << i;
        }
    }
}

// Each row feeds one fixture to a fresh manager. Rows with an empty report expect silence, and
// rows with a newNode also expect a conversation for that peer. Its cursor starts at the id of the
// message that opened it, such as "m1", or at "-1" when the message had no id.
TEST(XmppStanzaMessages, LiveMessages) {
    const struct {
        const char* fixture;
        Items report;  // empty: nothing reported
        const char* newNode;
        const char* cursor;
    } cases[] = {
        {"msg_room_own_echo.xml", {}, nullptr, nullptr},
        {"msg_room_other_device.xml",
         {kRoom, "from my phone", kNow, "r2", "true", "false"},
         nullptr,
         nullptr},
        {"msg_room_member.xml",
         {"team@conference.example.com/ann", "hello room", kNow, "r3", "false", "false"},
         nullptr,
         nullptr},
        {"msg_room_plain_nickname.xml",
         {kRoom, "no quotes", kNow, "r4", "false", "false"},
         nullptr,
         nullptr},
        {"msg_room_unparsable_member.xml",
         {"team@conference.example.com/", "odd", kNow, "r5", "false", "false"},
         nullptr,
         nullptr},
        {"msg_chat_delayed.xml",
         {kPeer, "while you were away", "1588320000500", "m1", "false", "false"},
         kPeer,
         "m1"},
        {"msg_chat_live_no_id.xml", {kPeer, "now", kNow, "", "false", "false"}, kPeer, "-1"},
        {"msg_chat_error.xml", {}, nullptr, nullptr},
        {"msg_chat_no_body.xml", {}, nullptr, nullptr},
        {"msg_carbon_sent.xml",
         {kPeer, "sent from my phone", kNow, "m10", "true", "false"},
         kPeer,
         "m10"},
        {"msg_carbon_received.xml",
         {"1003@example.com", "to your phone", kNow, "m11", "false", "false"},
         "1003@example.com",
         "m11"},
        {"msg_carbon_forged.xml", {}, nullptr, nullptr},
        {"msg_carbon_own_resource.xml", {}, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        StanzaHarness harness;
        harness.ready(true, XmppManagerImpl::SyncState_Completed);
        // The clock is read on both sides of the feed, so a time taken while handling must fall
        // between the two readings. They are cut to milliseconds like the report, which keeps the
        // bounds inclusive.
        const int64_t before = xmpp::datetime::nowUtc() / 1000;
        harness.feed(c.fixture);
        const int64_t after = xmpp::datetime::nowUtc() / 1000;
        const std::vector<Items> reports = harness.reports(XmppReportTarget::XMPP_MESSAGES);
        if (c.report.empty()) {
            EXPECT_TRUE(reports.empty());
        } else {
            // Guards reports[0] below. A failure ends the whole test, so later rows are not run.
            ASSERT_EQ(reports.size(), 1u);
            expectMessage(reports[0], c.report, before, after);
        }
        // The first message of a one-to-one peer adds its conversation.
        if (c.newNode != nullptr) {
            // The result of withNode is checked too: without a node the expectations inside the
            // callback would not run, and their absence would go unnoticed.
            EXPECT_TRUE(harness.withNode(c.newNode, [&](ConversationNode& node) {
                EXPECT_TRUE(node.archiveCursor.equals(c.cursor));
                EXPECT_TRUE(node.joined);
            }));
        }
        // Checked for each row: a live room message, even one that is reported, does not add a
        // conversation for the room.
        EXPECT_FALSE(harness.withNode(kRoom));
    }
}

// The table above shows only that this fixture reports nothing. The log line shows the reason: it
// was dropped because of its sender, here the peer's full JID, and not for some other failure on
// the way.
TEST(XmppStanzaMessages, ForgedCarbonDroppedAtDebug) {
    StanzaHarness harness;
    harness.ready(true, XmppManagerImpl::SyncState_Completed);
    // The capture has to exist before the feed and has to include DEBUG, the level at which the
    // drop is logged.
    LogCapture log("TaveshCore", UniLogger::LEVEL_DEBUG);
    harness.feed("msg_carbon_forged.xml");
    EXPECT_EQ(log.count("PRIM carbon from 1002@example.com/desk dropped", UniLogger::LEVEL_DEBUG),
              1);
    EXPECT_FALSE(harness.withNode("1003@example.com"));
}

// Follows one login time through four stages on the same manager: unset, set by the server's
// answer to 2021-01-01, lowered to 2020-05-01 by a delayed message, then left alone by a stamp of
// 2020-06-01.
TEST(XmppStanzaMessages, DelayLowersTheServerLoginTimeOnlyWhenEarlier) {
    StanzaHarness harness;
    harness.ready(true, XmppManagerImpl::SyncState_Completed);
    int64_t loginTime = 0;
    harness.onLoop([&] { loginTime = harness.manager().getServerLoginTime(); });
    // Without a connection there is no login time yet: any stamp is earlier.
    EXPECT_EQ(loginTime, xmpp::datetime::kNotATime);
    // The login phase's time answer sets it (and the clock offset with it).
    harness.ready(false, XmppManagerImpl::SyncState_Completed);
    // The first argument is the id under which the time answer is awaited; it must match the
    // id='t' of the iq fed next.
    harness.onLoop([&] { harness.manager().expectLoginAnswers("t", "", "x"); });
    harness.feedText(
        "<iq type='result' id='t' from='example.com'><time xmlns='urn:xmpp:time'>"
        "<tzo>+00:00</tzo><utc>2021-01-01T00:00:00Z</utc></time></iq>");
    // The offset depends on the local clock at the moment the answer was handled, so it differs
    // from run to run. It is read back here and used in the expected report times at the end.
    int64_t offset = 0;
    harness.onLoop([&] {
        loginTime = harness.manager().getServerLoginTime();
        offset = harness.manager().getServerClockOffsetMs();
    });
    // The login time stays in microseconds, as fromString returns it, and on the server's clock.
    EXPECT_EQ(loginTime, xmpp::datetime::fromString("2021-01-01T00:00:00Z"));

    LogCapture log("TaveshCore", UniLogger::LEVEL_INFO);
    harness.feed("msg_chat_delayed.xml");
    harness.onLoop([&] { loginTime = harness.manager().getServerLoginTime(); });
    EXPECT_EQ(loginTime, xmpp::datetime::fromString("2020-05-01T08:00:00.500Z"));
    // The logged line shows 2021-01-01, the login time before this message lowered it.
    EXPECT_EQ(log.count("PRIM due to offline messages serverLoginTime_ = 2021-01-01T00:00:00Z"), 1);
    // A later stamp leaves it.
    harness.feed("msg_chat_delayed.xml", {{"2020-05-01", "2020-06-01"}});
    harness.onLoop([&] { loginTime = harness.manager().getServerLoginTime(); });
    EXPECT_EQ(loginTime, xmpp::datetime::fromString("2020-05-01T08:00:00.500Z"));
    // The capture spans both feeds, so a count still at 1 means the second message logged no
    // lowering.
    EXPECT_EQ(log.count("PRIM due to offline messages"), 1);
    // Both reported with their stamps, on the local clock.
    const Items all = harness.allItems(XmppReportTarget::XMPP_MESSAGES);
    // Two messages of six items each, which puts their times at 2 and at 6 + 2 = 8.
    ASSERT_EQ(all.size(), 12u);
    // Subtracting the offset turns a server time into a local one. The rows of LiveMessages had no
    // time answer, and there the same stamp is reported unchanged.
    EXPECT_EQ(all[2], std::to_string(millis("2020-05-01T08:00:00.500Z") - offset));
    EXPECT_EQ(all[8], std::to_string(millis("2020-06-01T08:00:00.500Z") - offset));
}

// Archive stanzas change only the node: an accepted result is held in pendingArchive and leaves
// the cursor at "-1", while an accepted end with more to come moves the cursor to "arch-1". The
// forged rows must leave both as they were.
TEST(XmppStanzaMessages, ArchiveResultsAndEnds) {
    const struct {
        const char* fixture;
        const char* node;
        Items held;  // the node's held reports after the stanza
        const char* cursor;
    } cases[] = {
        {"msg_archive_sent.xml",
         kPeer,
         {kPeer, "mine, archived", std::to_string(millis("2024-03-01T10:00:00Z")), "arch-1", "true",
          "true"},
         "-1"},
        {"msg_archive_received.xml",
         kPeer,
         {kPeer, "theirs, archived", std::to_string(millis("2024-03-01T09:59:00Z")), "m20", "false",
          "true"},
         "-1"},
        {"msg_archive_room_own.xml",
         kRoom,
         {kRoom, "mine in the room", std::to_string(millis("2024-03-01T11:00:00Z")), "m21", "true",
          "true"},
         "-1"},
        {"msg_archive_room_member.xml",
         kRoom,
         {"team@conference.example.com/ann", "ann in the room",
          std::to_string(millis("2024-03-01T11:00:01Z")), "m22", "false", "true"},
         "-1"},
        {"msg_archive_forged.xml", kPeer, {}, "-1"},
        {"msg_archive_fin_forged.xml", kPeer, {}, "-1"},
        {"msg_archive_fin_more.xml", kPeer, {}, "arch-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        StanzaHarness harness;
        harness.ready(true, XmppManagerImpl::SyncState_Completed);
        // The node is put in place beforehand because the check below looks it up, and an archive
        // result does not create it.
        harness.addNode(c.node);
        harness.feed(c.fixture);
        // A node without a pending page counts as an empty list, so the rows that hold nothing can
        // be compared in the same way as the others.
        EXPECT_TRUE(harness.withNode(c.node, [&](ConversationNode& node) {
            const Items held =
                node.pendingArchive ? FakeReportTarget::itemsOf(*node.pendingArchive) : Items();
            EXPECT_EQ(held, c.held);
            EXPECT_TRUE(node.archiveCursor.equals(c.cursor)) << node.archiveCursor.c_str();
        }));
        // Archived messages wait for their page; they add no conversation.
        EXPECT_TRUE(harness.reports(XmppReportTarget::XMPP_MESSAGES).empty());
        EXPECT_TRUE(harness.reports(XmppReportTarget::XMPP_CONVERSATIONS).empty());
    }
}

// With the last page, the held results and an end marker go out in one report and the node's
// archive state is cleared.
TEST(XmppStanzaMessages, CompleteEndHandsThePageOverWithTheEndMarker) {
    StanzaHarness harness;
    harness.ready(true, XmppManagerImpl::SyncState_Completed);
    // No query goes out in this test, so the flag is set by hand; otherwise finding it false
    // afterwards would prove nothing.
    harness.addNode(kPeer, [](ConversationNode& node) { node.archiveQueryRunning = true; });
    harness.feed("msg_archive_sent.xml");
    harness.feed("msg_archive_fin_complete.xml");
    EXPECT_TRUE(harness.withNode(kPeer, [](ConversationNode& node) {
        // An empty cursor means the archive is read to its end. It differs from "-1", the value of
        // a fresh node, and from an id, which marks where the next page goes on.
        EXPECT_TRUE(node.archiveCursor.isEmpty());
        EXPECT_FALSE(node.archiveQueryRunning);
        EXPECT_FALSE(node.pendingArchive);
    }));
    const std::vector<Items> pages = harness.reports(XmppReportTarget::XMPP_MESSAGES);
    ASSERT_EQ(pages.size(), 1u);
    // The second group of six is the end marker: the conversation's JID with empty body, time and
    // id, not ours, but flagged as archived.
    const Items wanted = {kPeer,
                          "mine, archived",
                          std::to_string(millis("2024-03-01T10:00:00Z")),
                          "arch-1",
                          "true",
                          "true",
                          kPeer,
                          "",
                          "",
                          "",
                          "false",
                          "true"};
    EXPECT_EQ(pages[0], wanted);
}

// The steps share one manager and build on each other's nodes, so their order matters. Clearing
// the core between them keeps each comparison to the reports of its own step.
TEST(XmppStanzaMessages, ConversationNotifications) {
    StanzaHarness harness;
    harness.ready(true, XmppManagerImpl::SyncState_Completed);
    using Reports = std::vector<Items>;

    harness.feed("msg_pubsub_joined.xml");
    EXPECT_TRUE(harness.withNode(kRoom));
    EXPECT_EQ(harness.reports(XmppReportTarget::XMPP_PARTICIPANTS),
              (Reports{{kRoom, "joined", "", kPeer}}));
    EXPECT_EQ(harness.reports(XmppReportTarget::XMPP_CONVERSATIONS), (Reports{{"created", kRoom}}));
    harness.core().clear();

    // One notification can name several members who left; they share a single report after the
    // three leading items. The room stays, as we are not among them.
    harness.feed("msg_pubsub_left.xml");
    EXPECT_EQ(harness.reports(XmppReportTarget::XMPP_PARTICIPANTS),
              (Reports{{kRoom, "left", "", kPeer, "1003@example.com"}}));
    EXPECT_TRUE(harness.withNode(kRoom));
    harness.core().clear();

    // When we are the one who left, the node goes and only "deleted" is reported, without a
    // participant event.
    harness.feed("msg_pubsub_self_left.xml");
    EXPECT_FALSE(harness.withNode(kRoom));
    EXPECT_EQ(harness.reports(XmppReportTarget::XMPP_CONVERSATIONS), (Reports{{"deleted", kRoom}}));
    EXPECT_TRUE(harness.reports(XmppReportTarget::XMPP_PARTICIPANTS).empty());
    harness.core().clear();

    // Only ourselves on the node: the conversation, no event.
    harness.feed("msg_pubsub_only_self.xml");
    EXPECT_TRUE(harness.withNode(kRoom));
    EXPECT_TRUE(harness.reports(XmppReportTarget::XMPP_PARTICIPANTS).empty());

    // Our own node names our conversations.
    harness.addNode("1005@example.com");
    harness.feed("msg_pubsub_own_node.xml");
    EXPECT_TRUE(harness.withNode("1004@example.com"));
    EXPECT_FALSE(harness.withNode("1005@example.com"));

    // The same from anyone but the service changes nothing.
    harness.addNode("1005@example.com");
    harness.core().clear();
    harness.feed("msg_pubsub_forged.xml");
    EXPECT_FALSE(harness.withNode("1006@example.com"));
    EXPECT_TRUE(harness.withNode("1005@example.com"));
    EXPECT_TRUE(harness.core().reports().empty());
}

// In SyncState_Available the room is still recorded, but the participant event seen in the
// Completed state is held back.
TEST(XmppStanzaMessages, NotificationsOutsideCompletedPostNoEvent) {
    StanzaHarness harness;
    harness.ready(true, XmppManagerImpl::SyncState_Available);
    harness.feed("msg_pubsub_joined.xml");
    EXPECT_TRUE(harness.withNode(kRoom));
    EXPECT_TRUE(harness.reports(XmppReportTarget::XMPP_PARTICIPANTS).empty());
}

// Carbons need our own bare JID as sender. Archive stanzas may also come with no sender at all.
// The service is "pubsub." before our domain, with neither user nor resource. The domain is
// compared without regard to case.
TEST(XmppStanzaRules, SendersAndNicknames) {
    const xmpp::JID own("1001@example.com/desk");
    const struct {
        const char* from;
        bool carbon;
        bool archive;
        bool service;
    } senders[] = {
        {"", false, true, false},
        {"1001@example.com", true, true, false},
        {"1001@EXAMPLE.com", true, true, false},
        {"1001@example.com/phone", false, false, false},
        {"1002@example.com", false, false, false},
        {"example.com", false, false, false},
        {"pubsub.example.com", false, false, true},
        {"pubsub.example.com/x", false, false, false},
        {"pubsub.other.com", false, false, false},
        {"1001@pubsub.example.com", false, false, false},
    };
    for (const auto& s : senders) {
        SCOPED_TRACE(s.from);
        const xmpp::JID from(s.from);
        EXPECT_EQ(stanza::isCarbonSender(from, own), s.carbon);
        EXPECT_EQ(stanza::isArchiveSender(from, own), s.archive);
        EXPECT_EQ(stanza::isPubSubService(from, own), s.service);
    }
    // The member is the text between the first and the last quote, so "a"b" in quotes keeps its
    // inner quote. An empty pair gives an empty string, which is a result and differs from none; a
    // single quote gives none.
    const struct {
        const char* nickname;
        const char* quoted;  // null: none
    } nicknames[] = {
        {"\"ann@example.com/x\"", "ann@example.com/x"},
        {"Ann \"ann@example.com\" (away)", "ann@example.com"},
        {"\"a\"b\"", "a\"b"},
        {"\"\"", ""},
        {"\"one", nullptr},
        {"", nullptr},
        {"plain", nullptr},
    };
    for (const auto& n : nicknames) {
        SCOPED_TRACE(n.nickname);
        const auto quoted = stanza::quotedMember(n.nickname);
        EXPECT_EQ(quoted.has_value(), n.quoted != nullptr);
        // EXPECT_EQ does not stop the test, so both sides are checked again before either is
        // dereferenced.
        if (quoted && n.quoted) {
            EXPECT_EQ(*quoted, n.quoted);
        }
    }
}

}  // namespace
