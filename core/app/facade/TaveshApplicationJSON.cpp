#include "app/facade/TaveshApplicationJSON.h"

#include "app/chat/ConversationEventsJSON.h"
#include "app/conference/RawConferencingEvents.h"
#include "app/host/ApplicationChannel.h"
#include "base/file/ArcHandler.h"

TaveshApplicationJSON::TaveshApplicationJSON(const UniStr& name, ApplicationChannel* channel)
    : TaveshApplication(name), channel_(channel) {}

// Sleep and wake end here, while onOSEvent still has its object.
TaveshApplicationJSON::~TaveshApplicationJSON() {
    // The core goes while this whole facade stands (destroyCore).
    destroyCore();
}

UniStr TaveshApplicationJSON::getAudioOnlySlidePath() {
    return UniStr("slides/AudioOnly.bmp");
}

UniStr TaveshApplicationJSON::getNoWebcamSlidePath() {
    return UniStr("slides/NoWebcam.bmp");
}

UniStr TaveshApplicationJSON::getPrivacyModeSlidePath() {
    return UniStr("slides/PrivacyMode.bmp");
}

UniStr TaveshApplicationJSON::getCallStartSlidePath() {
    return UniStr("slides/CallStart.bmp");
}

UniStr TaveshApplicationJSON::getCallOnHoldSlidePath() {
    return UniStr("slides/CallOnHold.bmp");
}

UniStr TaveshApplicationJSON::getRecordingOverlayPath() {
    return UniStr("slides/RecordingOverlay.bmp");
}

UniStr TaveshApplicationJSON::getTranscodingOverlayPath() {
    return UniStr("slides/TranscodingOverlay.bmp");
}

int TaveshApplicationJSON::getStatusOverlayAlarmDelay() {
    return kStatusOverlayAlarmDelayMs;
}

UniStr TaveshApplicationJSON::getCpuSaturationIconPath() {
    return UniStr("slides/hud_icon_cpu.bmp");
}

UniStr TaveshApplicationJSON::getPacketLossIconPath() {
    return UniStr("slides/hud_icon_packetloss.bmp");
}

UniStr TaveshApplicationJSON::getEncryptedMediaIconPath() {
    return UniStr("slides/hud_icon_encrypted.bmp");
}

UniStr TaveshApplicationJSON::getStatusOverlayAlarmText() {
    return UniStr();
}

UniStr TaveshApplicationJSON::getStatusOverlayMediaPrefix() {
    return UniStr();
}

UniStr TaveshApplicationJSON::getStatusOverlayNoMediaText() {
    return UniStr();
}

int TaveshApplicationJSON::getStatusOverlayPeriod() {
    return kStatusOverlayPeriodMs;
}

int TaveshApplicationJSON::getStatusOverlayMediaDuration() {
    return kStatusOverlayMediaDurationMs;
}

uint32_t TaveshApplicationJSON::getStatusOverlayAlarmColor() {
    return kStatusOverlayColor;
}

uint32_t TaveshApplicationJSON::getStatusOverlayMediaColor() {
    return kStatusOverlayColor;
}

UniStr TaveshApplicationJSON::getOnHoldMusicPath() {
    return UniStr("wav/onhold.wav");
}

UniRef<ArcHandler> TaveshApplicationJSON::getDefaultArcHandler() {
    return channel_ != nullptr ? channel_->getResourceArchive() : UniRef<ArcHandler>();
}

bool TaveshApplicationJSON::isMultipleInstanceAllowed(bool /*otherInstanceFound*/) {
    return multipleInstancesAllowed_;
}

// ---- callbacks whose events are built with their notifications ----
// (the call, endpoint and call-related ones: TaveshApplicationJSONCalls.cpp)

void TaveshApplicationJSON::onTimer(UniTimer* /*timer*/) {}

void TaveshApplicationJSON::onApplicationShareTypeChanged(int /*line*/, int /*type*/,
                                                          bool /*enable*/) {}

void TaveshApplicationJSON::onInstantMsgReceived(const JSON_object& message) {
    if (channel_ != nullptr) channel_->postEvent(UniStr("onInstantMsgReceived"), message);
}

void TaveshApplicationJSON::onSyncConversations(const JSON_object& conversations) {
    if (channel_ != nullptr) {
        channel_->postEvent(UniStr("syncConversationsNotification"), conversations);
    }
}

void TaveshApplicationJSON::onGetConversation(const JSON_object& conversation) {
    if (channel_ != nullptr) {
        channel_->postEvent(UniStr("getConversationNotification"), conversation);
    }
}

void TaveshApplicationJSON::onConversationEvent(const JSON_object& event) {
    if (channel_ == nullptr) return;
    const ConversationEventsJSON::Routed routed = ConversationEventsJSON::route(event);
    channel_->postEvent(UniStr(routed.event), routed.details);
}

bool TaveshApplicationJSON::onRawEvent(int /*endpoint*/, const UniStr& eventType,
                                       const UniStr& message, int /*detail*/) {
    return channel_ != nullptr &&
           RawConferencingEvents::dispatch(*channel_, eventType, message) > 0;
}

void TaveshApplicationJSON::onConferenceCreated(Conference* /*conference*/) {}

void TaveshApplicationJSON::onConferenceDestroyed(Conference* /*conference*/) {}

void TaveshApplicationJSON::onConferenceUpdated(Conference* /*conference*/) {}

void TaveshApplicationJSON::onConferenceSelfParticipantSearchingStarted(
    Conference* /*conference*/, Participant* /*participant*/) {}

void TaveshApplicationJSON::onConferenceSelfParticipantSearchingCompleted(
    Conference* /*conference*/, Participant* /*participant*/) {}

void TaveshApplicationJSON::onConferenceSelfParticipantLayoutInfoChanged(
    Conference* /*conference*/, Participant* /*participant*/) {}

void TaveshApplicationJSON::onConferenceSelfParticipantServerCallLegIDChanged(
    Conference* /*conference*/, Participant* /*participant*/) {}

void TaveshApplicationJSON::onConferenceParticipantJoined(Conference* /*conference*/,
                                                          Participant* /*participant*/) {}

void TaveshApplicationJSON::onConferenceParticipantDidNotJoin(Conference* /*conference*/,
                                                              Participant* /*participant*/) {}

void TaveshApplicationJSON::onConferenceParticipantLeft(Conference* /*conference*/,
                                                        Participant* /*participant*/) {}

void TaveshApplicationJSON::onConferenceRecordingStarted(Conference* /*conference*/) {}

void TaveshApplicationJSON::onConferenceRecordingStopped(Conference* /*conference*/) {}

void TaveshApplicationJSON::onConferenceRecordingDidNotStart(Conference* /*conference*/) {}

void TaveshApplicationJSON::onConferenceMergeWithActive(Conference* /*conference*/, int /*resCode*/,
                                                        ConferenceCallerContextPtr /*request*/) {}

void TaveshApplicationJSON::onConferenceMigrateFromActive(Conference* /*conference*/,
                                                          int /*resCode*/,
                                                          ConferenceCallerContextPtr /*request*/) {}

void TaveshApplicationJSON::onConferenceAddParticipant(Conference* /*conference*/,
                                                       const UniStr& /*dialString*/,
                                                       int /*resCode*/,
                                                       ConferenceCallerContextPtr /*request*/) {}

void TaveshApplicationJSON::onConferenceRemoveParticipant(Conference* /*conference*/,
                                                          Participant* /*participant*/,
                                                          int /*resCode*/,
                                                          ConferenceCallerContextPtr /*request*/) {}

void TaveshApplicationJSON::onConferenceStartRecording(Conference* /*conference*/, int /*resCode*/,
                                                       ConferenceCallerContextPtr /*request*/) {}

void TaveshApplicationJSON::onConferenceStopRecording(Conference* /*conference*/, int /*resCode*/,
                                                      ConferenceCallerContextPtr /*request*/) {}

void TaveshApplicationJSON::onConferenceParticipantChangeLayout(
    Conference* /*conference*/, Participant* /*participant*/, int /*resCode*/,
    ConferenceCallerContextPtr /*request*/) {}

void TaveshApplicationJSON::onConferenceMuteParticipant(Conference* /*conference*/,
                                                        Participant* /*participant*/,
                                                        int /*resCode*/,
                                                        ConferenceCallerContextPtr /*request*/) {}

void TaveshApplicationJSON::onConferenceMuteAll(Conference* /*conference*/, int /*resCode*/,
                                                ConferenceCallerContextPtr /*request*/) {}
