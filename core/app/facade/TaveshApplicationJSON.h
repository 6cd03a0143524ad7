#pragma once

#include <cstdint>
#include <optional>

#include "app/facade/TaveshApplication.h"

class ApplicationChannel;

// The facade's JSON side: the channel that owns the facade makes it with
// itself as the channel, and each callback of the core becomes an event (or
// a response to an earlier command) posted through that channel. The
// resource and overlay queries have fixed answers, and a second instance of
// the same user is never allowed: it hands its command line over and ends.
//
// The events of the callbacks are built with their notifications (the
// call, endpoint and call-related ones in TaveshApplicationJSONCalls.cpp,
// their details by CallNotificationsJSON; the device, level, account and
// application ones in TaveshApplicationJSONDevices.cpp); a callback whose
// event is not built yet is heard and posts nothing (false for onRawEvent:
// the package was not handled). The conference events and the conference
// commands' final responses come ready-made from the core's conferences
// through getEventChannel; the typed conference callbacks post nothing.
//
// An endpoint notification whose detail says the service ended the session
// (forced log-out, registration seized) makes the channel quit, as a "quit"
// of the interface would. Those details come only from the registration's
// own exchange with the service: the SIP stack takes the server's
// unregistering message only from the registrar itself, never from a
// request the registrar relays for another party.
//
// Threads: the callbacks come from any of the core's threads; the channel
// queues what they post. The two members never change after construction.
class TaveshApplicationJSON : public TaveshApplication {
public:
    static constexpr int kStatusOverlayAlarmDelayMs = 5000;
    static constexpr int kStatusOverlayPeriodMs = 1000;
    static constexpr int kStatusOverlayMediaDurationMs = 5000;
    static constexpr uint32_t kStatusOverlayColor = 0xff00ffff;

    // channel: not owned; it outlives the facade.
    TaveshApplicationJSON(const UniStr& name, ApplicationChannel* channel);
    ~TaveshApplicationJSON() override;

    ApplicationChannel* getChannel() const { return channel_; }
    ApplicationChannel* getEventChannel() override { return channel_; }

    UniStr getAudioOnlySlidePath() override;
    UniStr getNoWebcamSlidePath() override;
    UniStr getPrivacyModeSlidePath() override;
    UniStr getCallStartSlidePath() override;
    UniStr getCallOnHoldSlidePath() override;
    UniStr getRecordingOverlayPath() override;
    UniStr getTranscodingOverlayPath() override;
    int getStatusOverlayAlarmDelay() override;
    UniStr getCpuSaturationIconPath() override;
    UniStr getPacketLossIconPath() override;
    UniStr getEncryptedMediaIconPath() override;
    UniStr getStatusOverlayAlarmText() override;
    UniStr getStatusOverlayMediaPrefix() override;
    UniStr getStatusOverlayNoMediaText() override;
    int getStatusOverlayPeriod() override;
    int getStatusOverlayMediaDuration() override;
    uint32_t getStatusOverlayAlarmColor() override;
    uint32_t getStatusOverlayMediaColor() override;
    UniStr getOnHoldMusicPath() override;
    UniRef<ArcHandler> getDefaultArcHandler() override;
    bool isMultipleInstanceAllowed(bool otherInstanceFound) override;

    void onCallEvent(int line, int event, int detail) override;
    void onRedirectRequest(int line, const UniStr& requestedBy, const TlcAliasList& aliases,
                           const UniStr& destination, const UniStr& context) override;
    void onEndpointEvent(int event, int detail, int protocol, const UniIPAndPort* server,
                         const UniStr& verbose) override;
    void onCoreSettingsAvailable() override;
    void onPresentationEntry(const UniStr& id, int change) override;
    void onConferenceMetadata(int line, int presentation, const UniStr& text) override;
    void onCallOnHold(int line, bool onHold) override;
    void onCameraPrivacyMode(bool on) override;
    void onCredentialNotValid(EndpointHandler* endpoint, const UniStr& realm) override;
    void onAuthenticationRequired(bool pellamorAccount, bool serverRequired,
                                  const UniStr& errorReasonCode, const UniStr& passwordRecoveryURL,
                                  const UniStr& accountValidationURL,
                                  const UniStr& onlineHelpURL) override;
    void onServerConnectionFailure(bool pellamorAccount, bool serverRequired,
                                   const UniStr& errorReasonCode) override;
    void onTimer(UniTimer* timer) override;
    void onApplicationShareTypeChanged(int line, int type, bool enable) override;
    void onInstantMsgReceived(const JSON_object& message) override;
    void onSyncConversations(const JSON_object& conversations) override;
    void onGetConversation(const JSON_object& conversation) override;
    void onConversationEvent(const JSON_object& event) override;
    bool onRawEvent(int endpoint, const UniStr& eventType, const UniStr& message,
                    int detail) override;
    void onSoftwareUpdateProgress(int value, int total) override;
    void onMicSignalPower(int power) override;
    void onMicLevel(int level) override;
    void onMicMuted(bool muted) override;
    void onSpeakerMuted(bool muted) override;
    void onSpeakerLevel(int level) override;
    void onMicBoost(int boost) override;
    void onMicLevelRange(int min, int max, int steps) override;
    void onSpeakerLevelRange(int min, int max, int steps) override;
    void onMicBoostRange(int min, int max, int steps) override;
    void onMediaEncryption(int line, int medium, int direction, int suite,
                           int keyExchange) override;
    void onDevicesChanged(int kinds) override;
    void onRecordedCallPlayback(int workerId, int state, int done, int total) override;
    void onRecordingCall(bool stopped, int line) override;
    void onCoreSettingsUpdated() override;
    void onOSEvent(int event) override;
    void onConferenceCreated(Conference* conference) override;
    void onConferenceDestroyed(Conference* conference) override;
    void onConferenceUpdated(Conference* conference) override;
    void onConferenceSelfParticipantSearchingStarted(Conference* conference,
                                                     Participant* participant) override;
    void onConferenceSelfParticipantSearchingCompleted(Conference* conference,
                                                       Participant* participant) override;
    void onConferenceSelfParticipantLayoutInfoChanged(Conference* conference,
                                                      Participant* participant) override;
    void onConferenceSelfParticipantServerCallLegIDChanged(Conference* conference,
                                                           Participant* participant) override;
    void onConferenceParticipantJoined(Conference* conference, Participant* participant) override;
    void onConferenceParticipantDidNotJoin(Conference* conference,
                                           Participant* participant) override;
    void onConferenceParticipantLeft(Conference* conference, Participant* participant) override;
    void onConferenceRecordingStarted(Conference* conference) override;
    void onConferenceRecordingStopped(Conference* conference) override;
    void onConferenceRecordingDidNotStart(Conference* conference) override;
    void onConferenceMergeWithActive(Conference* conference, int resCode,
                                     ConferenceCallerContextPtr request) override;
    void onConferenceMigrateFromActive(Conference* conference, int resCode,
                                       ConferenceCallerContextPtr request) override;
    void onConferenceAddParticipant(Conference* conference, const UniStr& dialString, int resCode,
                                    ConferenceCallerContextPtr request) override;
    void onConferenceRemoveParticipant(Conference* conference, Participant* participant,
                                       int resCode, ConferenceCallerContextPtr request) override;
    void onConferenceStartRecording(Conference* conference, int resCode,
                                    ConferenceCallerContextPtr request) override;
    void onConferenceStopRecording(Conference* conference, int resCode,
                                   ConferenceCallerContextPtr request) override;
    void onConferenceParticipantChangeLayout(Conference* conference, Participant* participant,
                                             int resCode,
                                             ConferenceCallerContextPtr request) override;
    void onConferenceMuteParticipant(Conference* conference, Participant* participant, int resCode,
                                     ConferenceCallerContextPtr request) override;
    void onConferenceMuteAll(Conference* conference, int resCode,
                             ConferenceCallerContextPtr request) override;
    void onPTZStatus(bool supported) override;
    void onPTZLocalControlStatus(int mode) override;
    void onPTZSwitchRequested(int mode) override;
    void onPTZAction(int mode, int action, bool active) override;
    void onSoftwareUpdateReady(const UniStr& path) override;

    // The texts of the notifications (names of their tables).
    static const char* endpointKindName(int protocol);
    static UniStr osEventName(int event);
    static const char* updateStatusName(int value);
    // The recorded-call worker events ("playbackRecordedCallNotification",
    // "transcodingRecordedCallNotification"): {"id", "status",
    // "percentageCompleted", "errorMsg" for a non-zero error code}. The
    // playback commands post their refusals through it too.
    void postRecordedCallNotification(const char* event, int id, const char* status, int percentage,
                                      int error);

private:
    // What the worker events need of a recorded-call worker.
    struct RecordedCallWorkerInfo {
        bool transcoding = false;
        int recordedCallId = -1;
    };
    // The worker of that id, or none.
    std::optional<RecordedCallWorkerInfo> findRecordedCallWorker(int workerId) const;
    void post(const char* event, const JSON_object& details);
    void postLevel(const char* event, const char* member, int value);
    void postRange(const char* event, int min, int max, int steps);
    // The line's shared window ("presEntryId"), empty without one.
    UniStr sharedWindowId(int line) const;

    ApplicationChannel* channel_;
    bool multipleInstancesAllowed_ = false;
};
