#pragma once

#include <functional>

#include "log/json/JSON_object.h"

class JSONCommandTable;
struct CommandContext;
class TaveshCore;

// The chat family's commands. The conversation ids and destinations are
// the interface's addresses, which the core's chat resolves (CoreChat); a
// string parameter of another JSON type counts as missing, and a missing one
// is answered with the one error object and starts nothing.
//
//   command                      parameters                 answer
//   syncConversations            none                       "returnValue"; when false
//                                                           "error" "LoginInProgress" (2) or
//                                                           "SyncInProgress" (3)
//   getConversation              "id", "limit" (1 when      "returnValue", "id" as given;
//                                absent or no number)       true: "error" "CommandInProgress";
//                                                           false: "error" by code 1 to 5
//   joinConversation             "id"                       none; a refusal posts
//   leaveConversation            "id"                       the family's event (join, leave,
//   getConversationParticipants  "id"                       participants) {"id", "error"}
//   sendInstantMsg               "destinationUri",          "messageID", "returnValue"
//                                "message"
//
// The chat error codes' names: 1 "WrongParameter", 2 "LoginInProgress", 3
// "SyncInProgress", 4 "NoMoreMessages", 5 "JoinFirst", 6 "AlreadyJoined". A
// refused join names 2, 3 and 6, a refused leave or participants request 2,
// 3 and 5; every other code is "WrongParameter" there. With the user
// setting useInstantMsgEncryption on, sendInstantMsg's "message" arrives
// enciphered with the session cipher and is deciphered before it is sent.
//
// The channel's publish command of the chat family: sendPublish hands the
// interface's JSON content to the service as a PUBLISH of the named event
// package through the core's SIP endpoint.
//
//   parameter        required  type
//   destinationUri   yes       string
//   content          yes       object
//   eventType        yes       string
//   contentType      no        string ("application/json; charset=utf-8")
//
// The service knows a request by "app_id" and "seqn", the interface by
// "appID" and "seqN": the content's "appID" becomes "app_id" as decimal
// text and its "seqN" becomes "seqn" as a number (each -1 when not a
// number), appended in that order. The answer is "returnValue", whether the
// publish was handed to the endpoint; a missing or mistyped parameter is
// answered with the one error object and publishes nothing.
//
// notifyIdle ("isIdle" bool and "idleMillis" number, both required; a
// negative time is logged and taken as 0) and setPublishBlocked ("block"
// bool, required) go to the channel, which publishes them; neither answers
// unless a parameter is missing or mistyped.
//
// Threads: a channel worker, under the channel mutex.
namespace ChatCommands {

// What the idle and publish-block rows call on the channel.
struct ChannelPublishing {
    std::function<void(bool isIdle, int idleMillis)> notifyIdle;
    std::function<void(bool block)> setPublishBlocked;
};

static constexpr const char* kDefaultPublishContentType = "application/json; charset=utf-8";

// The content as the service reads it (see above).
JSON_object publishContent(const JSON_object& content);

// sendInstantMsg's handler, the text deciphered first when textEnciphered
// (the row passes the user setting useInstantMsgEncryption).
bool sendInstantMsg(CommandContext& context, TaveshCore& core, bool textEnciphered);

// Binds the rows of the table this file handles over core (which outlives
// the table's use).
void bindAll(JSONCommandTable& table, TaveshCore* core);
// Binds notifyIdle and setPublishBlocked over the channel's operations.
void bindChannelRows(JSONCommandTable& table, ChannelPublishing channel);

}  // namespace ChatCommands
