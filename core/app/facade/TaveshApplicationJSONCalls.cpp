// The facade's call, endpoint and call-related callbacks as JSON events.

#include <memory>

#include "app/core/TaveshCore.h"
#include "app/facade/CallNotificationsJSON.h"
#include "app/facade/FacadeNameTables.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "app/host/ApplicationChannel.h"
#include "base/logging/UniLogger.h"
#include "calls/line/LineController.h"
#include "calls/line/LinesManager.h"
#include "log/json/JSON_primitive.h"

namespace {

namespace cnj = call_notifications_json;

// The in-call GUI, when the channel has one, with a reference for the call.
UniRef<OnCallGuiHandler> guiOf(ApplicationChannel* channel) {
    return channel != nullptr ? channel->getOnCallGuiHandler() : UniRef<OnCallGuiHandler>();
}

}  // namespace

void TaveshApplicationJSON::post(const char* event, const JSON_object& details) {
    if (channel_ != nullptr) channel_->postEvent(UniStr(event), details);
}

UniStr TaveshApplicationJSON::sharedWindowId(int line) const {
    const TaveshCore* core = getCore();
    const std::shared_ptr<LinesManager> lines = core != nullptr ? core->getLinesManager() : nullptr;
    const UniRef<LineController> controller =
        lines != nullptr ? lines->getLineController(line) : UniRef<LineController>();
    return controller ? UniStr(controller->getSharedWindowId()) : UniStr();
}

// ---- call events -----------------------------------------------------------------------------

void TaveshApplicationJSON::onCallEvent(int line, int event, int detail) {
    JSON_object remoteParty;
    const bool withRemoteParty = cnj::carriesRemotePartyInfo(event);
    // A line without a call leaves the object empty; it is sent all the same.
    if (withRemoteParty && channel_ != nullptr) channel_->getRemotePartyInfo(line, remoteParty);
    JSON_object media;
    const bool withMedia = cnj::carriesMediaChannels(event) && channel_ != nullptr &&
                           channel_->addLocalMediaChannelsInfoToJSON(line, media);
    post("callNotification",
         cnj::callNotification(line, event, detail, withRemoteParty ? &remoteParty : nullptr,
                               withMedia ? &media : nullptr));
    if (const char* status = cnj::presentationStatus(event))
        post("presentationNotification",
             cnj::presentationNotification(sharedWindowId(line), line, status));
}

// The alias list is not passed on.
void TaveshApplicationJSON::onRedirectRequest(int line, const UniStr& requestedBy,
                                              const TlcAliasList& /*aliases*/,
                                              const UniStr& destination, const UniStr& context) {
    JSON_object details;
    details.set(UniStr("lineNum"), JSON_primitive(line));
    details.set(UniStr("requestedBy"), JSON_primitive(requestedBy));
    details.set(UniStr("destination"), JSON_primitive(destination));
    details.set(UniStr("ctx"), JSON_primitive(context));
    post("onRedirectRequest", details);
}

void TaveshApplicationJSON::onEndpointEvent(int event, int detail, int protocol,
                                            const UniIPAndPort* server, const UniStr& verbose) {
    if (cnj::isSilentEndpointKind(protocol)) return;
    post("endpointNotification",
         cnj::endpointNotification(event, detail, protocol, server, verbose));
    if (cnj::isSessionEndingDetail(detail) && channel_ != nullptr)
        channel_->processCommandObject(cnj::quitCommand());
}

// ---- call-related notifications ------------------------------------------------------------

void TaveshApplicationJSON::onCallOnHold(int line, bool onHold) {
    JSON_object details;
    details.set(UniStr("lineNum"), JSON_primitive(line));
    details.set(UniStr("onHold"), JSON_primitive(onHold));
    post("callOnHoldNotification", details);
    if (UniRef<OnCallGuiHandler> gui = guiOf(channel_)) gui->setCallOnHold(line, onHold);
}

void TaveshApplicationJSON::onCameraPrivacyMode(bool on) {
    JSON_object details;
    details.set(UniStr("privacyMode"), JSON_primitive(on));
    post("cameraPrivacyModeNotification", details);
    if (UniRef<OnCallGuiHandler> gui = guiOf(channel_)) gui->setCameraPrivacy(on);
}

void TaveshApplicationJSON::onConferenceMetadata(int line, int presentation, const UniStr& text) {
    JSON_object details = cnj::conferenceMetadata(text);
    // The layout sees the metadata alone, before the event's own members.
    if (UniRef<OnCallGuiHandler> gui = guiOf(channel_))
        gui->setConferenceMetadata(line, presentation != 0, details);
    details.set(UniStr("lineNum"), JSON_primitive(line));
    details.set(UniStr("presentation"), JSON_primitive(presentation != 0));
    post("conferenceMetadataNotification", details);
}

void TaveshApplicationJSON::onMediaEncryption(int line, int medium, int direction, int suite,
                                              int keyExchange) {
    JSON_object details = cnj::mediaEncryption(line, medium, suite, keyExchange);
    if ((direction & 1) != 0) {
        details.set(UniStr("direction"), JSON_primitive("RX"));
        post("mediaEncryptionNotification", details);
    }
    if ((direction & 2) != 0) {
        details.set(UniStr("direction"), JSON_primitive("TX"));
        post("mediaEncryptionNotification", details);
    }
    if (UniRef<OnCallGuiHandler> gui = guiOf(channel_)) gui->updateEncryptionIcon(line);
}

void TaveshApplicationJSON::onRecordingCall(bool stopped, int line) {
    JSON_object details;
    details.set(UniStr("lineNum"), JSON_primitive(line));
    details.set(UniStr("status"), JSON_primitive(stopped ? "STOPPED" : "STARTED"));
    post("recordingCallNotification", details);
    if (UniRef<OnCallGuiHandler> gui = guiOf(channel_)) gui->setRecording(line, !stopped);
}

std::optional<TaveshApplicationJSON::RecordedCallWorkerInfo>
TaveshApplicationJSON::findRecordedCallWorker(int /*workerId*/) const {
    // The core keeps no recorded-call workers: without a playback engine a
    // worker's start fails and the command that made it lets it go, so no
    // id names one.
    return std::nullopt;
}

void TaveshApplicationJSON::onRecordedCallPlayback(int workerId, int state, int done, int total) {
    const std::optional<RecordedCallWorkerInfo> worker = findRecordedCallWorker(workerId);
    if (!worker) return;
    const cnj::RecordedCallProgress progress = cnj::recordedCallProgress(state, done, total);
    postRecordedCallNotification(worker->transcoding ? "transcodingRecordedCallNotification"
                                                     : "playbackRecordedCallNotification",
                                 worker->recordedCallId, progress.status, progress.percentage,
                                 progress.error);
    // A finished transcoding's worker would go to the recordings cleaner
    // here, with the worker list the core does not keep yet.
}

void TaveshApplicationJSON::postRecordedCallNotification(const char* event, int id,
                                                         const char* status, int percentage,
                                                         int error) {
    post(event, cnj::recordedCallNotification(id, status, percentage, error));
}

// ---- camera control and the shareable applications --------------------------------------------

void TaveshApplicationJSON::onPTZStatus(bool supported) {
    JSON_object details;
    details.set(UniStr("supported"), JSON_primitive(supported));
    post("PTZStatus", details);
}

void TaveshApplicationJSON::onPTZLocalControlStatus(int mode) {
    post("PTZLocalControlStatus", cnj::ptzControl(mode));
    if (UniRef<OnCallGuiHandler> gui = guiOf(channel_)) {
        const bool local = mode == 1;
        UniLogger::getLogger(kLoggerName)->info("CONTROL IS %s", local ? "LOCAL" : "REMOTE");
        gui->setLocalPTZControl(local);
    }
}

void TaveshApplicationJSON::onPTZSwitchRequested(int mode) {
    post("PTZSwitchRequested", cnj::ptzControl(mode));
}

void TaveshApplicationJSON::onPTZAction(int mode, int action, bool active) {
    post("PTZAction", cnj::ptzAction(mode, action, active));
}

void TaveshApplicationJSON::onPresentationEntry(const UniStr& id, int change) {
    JSON_object details;
    details.set(UniStr("id"), JSON_primitive(id));
    details.set(UniStr("type"), JSON_primitive(facade_names::listChangeText(change)));
    post("presEntryNotification", details);
}
