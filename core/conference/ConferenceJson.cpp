#include "conference/ConferenceJson.h"

#include "conference/Conference.h"
#include "conference/Participant.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_primitive.h"

namespace {

void putString(JSON_object& object, const char* name, const UniStrAbstract& value) {
    object.set(UniStr(name), JSON_primitive(value));
}

void putBool(JSON_object& object, const char* name, bool value) {
    object.set(UniStr(name), JSON_primitive(value));
}

void putUInt64(JSON_object& object, const char* name, uint64_t value) {
    object.set(UniStr(name), JSON_primitive(static_cast<unsigned long long>(value)));
}

const char* protocolText(ParticipantProtocol protocol) {
    if (protocol == ParticipantProtocol::PROTOCOL_SIP) return "SIP";
    if (protocol == ParticipantProtocol::PROTOCOL_KVC) return "KVC";
    return "UNKNOWN";
}

const char* platformText(ParticipantPlatform platform) {
    static const char* const kTexts[] = {"UNKNOWN", "WIN",        "OSX",
                                         "ANDROID", "IOS_IPHONE", "IOS_IPAD"};
    const auto index = static_cast<int32_t>(platform);
    return index >= 1 && index <= 5 ? kTexts[index] : "UNKNOWN";
}

const char* statusText(ParticipantState state) {
    static const char* const kTexts[] = {
        "UNKNOWN",   "NOT_CONNECTED", "PRE_CONNECTED", "WAITING_CALL_LEG", "ADD_REQUESTED",
        "SEARCHING", "CONNECTED",     "TERMINATING",   "TERMINATED",       "MIGRATED"};
    const auto index = static_cast<int32_t>(state);
    return index >= 1 && index <= 9 ? kTexts[index] : "UNKNOWN";
}

const char* encryptionText(ParticipantEncryption encryption) {
    if (encryption == ParticipantEncryption::ENCRYPTION_ENABLED) return "ENABLED";
    if (encryption == ParticipantEncryption::ENCRYPTION_DISABLED) return "DISABLED";
    return "UNKNOWN";
}

}  // namespace

JSON_object participantToJSON(const Participant* participant) {
    JSON_object json;
    if (participant == nullptr) return json;
    const Participant& p = *participant;
    putString(json, "id", p.getId());
    putString(json, "displayName", p.getDisplayName());
    putString(json, "dialstring",
              p.getDialstring().isEmpty() ? p.getLastValidDialstring() : p.getDialstring());
    putString(json, "protocol", UniStr(protocolText(p.getProtocol())));
    putString(json, "status", UniStr(statusText(p.getState())));
    putString(json, "platform", UniStr(platformText(p.getPlatform())));
    putString(json, "endpointDescription", p.getEndpointDescription());
    json.set(UniStr("PDS_API_version"), JSON_primitive(static_cast<int>(p.getPdsApiVersion())));
    putBool(json, "isRinging", p.getIsRinging());
    putBool(json, "isLocalDevice", p.getIsLocalDevice());
    putBool(json, "isSelf", p.isSelf());
    putBool(json, "isGuest", p.getIsGuest());
    putBool(json, "mute", p.getMute());
    putBool(json, "muteEnabled", p.getMuteEnabled());
    putBool(json, "isRecording", p.getIsRecording());
    putString(json, "invitedByParticipantId", p.getInvitedByParticipantId());
    if (!p.getCurrentLayoutName().isEmpty()) {
        putString(json, "currentLayoutName", p.getCurrentLayoutName());
    }
    if (!p.getServerCallLegID().isEmpty())
        putString(json, "serverCallLegID", p.getServerCallLegID());
    putString(json, "encryption", UniStr(encryptionText(p.getEncryption())));
    if (p.getTerminationReason() != TerminationReason::UNKNOWN) {
        putString(json, "terminationReason",
                  UniStr(terminationReasonToString(p.getTerminationReason())));
        JSON_object context;
        if (!p.getTerminationReasonContext().isEmpty() &&
            context.fromString(p.getTerminationReasonContext())) {
            json.set(UniStr("terminationReasonContext"), context);
        }
    }
    const std::vector<UniRef<ParticipantLayoutInfo>> layouts = p.getAvailableLayouts();
    if (!layouts.empty()) {
        JSON_array array;
        for (const UniRef<ParticipantLayoutInfo>& layout : layouts) {
            JSON_object entry;
            putString(entry, "name", layout->getName());
            putString(entry, "description", layout->getDescription());
            array.add(entry);
        }
        json.set(UniStr("availableLayouts"), array);
    }
    if (p.getCallConnectedTimestamp() != 0) {
        putUInt64(json, "callConnectedTimestamp", p.getCallConnectedTimestamp());
    }
    if (p.getCallDisconnectedTimestamp() != 0) {
        putUInt64(json, "callDisconnectedTimestamp", p.getCallDisconnectedTimestamp());
    }
    if (p.getMediaChannels().getCount() > 0)
        json.set(UniStr("mediaChannels"), p.getMediaChannels());
    return json;
}

JSON_object conferenceToJSON(const Conference* conference, const JSON_object* meeting) {
    JSON_object json;
    if (conference == nullptr) return json;
    const Conference& c = *conference;
    putString(json, "id", c.getId());
    putString(json, "dialstring", c.getDialstring());
    putString(json, "name", c.getName());
    putString(json, "displayName", c.getDisplayName());
    putString(json, "extension", c.getExtension());
    putUInt64(json, "start_timestamp", c.getStartTimestamp());
    putBool(json, "callEscalationEnabled", c.getCallEscalationEnabled());
    putBool(json, "recordingEnabled", c.getRecordingEnabled());
    putBool(json, "kickEnabled", c.getKickEnabled());
    putBool(json, "muteAllEnabled", c.getMuteAllEnabled());
    putBool(json, "muteAll", c.getMuteAll());
    putBool(json, "isPublicRoom", c.getIsPublicRoom());
    putBool(json, "isActive", c.getIsActive());
    putBool(json, "isRecording", c.getIsRecording());
    putString(json, "recordingParticipantDialstring", c.getRecordingParticipantDialstring());
    putString(json, "recordingParticipantDisplayName", c.getRecordingParticipantDisplayName());
    const UniStr url = c.getRecordingURL();
    if (!url.isEmpty()) putString(json, "recordingURL", url);
    JSON_array participants;
    for (const UniRef<Participant>& participant : c.snapshotParticipants()) {
        participants.add(participantToJSON(participant.get()));
    }
    json.set(UniStr("participants"), participants);
    if (meeting != nullptr && meeting->getCount() > 0) json.set(UniStr("meeting"), *meeting);
    return json;
}
