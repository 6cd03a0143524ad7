// The service's own conferencing bodies through the facade's one entry, and
// the chat side's conversation results as their events.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/chat/ConversationEventsJSON.h"
#include "app/conference/RawConferencingEvents.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "support/AppTestFolders.h"
#include "support/RecordingEventChannel.h"

namespace {

using Lines = std::vector<std::string>;

TEST(RawConferencingEvents, BodiesBecomeEventsAndResponses) {
    const struct {
        const char* what;
        const char* type;
        const char* body;
        bool handled;
        Lines events;
        Lines responses;
    } rows[] = {
        {"one event object",
         "x-tavesh-conferencing",
         R"({"event":"x","details":{}})",
         true,
         {R"(onRawEvent {"event":"x","details":{}})"},
         {}},
        {"a response with a text app_id",
         "X-Tavesh-Conferencing",
         R"([{"app_id":"12","seqn":3,"command":"c","result":{}}])",
         true,
         {},
         {"c 12 3 false {} {}"}},
        {"broadcast and appData",
         "x-tavesh-conferencing",
         R"([{"app_id":4,"seqn":5,"command":"d","result":{"a":1},"broadcast":true,)"
         R"("appData":{"k":"v"}}])",
         true,
         {},
         {R"(d 4 5 true {"a":1} {"k":"v"})"}},
        {"an empty app_id text is 0",
         "x-tavesh-conferencing",
         R"({"app_id":"","seqn":1,"command":"e","result":{}})",
         true,
         {},
         {"e 0 1 false {} {}"}},
        {"app_id 12a",
         "x-tavesh-conferencing",
         R"([{"app_id":"12a","seqn":3,"command":"c","result":{}}])",
         false,
         {},
         {}},
        {"app_id too long for an int",
         "x-tavesh-conferencing",
         R"([{"app_id":"99999999999","seqn":3,"command":"c","result":{}}])",
         false,
         {},
         {}},
        {"app_id or seqn a number too large for an int",
         "x-tavesh-conferencing",
         R"([{"app_id":555555555555555555554,"seqn":3,"command":"c","result":{}},)"
         R"({"app_id":2147483648,"seqn":4,"command":"c","result":{}},)"
         R"({"app_id":-7,"seqn":5,"command":"c","result":{}},)"
         R"({"app_id":8,"seqn":4294967301,"command":"c","result":{}}])",
         true,
         {},
         {"c -7 5 false {} {}"}},
        {"no seqn",
         "x-tavesh-conferencing",
         R"([{"app_id":1,"command":"c","result":{}}])",
         false,
         {},
         {}},
        {"a text seqn",
         "x-tavesh-conferencing",
         R"([{"app_id":1,"seqn":"3","command":"c","result":{}}])",
         false,
         {},
         {}},
        {"no command",
         "x-tavesh-conferencing",
         R"([{"app_id":1,"seqn":3,"result":{}}])",
         false,
         {},
         {}},
        {"no result",
         "x-tavesh-conferencing",
         R"([{"app_id":1,"seqn":3,"command":"c"}])",
         false,
         {},
         {}},
        {"a result that is no object",
         "x-tavesh-conferencing",
         R"([{"app_id":1,"seqn":3,"command":"c","result":5}])",
         false,
         {},
         {}},
        {"the good among the bad, in order",
         "x-tavesh-conferencing",
         R"([7,{"app_id":1},{"event":"y","details":1},{"app_id":2,"seqn":9,"command":"f",)"
         R"("result":{}}])",
         true,
         {R"(onRawEvent {"event":"y","details":1})"},
         {"f 2 9 false {} {}"}},
        {"neither array nor object", "x-tavesh-conferencing", "hello", false, {}, {}},
        {"an empty body", "x-tavesh-conferencing", "", false, {}, {}},
        {"another package", "x-tavesh-contacts", R"({"event":"x","details":{}})", false, {}, {}},
    };
    AppTestFolders folders;
    RecordingEventChannel channel;
    TaveshApplicationJSON app("Tavesh", &channel);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        channel.clearEvents();
        const size_t before = channel.wholeResponses().size();
        EXPECT_EQ(app.onRawEvent(0, UniStr(row.type), UniStr(row.body), 0), row.handled);
        EXPECT_EQ(channel.eventTexts(), row.events);
        const Lines all = channel.wholeResponses();
        EXPECT_EQ(Lines(all.begin() + static_cast<long>(before), all.end()), row.responses);
    }
}

TEST(ConversationEventsJSON, RoutedByTypeExactly) {
    const struct {
        const char* result;
        const char* event;
    } rows[] = {
        {R"({"type":"selfJoined","id":"r"})", R"(joinConversationNotification {"id":"r"})"},
        {R"({"type":"selfJoinFailed","error":5})", R"(joinConversationNotification {"error":5})"},
        {R"({"type":"selfLeft","id":"r"})", R"(leaveConversationNotification {"id":"r"})"},
        {R"({"type":"selfLeaveFailed"})", "leaveConversationNotification {}"},
        {R"({"type":"gotParticipants","p":[]})",
         R"(getConversationParticipantsNotification {"p":[]})"},
        {R"({"type":"getParticipantsFailed"})", "getConversationParticipantsNotification {}"},
        {R"({"type":"meetingInfo","error":3,"id":"m"})",
         R"(meetingConversationNotification {"type":"meetingInfo","id":"m"})"},
        {R"({"type":"SelfLeft"})", R"(meetingConversationNotification {"type":"SelfLeft"})"},
        {R"({"error":1})", "meetingConversationNotification {}"},
        {R"({"type":7,"error":1})", R"(meetingConversationNotification {"type":7})"},
    };
    AppTestFolders folders;
    RecordingEventChannel channel;
    TaveshApplicationJSON app("Tavesh", &channel);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.result);
        channel.clearEvents();
        JSON_object result;
        ASSERT_TRUE(result.fromString(UniStr(row.result)));
        app.onConversationEvent(result);
        EXPECT_EQ(channel.eventTexts(), (Lines{row.event}));
    }
}

TEST(ConversationEventsJSON, ChatResultsPassUnchanged) {
    AppTestFolders folders;
    RecordingEventChannel channel;
    TaveshApplicationJSON app("Tavesh", &channel);
    JSON_object object;
    ASSERT_TRUE(object.fromString(UniStr(R"({"type":"x","error":1})")));
    app.onSyncConversations(object);
    app.onGetConversation(object);
    app.onInstantMsgReceived(object);
    const std::string text = R"({"type":"x","error":1})";
    EXPECT_EQ(channel.eventTexts(),
              (Lines{"syncConversationsNotification " + text, "getConversationNotification " + text,
                     "onInstantMsgReceived " + text}));
}

}  // namespace
