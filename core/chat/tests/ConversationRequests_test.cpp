// The stanzas that keep conversations on the service, compared element by
// element with the fixtures in tests/data; the error texts; room JIDs.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "chat/conversation/ConversationErrors.h"
#include "chat/conversation/ConversationList.h"
#include "chat/conversation/ConversationRequests.h"
#include "chat/xmpp/DateTime.h"
#include "chat/xmpp/detail/StanzaCodec.h"
#include "chat/xmpp/detail/XmlElementText.h"
#include "support/XmlTreeMatch.h"
#include "testsupport/TestFiles.h"

namespace {

using namespace conversation;

const xmpp::JID kOwn("1001@example.com/desk");
const std::string kRoom = "team@conference.example.com";

std::string differenceFromFixture(const std::string& fixture, const xmpp::Stanza& stanza) {
    const std::string text = test_files::readFile(std::string(UNI_TEST_DATA_DIR "/") + fixture);
    std::unique_ptr<gloox::Tag> expected = xmpp::codec::parseElement(text);
    if (!expected) return "fixture " + fixture + " does not parse";
    std::unique_ptr<gloox::Tag> written(xmpp::codec::writeStanza(stanza));
    if (!written) return "the stanza is not written";
    return xml_match::difference(*expected, *written);
}

TEST(ConversationRequests, WireFormsMatchTheFixtures) {
    const xmpp::JID service = pubSubService(kOwn);
    const xmpp::JID bare = kOwn.toBare();
    const int64_t end = xmpp::datetime::fromString("2026-12-19T10:20:30.25Z");
    const int64_t wholeSecond = xmpp::datetime::fromString("2026-12-19T10:20:30Z");
    const struct {
        const char* fixture;
        std::function<xmpp::StanzaRef()> build;
    } cases[] = {
        {"pubsub_publish_member.xml",
         [&] { return publishMemberRequest(service, "1001@example.com", "1002@example.com"); }},
        {"pubsub_subscribe_node.xml", [&] { return subscribeNodeRequest(service, kRoom, bare); }},
        {"pubsub_retract_member.xml",
         [&] { return retractMemberRequest(service, kRoom, "1001@example.com"); }},
        {"pubsub_unsubscribe_node.xml",
         [&] { return unsubscribeNodeRequest(service, kRoom, bare); }},
        {"pubsub_create_node.xml",
         [&] { return createConversationNodeRequest(service, "1001@example.com"); }},
        {"pubsub_node_items.xml", [&] { return requestNodeItemsRequest(service, kRoom); }},
        {"pubsub_subscriptions.xml", [&] { return requestSubscriptionsRequest(service); }},
        {"muc_room_entry.xml", [&] { return roomPresence(kRoom, kOwn, true); }},
        {"muc_room_exit.xml", [&] { return roomPresence(kRoom, kOwn, false); }},
        {"mam_query_newest_one_to_one.xml",
         [&] { return archiveQueryRequest(bare, "1002@example.com", end, 10, "-1"); }},
        {"mam_query_before_room.xml",
         [&] { return archiveQueryRequest(bare, kRoom, wholeSecond, 9, "4711"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        xmpp::StanzaRef stanza = c.build();
        ASSERT_TRUE(stanza);
        EXPECT_EQ(differenceFromFixture(c.fixture, *stanza), "");
    }
}

TEST(ConversationRequests, ErrorTexts) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {1, "WrongParameter"}, {2, "LoginInProgress"}, {3, "SyncInProgress"}, {4, "NoMoreMessages"},
        {5, "JoinFirst"},      {6, "AlreadyJoined"},   {0, nullptr},          {7, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const char* text = errorText(c.code);
        if (c.text == nullptr) {
            EXPECT_EQ(text, nullptr);
        } else {
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, c.text);
        }
    }
}

TEST(ConversationRequests, RoomJids) {
    const struct {
        const char* jid;
        bool room;
    } cases[] = {
        {"team@conference.example.com", true},
        {"x@conference", true},
        {"@conference.example.com", false},
        {"1002@example.com", false},
        {"", false},
        {"conference.example.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jid);
        EXPECT_EQ(isRoomJid(c.jid), c.room);
    }
}

TEST(ConversationRequests, ListLooksUpFromTheLastAndRemovesInPlace) {
    ConversationList list;
    ConversationNode* first = append(list, "1002@example.com", "-1");
    append(list, kRoom.c_str(), "-1");
    ConversationNode* again = append(list, "1002@example.com", "77");
    EXPECT_EQ(find(list, "1002@example.com"), again);
    EXPECT_EQ(indexOf(list, "1002@example.com"), 2);
    EXPECT_EQ(find(list, "1002@example.co"), nullptr);
    again->pendingArchive = std::make_unique<XmppReportPayload>();
    again->pendingArchive->addText("held");
    removeAt(list, 2);
    EXPECT_EQ(find(list, "1002@example.com"), first);
    removeAt(list, 0);
    ASSERT_EQ(list.size(), 1);
    EXPECT_TRUE(list.get(0)->jid.equals(kRoom.c_str()));
    EXPECT_EQ(list.get(0)->archiveCursor.equals("-1"), true);
    clear(list);
    EXPECT_EQ(list.size(), 0);
}

}  // namespace
