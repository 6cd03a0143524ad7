// The call and media operations of the facade: dialing with the memory of
// the last dial's channels, call control, cameras, levels and the video
// composer. Every command addresses line 0.
#include "api/json/TaveshCoreJSON.h"
#include "app/core/TaveshCore.h"
#include "composer/VideoComposer.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/bridge/hosting/CoreHosting.h"
#include "ui/bridge/records/ConferenceEntry.h"
#include "ui/bridge/records/ContactEntry.h"

namespace bridge {

namespace {

const QStringList& videoSet() {
    static const QStringList set{"VIDEO", "AUDIO", "PRESENTATION"};
    return set;
}
const QStringList& voicePlusSet() {
    static const QStringList set{"AUDIO", "PRESENTATION"};
    return set;
}
const QStringList& voiceSet() {
    static const QStringList set{"AUDIO"};
    return set;
}
const QStringList& presentationSet() {
    static const QStringList set{"PRESENTATION"};
    return set;
}

}  // namespace

// Equal sizes plus containment make this a comparison without order: PRESENTATION,AUDIO matches
// voicePlusSet(). Names are compared exactly, including case, so "audio" matches none of the sets
// above.
bool SdkManager::similar(const QStringList& first, const QStringList& second) {
    if (first.size() != second.size()) return false;
    for (const QString& name : first) {
        if (!second.contains(name)) return false;
    }
    return true;
}

bool SdkManager::dialContact(const ContactEntry& contact, const ConferenceEntry* conference,
                             const QString& channels, const QString& context) {
    const QString ownName =
        state_->zunGuest() ? defaults_.stringForKey("zunGuestDisplayName") : infoDisplayName();
    // The memory is reset before the checks below, so a refused dial or a conference add leaves a
    // list that is present but empty. lastDialedAsVideo() answers true for that state.
    lastDialed_ = QStringList();
    lastDialedPresentation_.store(false);
    lastDialedMediaChannels = QStringList();
    // A voice-only contact overrides the caller's choice: VIDEO,AUDIO,PRESENTATION becomes AUDIO,
    // and lastDialedAsVoice() is then true.
    const QString wanted = contact.isVoiceOnly() ? QString("AUDIO") : channels;
    const QString number = contact.number();
    if (number.isEmpty()) {
        log("-[SdkManager dialContact:intoConference:channels:withContext:]",
            "skip attempt to dial blank number");
        return false;
    }
    // With a conference the number is added to it instead of being called, so the requested
    // channels and context go unused.
    if (conference) {
        if (conference->ID().isEmpty()) {
            log("-[SdkManager dialContact:intoConference:channels:withContext:]",
                "skip attempt to add to blank conference ID");
            return false;
        }
        // A conference that does not allow escalation is reported to the user as full, and nothing
        // is sent.
        if (!conference->data()->CallEscalationEnabled) {
            showFullConferenceError();
            return false;
        }
        listenerCore_.conferenceAddParticipant(conference->ID(), number, ownName, false);
        return true;
    }
    listenerCore_.makeCall(number, contact.name(), ownName, wanted, context);
    // Splitting an empty string in Qt yields one empty name, not an empty list. The guard keeps
    // the list truly empty, which lastDialedAsVideo() relies on for a dial without named channels.
    if (!wanted.isEmpty()) {
        lastDialed_ = wanted.split(',');
        // True for a dial of PRESENTATION alone; AUDIO,PRESENTATION stores false.
        lastDialedPresentation_.store(similar(*lastDialed_, presentationSet()));
        lastDialedMediaChannels = *lastDialed_;
    }
    return true;
}

void SdkManager::showFullConferenceError() {
    shell_->showAlertSheet(localized("Unable to place the call."),
                           localized("The meeting has reached the maximum participants."));
    BridgeRoles::stateLog().bonk();
}

// No list at all means nothing has been dialed yet and answers false. An empty list means no
// channels were named and counts as video.
bool SdkManager::lastDialedAsVideo() const {
    if (!lastDialed_) return false;
    return lastDialed_->isEmpty() || similar(*lastDialed_, videoSet());
}

bool SdkManager::lastDialedAsVoicePlus() const {
    return lastDialed_ && similar(*lastDialed_, voicePlusSet());
}

bool SdkManager::lastDialedAsVoice() const {
    return lastDialed_ && similar(*lastDialed_, voiceSet());
}

// AUDIO,PRESENTATION qualifies through the second test and AUDIO alone does not; an empty list
// qualifies through the first.
bool SdkManager::lastDialedSupportsPresentation() const {
    return lastDialedAsVideo() || (lastDialed_ && lastDialed_->contains("PRESENTATION"));
}

void SdkManager::setSpeakerMuted(bool muted) {
    if (state_->zunAuthenticated()) listenerCore_.setSpeakerMuted(muted);
}

void SdkManager::setSpeakerLevel(int percent) {
    if (state_->zunAuthenticated()) listenerCore_.setSpeakerLevel(percent);
}

void SdkManager::startCameraCapture() {
    if (state_->zunAuthenticated()) listenerCore_.startCapturerVideo();
}

void SdkManager::stopCameraCapture() {
    if (state_->zunAuthenticated()) listenerCore_.stopCapturerVideo();
}

// Unlike the level and capture commands above, the test needs no sign-in.
void SdkManager::speakerTest() {
    listenerCore_.startAudioPlayback("test.wav", state_->selectedOutDevice());
}

void SdkManager::setVideoMuted(bool muted) {
    listenerCore_.setCameraPrivacyMode(muted);
    shell_->muteVideo(muted);
}

// Starting needs three things: no video call, an active application and, inside
// startCameraCapture(), a signed-in user.
void SdkManager::startCameraCaptureIfNoVideoCalls() {
    if (calls_->hasVideo()) return;
    if (state_->activeApp()) startCameraCapture();
}

// The active state is deliberately absent from this test, so capture can also be stopped once the
// application is no longer frontmost.
void SdkManager::stopCameraCaptureIfNoVideoCalls() {
    if (!calls_->hasVideo()) stopCameraCapture();
}

QString SdkManager::cameraAction(CameraMove move) {
    switch (move) {
        case CameraMove::LEFT:
            return "FECC_ACTION_LEFT";
        case CameraMove::RIGHT:
            return "FECC_ACTION_RIGHT";
        case CameraMove::UP:
            return "FECC_ACTION_UP";
        case CameraMove::DOWN:
            return "FECC_ACTION_DOWN";
        case CameraMove::ZOOM_IN:
            return "FECC_ACTION_ZOOMIN";
        case CameraMove::ZOOM_OUT:
            return "FECC_ACTION_ZOOMOUT";
    }
    // Reached only by a value outside the enumerators; the caller gets a null string rather than
    // an action.
    return QString();
}

void SdkManager::requestPrimaryVideoFormat(double width, double height, double fps) {
    // The casts cut off fractions, so a width of 1279.9 is requested as 1279; the frame rate stays
    // a double.
    listenerCore_.requestVideoFormat("people", static_cast<int>(width), static_cast<int>(height),
                                     fps);
}

UniRef<VideoComposer> SdkManager::mainVideoComposer() const {
    // The running core only: asking the hosting for its shared core would
    // make one (a composer asked for between a sign-out and the restart).
    const auto hosted = TaveshSDK::getTaveshCoreSDK();
    // Any link of this chain can be null, and the null is carried to the end, so the caller must
    // expect an empty reference.
    const auto wrapper = hosted ? hosted->wrapper() : nullptr;
    TaveshCoreJSON* channel = wrapper ? wrapper->getCoreJSON() : nullptr;
    TaveshCore* core = channel ? channel->getCore() : nullptr;
    if (core == nullptr) return UniRef<VideoComposer>();
    return core->getVideoComposer(UniStr("VCOMP_MAIN"));
}

}  // namespace bridge
