#pragma once

#include "conference/ConferenceCore.h"
#include "conference/ConferenceListener.h"
#include "conference/ConferenceManagerListener.h"

// The core's two listeners of the conference layer: thin forwarders that
// pass every call, arguments unchanged, to the core's operation of the same
// name. The core makes one of each before the manager, gives the manager
// its TaveshConferenceManagerListener and sets its TaveshConferenceListener
// on each conference the manager reports created (null when destroyed). At
// take-down it sets the manager's listener to null and releases both; the
// last release clears the pointer to the core, after which the callbacks do
// nothing and sendConferencingMessage answers false. They keep no state and
// take no lock.
class TaveshConferenceManagerListener : public ConferenceManagerListener {
public:
    explicit TaveshConferenceManagerListener(ConferenceCore* core) : core_(core) {}

    void onInitialization(bool success, int serverApiVersion, void* context) override;
    void onTermination(bool success, void* context) override;
    void onConferenceCreated(ConferenceManager* manager, Conference* conference) override;
    void onConferenceDestroyed(ConferenceManager* manager, Conference* conference) override;
    bool sendConferencingMessage(const UniStr& text) override;

private:
    ~TaveshConferenceManagerListener() override { core_ = nullptr; }

    ConferenceCore* core_;
};

class TaveshConferenceListener : public ConferenceListener {
public:
    explicit TaveshConferenceListener(ConferenceCore* core) : core_(core) {}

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
    ~TaveshConferenceListener() override { core_ = nullptr; }

    ConferenceCore* core_;
};
