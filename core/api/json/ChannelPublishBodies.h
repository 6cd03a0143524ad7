#pragma once

#include "base/text/UniStr.h"
#include "log/json/JSON_object.h"

// The bodies the channel publishes to the service, built apart from the
// sending so that what goes out can be read without a service.
namespace ChannelPublishBodies {

inline constexpr const char* kContactsPackage = "x-tavesh-contacts";
inline constexpr const char* kRemoteEndpointPackage = "x-tavesh-remote-endpoint";

// {"event": "idleStatusChange", "details": {"isIdle", "idleMillis" only when idle}}.
JSON_object idleStatusChange(bool isIdle, int idleMillis);
// {"event": event, "details": details}.
JSON_object remoteEndpointEvent(const UniStr& event, const JSON_object& details);
// {"command": "contactSave", "app_id", "seqn", "params": {"contact", "id" only
// when the contact has a text "id"}}.
JSON_object contactSave(int appId, int seqN, const JSON_object& contact);
JSON_object contactDelete(int appId, int seqN, const UniStr& id);
JSON_object contactsGet(int appId, int seqN, const UniStr& lastId, int limit);

}  // namespace ChannelPublishBodies
