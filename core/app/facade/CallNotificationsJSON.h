#pragma once

#include <string>

#include "base/text/UniStr.h"
#include "log/json/JSON_object.h"

class CallRemoteInfo;
class UniIPAndPort;

// The details objects of the facade's call, endpoint and call-related
// events, built from plain values: the JSON side of the facade
// (TaveshApplicationJSON) fills them from the core's callbacks and posts
// them; the channel fills the call's part ("remotePartyInfo",
// "mediaChannels") from the line's call handler. Members come in the order
// the interface has always received them; a member marked as conditional is
// absent when its condition fails.
namespace call_notifications_json {

// ---- "callNotification" and "presentationNotification" ----
// Events whose details carry "remotePartyInfo" (incoming, connected) and
// "mediaChannels" (connected only).
bool carriesRemotePartyInfo(int event);
bool carriesMediaChannels(int event);
// {"lineNum", "type", "subtype" (when not empty)}; then, for the events
// that carry them, "remotePartyInfo" (empty object when the line has no
// call: null remoteParty) and "mediaChannels" (left out for null).
JSON_object callNotification(int line, int event, int detail, const JSON_object* remoteParty,
                             const JSON_object* mediaChannels);
// "STARTED" for the presentation's start, "STOPPED" for its three ends, null
// for every other event (which posts no "presentationNotification").
const char* presentationStatus(int event);
// {"presEntryId" ("N/A" when empty), "lineNum", "status"}.
JSON_object presentationNotification(const UniStrAbstract& entryId, int line, const char* status);

// "remotePartyInfo" of a call's far end: "id", "display" (when not empty),
// "aliasList" (when not empty), "productID", "versionID", "IPAddress".
JSON_object remotePartyInfo(const CallRemoteInfo& remote);

// One medium of the call as "mediaChannels" reads it.
struct MediumChannel {
    // The call has a handler for the medium.
    bool present = false;
    // The medium's direction bits: 1 receiving, 2 sending, 0x10 inactive.
    int direction = 0;
    // The negotiation accepted the medium.
    bool accepted = false;
};
struct MediaChannels {
    MediumChannel audio;
    MediumChannel video;
    MediumChannel h239;
    MediumChannel h224;
};
// "RX", "TX", "RX,TX", "INACTIVE", "DISABLED" or "UNKNOWN".
std::string directionText(const MediumChannel& medium);
// {"Audio", "Video", "H239", "H224"}.
JSON_object mediaChannels(const MediaChannels& channels);

// ---- "endpointNotification" ----
// The emulated endpoint's registrations are never reported.
bool isSilentEndpointKind(int kind);
// The service ended the session (forced log-out, registration seized): the
// channel quits after the notification.
bool isSessionEndingDetail(int detail);
// {"server" (when given: "ip", "port" when not 0, "transport" when known),
// "endpoint", "type", "subtype" (when not empty), "verbose" (when not
// empty)}.
JSON_object endpointNotification(int status, int detail, int kind, const UniIPAndPort* server,
                                 const UniStrAbstract& verbose);
// {"broadcast": true, "command": "quit", "params": {}}: no "appID" or
// "seqN", so that the channel's defaults apply.
JSON_object quitCommand();

// ---- call-related notifications ----
// {"lineNum", "medium", "direction" (empty until the caller sets "RX" or
// "TX" in place), "encryptionSuite", "keyExchangeType", "keyExchangeSecure"}.
JSON_object mediaEncryption(int line, int medium, int suite, int keyExchange);
// Conference metadata text as an object: its members when it parses as
// one, else none.
JSON_object conferenceMetadata(const UniStrAbstract& text);

// A recorded-call worker's state as its notification reads it.
struct RecordedCallProgress {
    const char* status = "COMPLETED";
    int percentage = 0;
    // The worker's error code passed on (0 for none).
    int error = 0;
};
// States 1 and 2 started (2 with done of total in percent, truncated), 3
// stopped, 4 completed with done as the error code, 5 completed at 100 %,
// any other completed.
RecordedCallProgress recordedCallProgress(int state, int done, int total);
// {"id", "status", "percentageCompleted", "errorMsg" (for a non-zero code)}.
JSON_object recordedCallNotification(int id, const char* status, int percentage, int error);

// {"localPTZControl"} for modes 0 and 1, {} otherwise; "PTZAction" adds
// "action" (actions 0 to 8 only) and "active".
JSON_object ptzControl(int mode);
JSON_object ptzAction(int mode, int action, bool active);

}  // namespace call_notifications_json
