#include "conference/ConferenceCoreEvents.h"

#include "conference/Conference.h"
#include "conference/ConferenceJson.h"
#include "log/json/JSON_primitive.h"

JSON_object ConferenceCoreEvents::conferenceJson(const Conference* conference) {
    JSON_object meeting;
    const bool hasMeeting = conference != nullptr && !conference->getName().isEmpty() &&
                            host_.findMeetingContact(conference->getName(), meeting);
    return conferenceToJSON(conference, hasMeeting ? &meeting : nullptr);
}

JSON_object ConferenceCoreEvents::withConference(const Conference* conference) {
    JSON_object details;
    details.set(UniStr("conference"), conferenceJson(conference));
    return details;
}

JSON_object ConferenceCoreEvents::withParticipant(const Conference* conference, const char* name,
                                                  const Participant* participant) {
    JSON_object details = withConference(conference);
    details.set(UniStr(name), participantToJSON(participant));
    return details;
}

void ConferenceCoreEvents::respond(const ConferenceCallerContextPtr& context, const char* command,
                                   int resCode, const Conference* conference, const char* extraName,
                                   const JSON_abstract* extra) {
    if (!context) return;
    JSON_object result;
    result.set(UniStr("resCode"), JSON_primitive(resCode));
    result.set(UniStr("conference"), conferenceJson(conference));
    if (extraName != nullptr && extra != nullptr) result.set(UniStr(extraName), *extra);
    host_.postConferenceResponse(*context, command, result);
}

// ---- the manager's calls -----------------------------------------------------------------

void ConferenceCoreEvents::onInitialization(bool, int, void*) {}

void ConferenceCoreEvents::onTermination(bool, void*) {}

void ConferenceCoreEvents::onConferenceCreated(ConferenceManager*, Conference* conference) {
    if (conference == nullptr) return;
    conference->setListener(conferenceListener_.get());
    summaries_.onConferenceCreated(*conference);
    host_.postConferenceEvent("conferenceCreated", withConference(conference));
}

void ConferenceCoreEvents::onConferenceDestroyed(ConferenceManager*, Conference* conference) {
    if (conference == nullptr) return;
    host_.postConferenceEvent("conferenceDestroyed", withConference(conference));
    summaries_.onConferenceDestroyed(*conference);
    conference->setListener(nullptr);
}

bool ConferenceCoreEvents::sendConferencingMessage(const UniStr& text) {
    return host_.publishConferencingMessage(text);
}

// ---- a conference's calls ------------------------------------------------------------------

void ConferenceCoreEvents::onConferenceUpdated(Conference* conference) {
    if (conference != nullptr) summaries_.onConferenceUpdated(*conference);
    host_.postConferenceEvent("conferenceUpdated", withConference(conference));
}

void ConferenceCoreEvents::onMergeWithActiveResult(Conference* conference, int resCode,
                                                   ConferenceCallerContextPtr context) {
    respond(context, "conferenceMergeWithActive", resCode, conference);
}

void ConferenceCoreEvents::onMigrateFromActiveResult(Conference* conference, int resCode,
                                                     ConferenceCallerContextPtr context) {
    respond(context, "conferenceMigrateFromActive", resCode, conference);
}

void ConferenceCoreEvents::onAddParticipantResult(Conference* conference, const UniStr& dialString,
                                                  int resCode, ConferenceCallerContextPtr context) {
    const JSON_primitive text(dialString);
    respond(context, "conferenceAddParticipant", resCode, conference, "dialstring", &text);
}

void ConferenceCoreEvents::onRemoveParticipantResult(Conference* conference,
                                                     Participant* participant, int resCode,
                                                     ConferenceCallerContextPtr context) {
    const JSON_object json = participantToJSON(participant);
    respond(context, "conferenceRemoveParticipant", resCode, conference, "participant", &json);
}

void ConferenceCoreEvents::onStartRecordingResult(Conference* conference, int resCode,
                                                  ConferenceCallerContextPtr context) {
    respond(context, "conferenceStartRecording", resCode, conference);
}

void ConferenceCoreEvents::onStopRecordingResult(Conference* conference, int resCode,
                                                 ConferenceCallerContextPtr context) {
    respond(context, "conferenceStopRecording", resCode, conference);
}

void ConferenceCoreEvents::onParticipantChangeLayoutResult(Conference* conference,
                                                           Participant* participant, int resCode,
                                                           ConferenceCallerContextPtr context) {
    const JSON_object json = participantToJSON(participant);
    respond(context, "conferenceParticipantChangeLayout", resCode, conference, "participant",
            &json);
}

void ConferenceCoreEvents::onMuteParticipantResult(Conference* conference, Participant* participant,
                                                   int resCode,
                                                   ConferenceCallerContextPtr context) {
    const JSON_object json = participantToJSON(participant);
    respond(context, "conferenceMuteParticipant", resCode, conference, "participant", &json);
}

void ConferenceCoreEvents::onMuteAllResult(Conference* conference, int resCode,
                                           ConferenceCallerContextPtr context) {
    respond(context, "conferenceMuteAll", resCode, conference);
}

void ConferenceCoreEvents::onSelfParticipantSearchingStarted(Conference* conference,
                                                             Participant* self) {
    JSON_object details;
    details.set(UniStr("type"), JSON_primitive("started"));
    details.set(UniStr("conference"), conferenceJson(conference));
    details.set(UniStr("selfParticipant"), participantToJSON(self));
    host_.postConferenceEvent("conferenceSelfParticipantSearching", details);
}

void ConferenceCoreEvents::onSelfParticipantSearchingCompleted(Conference* conference,
                                                               Participant* self) {
    JSON_object details;
    details.set(UniStr("type"), JSON_primitive("completed"));
    details.set(UniStr("conference"), conferenceJson(conference));
    details.set(UniStr("selfParticipant"), participantToJSON(self));
    host_.postConferenceEvent("conferenceSelfParticipantSearching", details);
}

void ConferenceCoreEvents::onSelfParticipantLayoutInfoChanged(Conference* conference,
                                                              Participant* self) {
    host_.postConferenceEvent("conferenceSelfParticipantLayoutInfoChanged",
                              withParticipant(conference, "selfParticipant", self));
}

void ConferenceCoreEvents::onSelfParticipantServerCallLegIdChanged(Conference* conference,
                                                                   Participant* self) {
    if (self != nullptr) host_.setServerCallLegId(kConferenceLine, self->getServerCallLegID());
    host_.postConferenceEvent("conferenceSelfParticipantServerCallLegIDChanged",
                              withParticipant(conference, "selfParticipant", self));
}

void ConferenceCoreEvents::onParticipantJoined(Conference* conference, Participant* participant) {
    host_.postConferenceEvent("conferenceParticipantJoined",
                              withParticipant(conference, "participant", participant));
}

void ConferenceCoreEvents::onParticipantDidNotJoin(Conference* conference,
                                                   Participant* participant) {
    host_.postConferenceEvent("conferenceParticipantDidNotJoin",
                              withParticipant(conference, "participant", participant));
}

void ConferenceCoreEvents::onParticipantLeft(Conference* conference, Participant* participant) {
    host_.postConferenceEvent("conferenceParticipantLeft",
                              withParticipant(conference, "participant", participant));
}

void ConferenceCoreEvents::onRecordingStarted(Conference* conference) {
    JSON_object details = withConference(conference);
    UniRef<Participant> recorder =
        conference != nullptr ? conference->findRecordingParticipant() : UniRef<Participant>();
    if (recorder) details.set(UniStr("recordingParticipant"), participantToJSON(recorder.get()));
    host_.postConferenceEvent("conferenceRecordingStarted", details);
}

void ConferenceCoreEvents::onRecordingStopped(Conference* conference) {
    host_.postConferenceEvent("conferenceRecordingStopped", withConference(conference));
}

void ConferenceCoreEvents::onRecordingDidNotStart(Conference* conference) {
    host_.postConferenceEvent("conferenceRecordingDidNotStart", withConference(conference));
}
