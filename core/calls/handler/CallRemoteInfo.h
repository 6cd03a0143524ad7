#pragma once

#include "base/text/UniStr.h"
#include "callcontrol/config/TlcAlias.h"
#include "log/json/JSON_object.h"

// What a call has learnt about its far end, as a plain value: the JSON
// channel's "remotePartyInfo", the statistics information file, the
// recording metadata and the audio medium handler read copies of it.
class CallRemoteInfo {
public:
    CallRemoteInfo() = default;
    CallRemoteInfo(const CallRemoteInfo& other) = default;
    CallRemoteInfo& operator=(const CallRemoteInfo& other) = default;
    ~CallRemoteInfo() = default;

    // "id", "display" (null when empty), "aliasList" (an array of
    // {"type", "alias"}, null when there is none), "productID", "versionID",
    // "IPAddress", in that order.
    JSON_object toJSON() const;

    UniStr id;
    UniStr productID;
    UniStr versionID;
    UniStr IPAddress;
    UniStr display;
    TlcAliasList aliasList;
};
