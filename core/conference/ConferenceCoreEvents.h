#pragma once

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "conference/ConferenceCore.h"
#include "conference/ConferenceListener.h"
#include "conference/ConferenceSummary.h"
#include "log/json/JSON_object.h"

// What the core's JSON side is to the conference layer: the channel that
// posts events and command responses, the SIP endpoint that publishes, the
// lines' call handlers and the address book. The core object implements it.
class ConferenceCoreHost {
public:
    virtual ~ConferenceCoreHost() = default;

    // An event of the core's JSON channel: {"event": name, "details": details}.
    virtual void postConferenceEvent(const char* event, const JSON_object& details) = 0;
    // The final response to the JSON command the context names ("appID",
    // "seqN", "appData"), not broadcast.
    virtual void postConferenceResponse(const ConferenceCallerContext& context, const char* command,
                                        const JSON_object& result) = 0;
    // A PUBLISH to "*" of ConferenceManager::kEventPackage with the content
    // type ConferenceManager::kContentType and the text, through the SIP
    // endpoint; false while shutting down or without an endpoint.
    virtual bool publishConferencingMessage(const UniStr& text) = 0;
    // Copies the server call leg id into the primary call handler of the
    // line; false when the line has none.
    virtual bool setServerCallLegId(int line, const UniStr& serverCallLegId) = 0;
    // The meeting room's contact for a conference name, as JSON; false when
    // the address book has none.
    virtual bool findMeetingContact(const UniStr& conferenceName, JSON_object& contact) {
        (void)conferenceName, (void)contact;
        return false;
    }
};

// The core's conference operations as JSON: every conference event becomes
// an event of the JSON channel, every command result the final response to
// the JSON command that started it (none without a caller context), and
// conferences of the local device are summed up for the last call's report.
//
//   event                                           details, in order
//   conferenceCreated / Destroyed / Updated          conference
//   conferenceSelfParticipantSearching               type ("started", "completed"),
//                                                    conference, selfParticipant
//   conferenceSelfParticipantLayoutInfoChanged       conference, selfParticipant
//   conferenceSelfParticipantServerCallLegIDChanged  conference, selfParticipant
//   conferenceParticipantJoined / DidNotJoin / Left  conference, participant
//   conferenceRecordingStarted                       conference, recordingParticipant?
//   conferenceRecordingStopped / DidNotStart         conference
//
//   response                                result, in order
//   conferenceMergeWithActive, conferenceMigrateFromActive, conferenceStartRecording,
//   conferenceStopRecording, conferenceMuteAll       resCode, conference
//   conferenceAddParticipant                         resCode, conference, dialstring
//   conferenceRemoveParticipant, conferenceParticipantChangeLayout,
//   conferenceMuteParticipant                        resCode, conference, participant
//
// A new server call leg of the self participant reaches line 0's call
// handler before its event. The object keeps no lock of its own; the summary
// list has one.
class ConferenceCoreEvents : public ConferenceCore {
public:
    static constexpr int kConferenceLine = 0;

    explicit ConferenceCoreEvents(ConferenceCoreHost& host) : host_(host) {}

    // The listener the core attaches to every conference created (its
    // TaveshConferenceListener); null: none.
    void setConferenceListener(ConferenceListener* listener) {
        conferenceListener_ = UniRef<ConferenceListener>(listener);
    }
    ConferenceSummaryList& getSummaries() { return summaries_; }

    void onInitialization(bool success, int serverApiVersion, void* context) override;
    void onTermination(bool success, void* context) override;
    void onConferenceCreated(ConferenceManager* manager, Conference* conference) override;
    void onConferenceDestroyed(ConferenceManager* manager, Conference* conference) override;
    bool sendConferencingMessage(const UniStr& text) override;

    void onConferenceUpdated(Conference* conference) override;
    void onMergeWithActiveResult(Conference* conference, int resCode,
                                 ConferenceCallerContextPtr context) override;
    void onMigrateFromActiveResult(Conference* conference, int resCode,
                                   ConferenceCallerContextPtr context) override;
    void onAddParticipantResult(Conference* conference, const UniStr& dialString, int resCode,
                                ConferenceCallerContextPtr context) override;
    void onRemoveParticipantResult(Conference* conference, Participant* participant, int resCode,
                                   ConferenceCallerContextPtr context) override;
    void onStartRecordingResult(Conference* conference, int resCode,
                                ConferenceCallerContextPtr context) override;
    void onStopRecordingResult(Conference* conference, int resCode,
                               ConferenceCallerContextPtr context) override;
    void onParticipantChangeLayoutResult(Conference* conference, Participant* participant,
                                         int resCode, ConferenceCallerContextPtr context) override;
    void onMuteParticipantResult(Conference* conference, Participant* participant, int resCode,
                                 ConferenceCallerContextPtr context) override;
    void onMuteAllResult(Conference* conference, int resCode,
                         ConferenceCallerContextPtr context) override;
    void onSelfParticipantSearchingStarted(Conference* conference, Participant* self) override;
    void onSelfParticipantSearchingCompleted(Conference* conference, Participant* self) override;
    void onSelfParticipantLayoutInfoChanged(Conference* conference, Participant* self) override;
    void onSelfParticipantServerCallLegIdChanged(Conference* conference,
                                                 Participant* self) override;
    void onParticipantJoined(Conference* conference, Participant* participant) override;
    void onParticipantDidNotJoin(Conference* conference, Participant* participant) override;
    void onParticipantLeft(Conference* conference, Participant* participant) override;
    void onRecordingStarted(Conference* conference) override;
    void onRecordingStopped(Conference* conference) override;
    void onRecordingDidNotStart(Conference* conference) override;

private:
    JSON_object conferenceJson(const Conference* conference);
    // {"conference": ...}.
    JSON_object withConference(const Conference* conference);
    // {"conference": ..., name: participant}.
    JSON_object withParticipant(const Conference* conference, const char* name,
                                const Participant* participant);
    void respond(const ConferenceCallerContextPtr& context, const char* command, int resCode,
                 const Conference* conference, const char* extraName = nullptr,
                 const JSON_abstract* extra = nullptr);

    ConferenceCoreHost& host_;
    UniRef<ConferenceListener> conferenceListener_;
    ConferenceSummaryList summaries_;
};
