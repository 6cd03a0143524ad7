// The facade's device, level, account and application notifications: each
// callback posts one event through the channel; mute changes also relabel
// the in-call GUI's buttons, a wake makes it restart the camera.
#include <cstdio>

#include "app/facade/TaveshApplicationJSON.h"
#include "app/host/ApplicationChannel.h"
#include "calls/endpoint/EndpointHandler.h"
#include "gui/oncall/OnCallGuiHandler.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

// The device-change kinds as bits.
constexpr int kAudioCaptureDevices = 0x1;
constexpr int kAudioPlaybackDevices = 0x2;
constexpr int kVideoDevices = 0x4 | 0x8;
constexpr int kNetwork = 0x20;

constexpr int kOsSuspend = 0;
constexpr int kOsResume = 1;

void setMember(JSON_object& object, const char* name, const UniStr& value) {
    object.set(UniStr(name), JSON_primitive(value));
}

void setMemberIfAny(JSON_object& object, const char* name, const UniStr& value) {
    if (!value.isEmpty()) setMember(object, name, value);
}

const char* accountKind(bool pellamorAccount) {
    return pellamorAccount ? "pellamor" : "tcs";
}

}  // namespace

const char* TaveshApplicationJSON::endpointKindName(int protocol) {
    switch (protocol) {
        case 1:
            return "SIP";
        case 2:
            return "EMU";
        default:
            return "?";
    }
}

UniStr TaveshApplicationJSON::osEventName(int event) {
    if (event == kOsSuspend) return UniStr("suspend");
    if (event == kOsResume) return UniStr("resume");
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(event));
    return UniStr(text);
}

const char* TaveshApplicationJSON::updateStatusName(int value) {
    switch (value) {
        case 0:
            return "STARTED";
        case -1:
            return "DOWNLOAD_COMPLETED";
        case -2:
            return "FAILED";
        case -3:
            return "STOPPED_BY_USER";
        default:
            return "IN_PROGRESS";
    }
}

void TaveshApplicationJSON::postLevel(const char* event, const char* member, int value) {
    JSON_object details;
    details.set(UniStr(member), JSON_primitive(value));
    post(event, details);
}

void TaveshApplicationJSON::postRange(const char* event, int min, int max, int steps) {
    JSON_object details;
    details.set(UniStr("min"), JSON_primitive(min));
    details.set(UniStr("max"), JSON_primitive(max));
    details.set(UniStr("steps"), JSON_primitive(steps));
    post(event, details);
}

void TaveshApplicationJSON::onDevicesChanged(int kinds) {
    const JSON_object none;
    if ((kinds & kAudioCaptureDevices) != 0) post("audioCaptureDevicesChangedNotification", none);
    if ((kinds & kAudioPlaybackDevices) != 0) post("audioPlaybackDevicesChangedNotification", none);
    if ((kinds & kVideoDevices) != 0) post("videoDevicesChangedNotification", none);
    if ((kinds & kNetwork) != 0 && channel_ != nullptr) channel_->postNetworkNotification();
}

void TaveshApplicationJSON::onMicLevel(int level) {
    postLevel("micLevelNotification", "level", level);
}

void TaveshApplicationJSON::onSpeakerLevel(int level) {
    postLevel("speakerLevelNotification", "level", level);
}

void TaveshApplicationJSON::onMicBoost(int boost) {
    postLevel("micBoostNotification", "level", boost);
}

void TaveshApplicationJSON::onMicSignalPower(int power) {
    postLevel("micSignalPowerNotification", "power", power);
}

void TaveshApplicationJSON::onMicLevelRange(int min, int max, int steps) {
    postRange("onMicLevelRangeNotification", min, max, steps);
}

void TaveshApplicationJSON::onSpeakerLevelRange(int min, int max, int steps) {
    postRange("onSpeakerLevelRangeNotification", min, max, steps);
}

void TaveshApplicationJSON::onMicBoostRange(int min, int max, int steps) {
    postRange("onMicBoostRangeNotification", min, max, steps);
}

void TaveshApplicationJSON::onMicMuted(bool muted) {
    JSON_object details;
    details.set(UniStr("micMuted"), JSON_primitive(muted));
    post("micMutedNotification", details);
    const UniRef<OnCallGuiHandler> gui =
        channel_ != nullptr ? channel_->getOnCallGuiHandler() : UniRef<OnCallGuiHandler>();
    if (gui) gui->setMicrophoneOn(!muted);
}

void TaveshApplicationJSON::onSpeakerMuted(bool muted) {
    JSON_object details;
    details.set(UniStr("speakerMuted"), JSON_primitive(muted));
    post("speakerMutedNotification", details);
    const UniRef<OnCallGuiHandler> gui =
        channel_ != nullptr ? channel_->getOnCallGuiHandler() : UniRef<OnCallGuiHandler>();
    if (gui) gui->setSpeakerOn(!muted);
}

void TaveshApplicationJSON::onCoreSettingsAvailable() {
    JSON_object details;
    details.set(UniStr("notification"), JSON_primitive("available"));
    post("coreSettingsNotification", details);
}

void TaveshApplicationJSON::onCoreSettingsUpdated() {
    JSON_object details;
    details.set(UniStr("notification"), JSON_primitive("updated"));
    post("coreSettingsNotification", details);
}

void TaveshApplicationJSON::onCredentialNotValid(EndpointHandler* endpoint, const UniStr& realm) {
    JSON_object details;
    details.set(
        UniStr("requiredAuthType"),
        JSON_primitive(endpointKindName(endpoint != nullptr ? endpoint->getProtocolType() : 0)));
    setMember(details, "realm", realm);
    details.set(UniStr("notification"), JSON_primitive("credentialNotValid"));
    post("authenticationNotification", details);
}

void TaveshApplicationJSON::onAuthenticationRequired(bool pellamorAccount, bool serverRequired,
                                                     const UniStr& errorReasonCode,
                                                     const UniStr& passwordRecoveryURL,
                                                     const UniStr& accountValidationURL,
                                                     const UniStr& onlineHelpURL) {
    JSON_object details;
    details.set(UniStr("requiredAuthType"), JSON_primitive(accountKind(pellamorAccount)));
    details.set(UniStr("isServerRequired"), JSON_primitive(serverRequired));
    setMemberIfAny(details, "errorReasonCode", errorReasonCode);
    setMemberIfAny(details, "passwordRecoveryURL", passwordRecoveryURL);
    setMemberIfAny(details, "accountValidationURL", accountValidationURL);
    setMemberIfAny(details, "onlineHelpURL", onlineHelpURL);
    details.set(UniStr("notification"), JSON_primitive("credentialNotValid"));
    post("authenticationNotification", details);
}

void TaveshApplicationJSON::onServerConnectionFailure(bool pellamorAccount, bool serverRequired,
                                                      const UniStr& errorReasonCode) {
    JSON_object details;
    details.set(UniStr("requiredAuthType"), JSON_primitive(accountKind(pellamorAccount)));
    details.set(UniStr("isServerRequired"), JSON_primitive(serverRequired));
    setMemberIfAny(details, "errorReasonCode", errorReasonCode);
    details.set(UniStr("notification"), JSON_primitive("serverConnectionFailure"));
    post("authenticationNotification", details);
}

void TaveshApplicationJSON::onOSEvent(int event) {
    if (event == kOsResume) {
        const UniRef<OnCallGuiHandler> gui =
            channel_ != nullptr ? channel_->getOnCallGuiHandler() : UniRef<OnCallGuiHandler>();
        if (gui) gui->setRestartAfterWake(true);
    }
    JSON_object details;
    setMember(details, "notification", osEventName(event));
    post("osNotification", details);
}

void TaveshApplicationJSON::onSoftwareUpdateProgress(int value, int total) {
    JSON_object details;
    details.set(UniStr("status"), JSON_primitive(updateStatusName(value)));
    details.set(UniStr("total"), JSON_primitive(total));
    details.set(UniStr("downloaded"), JSON_primitive(value));
    post("softwareUpdateProgress", details);
}

void TaveshApplicationJSON::onSoftwareUpdateReady(const UniStr& path) {
    JSON_object details;
    setMember(details, "updateFilePath", path);
    post("softwareUpdateReady", details);
}
