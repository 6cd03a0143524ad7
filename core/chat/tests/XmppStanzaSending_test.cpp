// Sending without a server: the refusals of sendInstantMsg, the message
// id's form, a message dropped after its id was handed out (logged with
// the id), and a conversation waiting for its contact reported again when
// the address book has it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/xmpp/DateTime.h"
#include "support/StanzaHarness.h"
#include "testsupport/LogCapture.h"

namespace {

using Reports = std::vector<StanzaHarness::Items>;

const char* const kPeer = "1002@example.com";
const char* const kRoom = "team@conference.example.com";

TEST(XmppStanzaSending, RefusalsAndTheMessageId) {
    StanzaHarness harness("1001@example.com");
    harness.addNode(kPeer);
    harness.ready(false, XmppManagerImpl::SyncState_Completed);
    EXPECT_TRUE(harness.manager().sendInstantMsg(kPeer, "hi").isEmpty());
    harness.ready(true, XmppManagerImpl::SyncState_Available);
    EXPECT_TRUE(harness.manager().sendInstantMsg(kPeer, "hi").isEmpty());
    harness.ready(true, XmppManagerImpl::SyncState_Completed);
    EXPECT_TRUE(harness.manager().sendInstantMsg("1003@example.com", "hi").isEmpty());
    // The record's JID exactly.
    EXPECT_TRUE(harness.manager().sendInstantMsg("1002@example.com/desk", "hi").isEmpty());

    LogCapture log("TaveshCore", UniLogger::LEVEL_WARN);
    const int64_t before = xmpp::datetime::nowUtc() / 1000;
    const std::string id = harness.manager().sendInstantMsg(kPeer, "secret words").c_str();
    const int64_t after = xmpp::datetime::nowUtc() / 1000;
    const std::string prefix = "1001@example.com/";
    ASSERT_EQ(id.compare(0, prefix.size(), prefix), 0) << id;
    const std::string digits = id.substr(prefix.size());
    ASSERT_FALSE(digits.empty());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << id;
    EXPECT_GE(std::stoll(digits), before);
    EXPECT_LE(std::stoll(digits), after);
    // No client to send it: dropped on the manager thread, with its id.
    harness.onLoop([] {});
    EXPECT_EQ(log.count("PRIM sendInstantMsg " + id + " dropped", UniLogger::LEVEL_WARN), 1);
    // The text is not logged.
    EXPECT_EQ(log.count("secret words"), 0);
}

TEST(XmppStanzaSending, DroppedWhenTheSynchronisationEndedInBetween) {
    StanzaHarness harness("1001@example.com");
    harness.addNode(kRoom);
    harness.ready(true, XmppManagerImpl::SyncState_Completed);
    LogCapture log("TaveshCore", UniLogger::LEVEL_WARN);
    std::string id;
    // Handed out, then the state changes before the send runs.
    harness.onLoop([&] {
        id = harness.manager().sendInstantMsg(kRoom, "to the room").c_str();
        harness.manager().setSyncState(XmppManagerImpl::SyncState_Available, "test");
    });
    ASSERT_FALSE(id.empty());
    harness.onLoop([] {});
    EXPECT_EQ(log.count("PRIM sendInstantMsg " + id + " dropped"), 1);
}

TEST(XmppStanzaSending, AwaitedContactReportedAgain) {
    StanzaHarness harness("1001@example.com");
    harness.ready(true, XmppManagerImpl::SyncState_Completed);
    harness.addNode(kPeer, [](ConversationNode& node) { node.archiveCursor = "m7"; });
    harness.addNode("1003@example.com");
    int status = 0;
    uint64_t idle = 0;
    bool chat = false;
    // Waiting for nobody: nothing.
    harness.manager().contactUpdated(kPeer, status, idle, chat);
    EXPECT_TRUE(harness.reports(XmppReportTarget::XMPP_CONVERSATIONS).empty());

    harness.manager().awaitContact(kPeer);
    EXPECT_TRUE(
        harness.withNode(kPeer, [](ConversationNode& node) { EXPECT_TRUE(node.awaitingContact); }));
    const int64_t before = xmpp::datetime::nowUtc();
    harness.manager().contactUpdated(kPeer, status, idle, chat);
    EXPECT_EQ(harness.reports(XmppReportTarget::XMPP_CONVERSATIONS), (Reports{{"updated", kPeer}}));
    EXPECT_TRUE(harness.withNode(kPeer, [&](ConversationNode& node) {
        EXPECT_FALSE(node.awaitingContact);
        EXPECT_TRUE(node.archiveCursor.equals("-1"));
        EXPECT_GE(node.openedAt, before);
    }));
    // Once only.
    harness.core().clear();
    harness.manager().contactUpdated(kPeer, status, idle, chat);
    EXPECT_TRUE(harness.reports(XmppReportTarget::XMPP_CONVERSATIONS).empty());

    // Not while the list is not synchronised.
    harness.ready(true, XmppManagerImpl::SyncState_Available);
    harness.manager().awaitContact("1003@example.com");
    EXPECT_TRUE(harness.withNode(
        "1003@example.com", [](ConversationNode& node) { EXPECT_FALSE(node.awaitingContact); }));
}

}  // namespace
