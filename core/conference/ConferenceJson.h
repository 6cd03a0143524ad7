#pragma once

#include "log/json/JSON_object.h"

class Conference;
class Participant;

// The JSON forms that the core's events and responses give a conference and
// a participant.
//
// Conference, members in this order: "id", "dialstring", "name",
// "displayName", "extension", "start_timestamp" (number), the flags
// "callEscalationEnabled", "recordingEnabled", "kickEnabled",
// "muteAllEnabled", "muteAll", "isPublicRoom", "isActive", "isRecording",
// "recordingParticipantDialstring", "recordingParticipantDisplayName",
// "recordingURL" (only when set), "participants" (array), "meeting" (the
// meeting room's contact, only when the caller supplies one).
//
// Participant: "id", "displayName", "dialstring" (the last valid one when
// the current one is empty), "protocol" ("SIP", "KVC", else "UNKNOWN"),
// "status" ("NOT_CONNECTED" ... "MIGRATED", else "UNKNOWN"), "platform"
// ("WIN" ... "IOS_IPAD", else "UNKNOWN"), "endpointDescription",
// "PDS_API_version", "isRinging", "isLocalDevice", "isSelf", "isGuest",
// "mute", "muteEnabled", "isRecording", "invitedByParticipantId",
// "currentLayoutName" and "serverCallLegID" (each only when set),
// "encryption" ("ENABLED", "DISABLED", "UNKNOWN"), "terminationReason" and
// "terminationReasonContext" (only with a reason; the context only when it
// is an object), "availableLayouts" (only when there are some),
// "callConnectedTimestamp" and "callDisconnectedTimestamp" (each only when
// not 0), "mediaChannels" (only when it has members).
//
// A null conference or participant gives an empty object. Called on the
// conference manager's thread, the one that writes conferences and
// participants (the events' and results' thread).
JSON_object conferenceToJSON(const Conference* conference, const JSON_object* meeting = nullptr);
JSON_object participantToJSON(const Participant* participant);
