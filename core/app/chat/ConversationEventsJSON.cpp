/*
 * Picks the channel event for a conversation result by looking its "type" up in a fixed table, and
 * returns that event's name with a trimmed copy of the result.
 */
#include "app/chat/ConversationEventsJSON.h"

#include <string_view>

#include "log/json/JSON_primitive.h"

namespace ConversationEventsJSON {
namespace {

struct Row {
    std::string_view type;
    const char* event;
};

constexpr Row kRows[] = {
    {"selfJoined", "joinConversationNotification"},
    {"selfJoinFailed", "joinConversationNotification"},
    {"selfLeft", "leaveConversationNotification"},
    {"selfLeaveFailed", "leaveConversationNotification"},
    {"gotParticipants", "getConversationParticipantsNotification"},
    {"getParticipantsFailed", "getConversationParticipantsNotification"},
};

constexpr const char* kOtherEvent = "meetingConversationNotification";

}  // namespace

Routed route(const JSON_object& result) {
    Routed routed{kOtherEvent, result};
    const JSON_primitive* type = result.getPrimitive(UniStr("type"));
    UniStr text;
    if (type != nullptr && type->getString(text)) {
        const std::string_view name(text.c_str(), static_cast<size_t>(text.length()));
        // Whole strings are compared, so a longer name that merely starts like a row does not
        // match.
        for (const Row& row : kRows) {
            if (row.type == name) {
                routed.event = row.event;
                routed.details.remove(UniStr("type"));
                return routed;
            }
        }
    }
    // Here "type" stays, since the general event serves many types: {"type":"joined","error":""}
    // goes out as {"type":"joined"}.
    routed.details.remove(UniStr("error"));
    return routed;
}

}  // namespace ConversationEventsJSON
