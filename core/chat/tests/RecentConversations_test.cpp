// The conversations service's reply: the array found inside other text,
// elements checked and skipped one by one, times in client time, ids.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/conversation/RecentConversations.h"
#include "testsupport/TestFiles.h"

namespace {

using conversation::parseRecentsReply;
using conversation::RecentMessage;

const xmpp::JID kOwn("1001@example.com/desk");

std::vector<std::string> fieldsOf(const RecentMessage& m) {
    return {m.peer, m.body, m.timestamp, m.messageId, m.lastId, m.outgoing ? "out" : "in"};
}

TEST(RecentConversations, MixedReplyFromTheFixture) {
    const std::string text = test_files::readFile(UNI_TEST_DATA_DIR "/recents_mixed.txt");
    ASSERT_FALSE(text.empty());
    // The server's clock is 2 s ahead: every time comes back 2000 ms earlier.
    const auto reply = parseRecentsReply(text, 2000, kOwn);
    EXPECT_TRUE(reply.bracketed);
    EXPECT_TRUE(reply.accepted);
    EXPECT_EQ(reply.entries, 10);
    EXPECT_EQ(reply.arrayText.front(), '[');
    EXPECT_EQ(reply.arrayText.back(), ']');
    const std::vector<std::vector<std::string>> expected = {
        {"1002@example.com", "hello", "1766139998123", "a1", "501", "in"},
        // The delay stamp wins over "timestamp"; no id: "message_id".
        {"1003@example.com", "no id", "1766138398500", "502", "502", "in"},
        {"team@conference.example.com", "from my phone", "1766139998000", "m3", "0", "out"},
    };
    ASSERT_EQ(reply.messages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(fieldsOf(reply.messages[i]), expected[i]) << i;
    }
}

TEST(RecentConversations, ReplyShapes) {
    const std::string good =
        "{\"timestamp\": 1000000, \"peer_jid\": \"1002@example.com\", \"message_id\": 5, "
        "\"message\": \"<message from='1002@example.com'><body>x</body></message>\"}";
    const struct {
        std::string text;
        bool bracketed;
        bool accepted;
        int entries;
        size_t messages;
    } cases[] = {
        {"", false, false, 0, 0},
        {"no array here", false, false, 0, 0},
        {"] before [", false, false, 0, 0},
        {"[\"OK\", {\"recents\": []}]", true, true, 0, 0},
        {"[\"OK\", {}]\n", true, true, 0, 0},
        {"[\"OK\"]", true, false, 0, 0},
        {"[\"FAIL\", {\"recents\": [" + good + "]}]", true, false, 0, 0},
        {"[OK, {\"recents\": [" + good + "]}]", true, false, 0, 0},
        {"[\"OK\", {\"recents\": [" + good + ", " + good + "]}", true, false, 0, 0},
        {"x[\"OK\", {\"recents\": [" + good + "]}]y", true, true, 1, 1},
        {"[\"OK\", {\"recents\": [{\"timestamp\": \"1000000\", \"peer_jid\": \"a@b\", "
         "\"message_id\": 5, \"message\": \"<message><body>x</body></message>\"}]}]",
         true, true, 1, 0},
        {"[\"OK\", {\"recents\": [{\"timestamp\": 1000000, \"peer_jid\": 7, "
         "\"message_id\": 5, \"message\": \"<message><body>x</body></message>\"}]}]",
         true, true, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto reply = parseRecentsReply(c.text, 0, kOwn);
        EXPECT_EQ(reply.bracketed, c.bracketed);
        EXPECT_EQ(reply.accepted, c.accepted);
        EXPECT_EQ(reply.entries, c.entries);
        EXPECT_EQ(reply.messages.size(), c.messages);
    }
}

TEST(RecentConversations, ReplyReadUpToTheBound) {
    const std::string array = "[\"OK\", {\"recents\": []}]";
    // Exactly the bound fits; one byte more cuts the closing bracket off.
    const std::string padding(conversation::kMaxRecentsReplyBytes - array.size(), ' ');
    EXPECT_TRUE(parseRecentsReply(padding + array, 0, kOwn).accepted);
    EXPECT_FALSE(parseRecentsReply(" " + padding + array, 0, kOwn).accepted);
}

}  // namespace
