#pragma once

#include "log/json/JSON_object.h"

// The chat side's conversation results as the channel's events, chosen by
// the result's "type" (compared exactly):
//
//   type                                    event                                      drops
//   selfJoined, selfJoinFailed              joinConversationNotification               type
//   selfLeft, selfLeaveFailed               leaveConversationNotification              type
//   gotParticipants, getParticipantsFailed  getConversationParticipantsNotification    type
//   anything else, or none                  meetingConversationNotification            error
namespace ConversationEventsJSON {

struct Routed {
    const char* event;
    JSON_object details;
};

Routed route(const JSON_object& result);

}  // namespace ConversationEventsJSON
