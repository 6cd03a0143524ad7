#pragma once

#include "base/text/UniStr.h"
#include "calls/conference/ConferenceCallerContext.h"

class Conference;
class ConferenceManager;
class Participant;

// The core's conference operations: what the two listener forwarders
// (TaveshConferenceListeners.h) hand every call of the conference manager
// and of the conferences to, with the same names and arguments. The core
// object implements it (ConferenceCoreEvents is the JSON side it uses); the
// threads are those of the callbacks.
class ConferenceCore {
public:
    virtual ~ConferenceCore() = default;

    // ---- the manager's calls -----------------------------------------------------------
    virtual void onInitialization(bool success, int serverApiVersion, void* context) = 0;
    virtual void onTermination(bool success, void* context) = 0;
    virtual void onConferenceCreated(ConferenceManager* manager, Conference* conference) = 0;
    virtual void onConferenceDestroyed(ConferenceManager* manager, Conference* conference) = 0;
    // A PUBLISH to "*" of "x-tavesh-conferencing" with the text; false while
    // the core shuts down or has no SIP endpoint.
    virtual bool sendConferencingMessage(const UniStr& text) = 0;

    // ---- a conference's calls ----------------------------------------------------------
    virtual void onConferenceUpdated(Conference* conference) = 0;
    virtual void onMergeWithActiveResult(Conference* conference, int resCode,
                                         ConferenceCallerContextPtr context) = 0;
    virtual void onMigrateFromActiveResult(Conference* conference, int resCode,
                                           ConferenceCallerContextPtr context) = 0;
    virtual void onAddParticipantResult(Conference* conference, const UniStr& dialString,
                                        int resCode, ConferenceCallerContextPtr context) = 0;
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
};
