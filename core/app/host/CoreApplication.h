#pragma once

#include <cstdint>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "conference/ConferenceCallerContext.h"

class ApplicationChannel;
class ArcHandler;
class Conference;
class EndpointHandler;
class JSON_object;
class Participant;
class TlcAliasList;
class UniIPAndPort;
class UniRecord;
class UniTable;
class UniTimer;

// What the core object asks of the application facade that owns it: the
// application's name, the resources the media code loads by name, and the
// callbacks through which the core reports calls, devices, accounts,
// conferences, updates and the operating system's events. The facade
// (facade/TaveshApplication) implements it and hands each callback to its
// JSON side; tests give a fake that records what it is told.
//
// The callbacks keep the order in which the core's reports are laid out;
// queries that nothing in the core raises are left out.
//
// Threads: the callbacks come from the core's threads (call threads, media
// threads, timers, the conference manager, the core's event reporter); an
// implementation must be safe to call from any of them and never blocks on
// the core.
class CoreApplication {
public:
    // The application's name, which the core copies when it is made.
    virtual UniStr getName() const = 0;

    // ---- resources and overlay values of the media code ----
    virtual UniStr getAudioOnlySlidePath() = 0;
    virtual UniStr getNoWebcamSlidePath() = 0;
    virtual UniStr getPrivacyModeSlidePath() = 0;
    virtual UniStr getCallStartSlidePath() = 0;
    virtual UniStr getCallOnHoldSlidePath() = 0;
    virtual UniStr getRecordingOverlayPath() = 0;
    virtual UniStr getTranscodingOverlayPath() = 0;
    virtual int getStatusOverlayAlarmDelay() = 0;
    virtual UniStr getCpuSaturationIconPath() = 0;
    virtual UniStr getPacketLossIconPath() = 0;
    virtual UniStr getEncryptedMediaIconPath() = 0;
    virtual UniStr getStatusOverlayAlarmText() = 0;
    virtual UniStr getStatusOverlayMediaPrefix() = 0;
    virtual UniStr getStatusOverlayNoMediaText() = 0;
    virtual int getStatusOverlayPeriod() = 0;
    virtual int getStatusOverlayMediaDuration() = 0;
    // ARGB.
    virtual uint32_t getStatusOverlayAlarmColor() = 0;
    virtual uint32_t getStatusOverlayMediaColor() = 0;
    virtual UniStr getOnHoldMusicPath() = 0;
    // The resource archive with a reference for the caller, or null.
    virtual UniRef<ArcHandler> getDefaultArcHandler() = 0;

    // ---- the facade's own answers ----
    virtual void onApplicationListChanged() = 0;
    // Whether a second instance of the same user may run beside this one.
    virtual bool isMultipleInstanceAllowed(bool otherInstanceFound) = 0;
    // A table or record of the application's own under that name (new
    // reference), or null: the core's tables serve.
    virtual UniTable* findTable(const UniStrAbstract& name) = 0;
    virtual UniRecord* newRecord(const UniStrAbstract& name) = 0;

    // ---- calls and accounts ----
    virtual void onCallEvent(int line, int event, int detail) = 0;
    // A call's event as the core hands it on: the application's own rules
    // first (the facade's screen sharing follows the call's media), then
    // onCallEvent; without rules, onCallEvent alone.
    virtual void notifyCallEvent(int line, int event, int detail) {
        onCallEvent(line, event, detail);
    }
    virtual void onRedirectRequest(int line, const UniStr& requestedBy, const TlcAliasList& aliases,
                                   const UniStr& destination, const UniStr& context) = 0;
    // server: null when the registration names none.
    virtual void onEndpointEvent(int event, int detail, int protocol, const UniIPAndPort* server,
                                 const UniStr& verbose) = 0;
    virtual void onCoreSettingsAvailable() = 0;
    // change: 0 created, 1 deleted, 2 updated.
    virtual void onPresentationEntry(const UniStr& id, int change) = 0;
    virtual void onConferenceMetadata(int line, int presentation, const UniStr& text) = 0;
    virtual void onCallOnHold(int line, bool onHold) = 0;
    virtual void onCameraPrivacyMode(bool on) = 0;
    virtual void onCredentialNotValid(EndpointHandler* endpoint, const UniStr& realm) = 0;
    // Carrier provisioning found the credentials missing or wrong (the
    // provisioning's own reports). pellamorAccount: the account is the
    // cloud service's; serverRequired: the user names the carrier server.
    // Each text is reported only when not empty.
    virtual void onAuthenticationRequired(bool pellamorAccount, bool serverRequired,
                                          const UniStr& errorReasonCode,
                                          const UniStr& passwordRecoveryURL,
                                          const UniStr& accountValidationURL,
                                          const UniStr& onlineHelpURL) = 0;
    // Carrier provisioning could not reach the server.
    virtual void onServerConnectionFailure(bool pellamorAccount, bool serverRequired,
                                           const UniStr& errorReasonCode) = 0;
    virtual void onTimer(UniTimer* timer) = 0;
    virtual void onApplicationShareTypeChanged(int line, int type, bool enable) = 0;

    // ---- chat and the service's packages ----
    // The channel the application's JSON events and responses go through,
    // or null when it has none; the core's conferences post their events
    // and final responses there ready-made.
    virtual ApplicationChannel* getEventChannel() { return nullptr; }
    virtual void onInstantMsgReceived(const JSON_object& message) = 0;
    virtual void onSyncConversations(const JSON_object& conversations) = 0;
    virtual void onGetConversation(const JSON_object& conversation) = 0;
    virtual void onConversationEvent(const JSON_object& event) = 0;
    // True when the package was handled; the core logs an error on false.
    virtual bool onRawEvent(int endpoint, const UniStr& eventType, const UniStr& message,
                            int detail) = 0;
    // value: 0 started, -1 completed, -2 failed, -3 stopped by the user,
    // else the bytes downloaded so far; total: the file's size.
    virtual void onSoftwareUpdateProgress(int value, int total) = 0;

    // ---- devices and levels ----
    virtual void onMicSignalPower(int power) = 0;
    virtual void onMicLevel(int level) = 0;
    virtual void onMicMuted(bool muted) = 0;
    virtual void onSpeakerMuted(bool muted) = 0;
    virtual void onSpeakerLevel(int level) = 0;
    virtual void onMicBoost(int boost) = 0;
    virtual void onMicLevelRange(int min, int max, int steps) = 0;
    virtual void onSpeakerLevelRange(int min, int max, int steps) = 0;
    virtual void onMicBoostRange(int min, int max, int steps) = 0;
    virtual void onMediaEncryption(int line, int medium, int direction, int suite,
                                   int keyExchange) = 0;
    virtual void onDevicesChanged(int kinds) = 0;
    virtual void onRecordedCallPlayback(int workerId, int state, int done, int total) = 0;
    virtual void onRecordingCall(bool stopped, int line) = 0;
    virtual void onCoreSettingsUpdated() = 0;
    // 0 suspend, 1 resume.
    virtual void onOSEvent(int event) = 0;

    // ---- conferences ----
    virtual void onConferenceCreated(Conference* conference) = 0;
    virtual void onConferenceDestroyed(Conference* conference) = 0;
    virtual void onConferenceUpdated(Conference* conference) = 0;
    virtual void onConferenceSelfParticipantSearchingStarted(Conference* conference,
                                                             Participant* participant) = 0;
    virtual void onConferenceSelfParticipantSearchingCompleted(Conference* conference,
                                                               Participant* participant) = 0;
    virtual void onConferenceSelfParticipantLayoutInfoChanged(Conference* conference,
                                                              Participant* participant) = 0;
    virtual void onConferenceSelfParticipantServerCallLegIDChanged(Conference* conference,
                                                                   Participant* participant) = 0;
    virtual void onConferenceParticipantJoined(Conference* conference,
                                               Participant* participant) = 0;
    virtual void onConferenceParticipantDidNotJoin(Conference* conference,
                                                   Participant* participant) = 0;
    virtual void onConferenceParticipantLeft(Conference* conference, Participant* participant) = 0;
    virtual void onConferenceRecordingStarted(Conference* conference) = 0;
    virtual void onConferenceRecordingStopped(Conference* conference) = 0;
    virtual void onConferenceRecordingDidNotStart(Conference* conference) = 0;
    // The conference commands' results; request: the command's context, which
    // the callback takes over.
    virtual void onConferenceMergeWithActive(Conference* conference, int resCode,
                                             ConferenceCallerContextPtr request) = 0;
    virtual void onConferenceMigrateFromActive(Conference* conference, int resCode,
                                               ConferenceCallerContextPtr request) = 0;
    virtual void onConferenceAddParticipant(Conference* conference, const UniStr& dialString,
                                            int resCode, ConferenceCallerContextPtr request) = 0;
    virtual void onConferenceRemoveParticipant(Conference* conference, Participant* participant,
                                               int resCode, ConferenceCallerContextPtr request) = 0;
    virtual void onConferenceStartRecording(Conference* conference, int resCode,
                                            ConferenceCallerContextPtr request) = 0;
    virtual void onConferenceStopRecording(Conference* conference, int resCode,
                                           ConferenceCallerContextPtr request) = 0;
    virtual void onConferenceParticipantChangeLayout(Conference* conference,
                                                     Participant* participant, int resCode,
                                                     ConferenceCallerContextPtr request) = 0;
    virtual void onConferenceMuteParticipant(Conference* conference, Participant* participant,
                                             int resCode, ConferenceCallerContextPtr request) = 0;
    virtual void onConferenceMuteAll(Conference* conference, int resCode,
                                     ConferenceCallerContextPtr request) = 0;

    // ---- camera control and updates ----
    virtual void onPTZStatus(bool supported) = 0;
    virtual void onPTZLocalControlStatus(int mode) = 0;
    virtual void onPTZSwitchRequested(int mode) = 0;
    virtual void onPTZAction(int mode, int action, bool active) = 0;
    virtual void onSoftwareUpdateReady(const UniStr& path) = 0;

protected:
    ~CoreApplication() = default;
};
