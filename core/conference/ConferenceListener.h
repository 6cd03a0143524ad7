#pragma once

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"
#include "conference/ConferenceCallerContext.h"

class Conference;
class Participant;

// What a conference reports: its events after each notification and the
// results of its commands. Every callback runs on the conference manager's
// thread (a command refused before it was queued is reported on the caller's
// thread), never under a conference or manager mutex. The conference is
// always first. Result callbacks hand over the caller context (may be null);
// the receiver answers with it and frees it.
//
// The operations alone; a conference holds its ConferenceListener, the
// counted form, and the core (ConferenceCore) takes them as they are.
class ConferenceEvents {
public:
    virtual void onConferenceUpdated(Conference* conference) = 0;

    virtual void onMergeWithActiveResult(Conference* conference, int resCode,
                                         ConferenceCallerContextPtr context) = 0;
    virtual void onMigrateFromActiveResult(Conference* conference, int resCode,
                                           ConferenceCallerContextPtr context) = 0;
    virtual void onAddParticipantResult(Conference* conference, const UniStr& dialString,
                                        int resCode, ConferenceCallerContextPtr context) = 0;
    // participant: null when the result is the service's response.
    virtual void onRemoveParticipantResult(Conference* conference, Participant* participant,
                                           int resCode, ConferenceCallerContextPtr context) = 0;
    virtual void onStartRecordingResult(Conference* conference, int resCode,
                                        ConferenceCallerContextPtr context) = 0;
    virtual void onStopRecordingResult(Conference* conference, int resCode,
                                       ConferenceCallerContextPtr context) = 0;
    virtual void onParticipantChangeLayoutResult(Conference* conference, Participant* participant,
                                                 int resCode,
                                                 ConferenceCallerContextPtr context) = 0;
    virtual void onMuteParticipantResult(Conference* conference, Participant* participant,
                                         int resCode, ConferenceCallerContextPtr context) = 0;
    virtual void onMuteAllResult(Conference* conference, int resCode,
                                 ConferenceCallerContextPtr context) = 0;

    virtual void onSelfParticipantSearchingStarted(Conference* conference, Participant* self) = 0;
    // self: null when the conference no longer lists a self participant.
    virtual void onSelfParticipantSearchingCompleted(Conference* conference, Participant* self) = 0;
    virtual void onSelfParticipantLayoutInfoChanged(Conference* conference, Participant* self) = 0;
    virtual void onSelfParticipantServerCallLegIdChanged(Conference* conference,
                                                         Participant* self) = 0;
    virtual void onParticipantJoined(Conference* conference, Participant* participant) = 0;
    virtual void onParticipantDidNotJoin(Conference* conference, Participant* participant) = 0;
    virtual void onParticipantLeft(Conference* conference, Participant* participant) = 0;
    virtual void onRecordingStarted(Conference* conference) = 0;
    virtual void onRecordingStopped(Conference* conference) = 0;
    virtual void onRecordingDidNotStart(Conference* conference) = 0;

protected:
    ~ConferenceEvents() = default;
};

class ConferenceListener : public ConferenceEvents, public virtual ReferencedObject {
protected:
    ~ConferenceListener() override = default;
};
