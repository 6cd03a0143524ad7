#pragma once

#include <functional>

#include "log/json/JSON_object.h"

class JSONCommandTable;
class TaveshCore;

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

// Binds the rows of the table this file handles over core (which outlives
// the table's use).
void bindAll(JSONCommandTable& table, TaveshCore* core);
// Binds notifyIdle and setPublishBlocked over the channel's operations.
void bindChannelRows(JSONCommandTable& table, ChannelPublishing channel);

}  // namespace ChatCommands
