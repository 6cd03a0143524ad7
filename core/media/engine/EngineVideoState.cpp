#include <mutex>

#include "composer/VideoComposer.h"
#include "composer/layout/VideoComposerLayout.h"
#include "media/engine/EngineVideo.h"

// The line and call state operations: each stores its flag, re-evaluates the
// routes, switches the slide entries of the line output layouts where the
// flag calls for it and delivers the sources its change affects at once.
// Every operation holds the engine's mutex throughout, so that two control
// threads never interleave their changes.

namespace {

int lineOutputOf(int line) {
    return line == 0 ? VCOMP_LINE_0_OUT : VCOMP_LINE_1_OUT;
}

}  // namespace

bool EngineVideo::setCurrentLine(int line) {
    if (!validLine(line)) return false;
    std::lock_guard<UniMutex> writer(mutex_);
    const VideoRouteFlags flags = snapshot()->flags;
    if (!flags.encoding[line] && line != flags.currentLine) refreshLineLocal(line);
    changeState([&](VideoRouteFlags& f) { f.currentLine = line; });
    return true;
}

bool EngineVideo::setLineConnected(int line, bool on) {
    if (!validLine(line)) return false;
    std::lock_guard<UniMutex> writer(mutex_);
    changeState([&](VideoRouteFlags& f) {
        f.connected[line] = on;
        // Audio only is a state of a connected call.
        if (!on) f.localAudioOnly[line] = f.remoteAudioOnly[line] = false;
    });
    if (on && snapshot()->flags.onHold[line]) holdUpdate(line);
    return true;
}

bool EngineVideo::setLineStartingCall(int line, bool on) {
    if (!validLine(line)) return false;
    std::lock_guard<UniMutex> writer(mutex_);
    changeState([&](VideoRouteFlags& f) { f.startingCall[line] = on; });
    setLayoutEntryEnabled(lineOutputOf(line), VIDEO_DST_SLIDE_STARTING_CALL, on);
    const VideoRouteFlags flags = snapshot()->flags;
    if (on) {
        applySource(VIDEO_SRC_SLIDE_STARTING_CALL);
    } else if (flags.onHold[line]) {
        holdUpdate(line);
    } else if (!flags.localHidden[line]) {
        applySource(VIDEO_SRC_SLIDE_AUDIO_ONLY);
    }
    return true;
}

bool EngineVideo::setLineOnHold(int line, bool on) {
    if (!validLine(line)) return false;
    std::lock_guard<UniMutex> writer(mutex_);
    changeState([&](VideoRouteFlags& f) { f.onHold[line] = on; });
    const VideoRouteFlags flags = snapshot()->flags;
    const bool show = on && flags.connected[line] && !flags.startingCall[line];
    setLayoutEntryEnabled(lineOutputOf(line), VIDEO_DST_SLIDE_CALL_ON_HOLD, show);
    if (show) {
        applySource(VIDEO_SRC_SLIDE_CALL_ON_HOLD);
    } else if (!flags.cameraAttached) {
        applySource(VIDEO_SRC_SLIDE_NO_WEBCAM);
    }
    return true;
}

void EngineVideo::holdUpdate(int line) {
    changeState([&](VideoRouteFlags& f) { f.onHold[line] = true; });
    const VideoRouteFlags flags = snapshot()->flags;
    const bool show = flags.connected[line] && !flags.startingCall[line];
    setLayoutEntryEnabled(lineOutputOf(line), VIDEO_DST_SLIDE_CALL_ON_HOLD, show);
    if (show) {
        applySource(VIDEO_SRC_SLIDE_CALL_ON_HOLD);
    } else if (!flags.cameraAttached) {
        applySource(VIDEO_SRC_SLIDE_NO_WEBCAM);
    }
}

bool EngineVideo::setLineLocalAudioOnly(int line, bool on) {
    if (!validLine(line)) return false;
    std::lock_guard<UniMutex> writer(mutex_);
    bool stored = false;
    changeStateRoutingDestination(VIDEO_DST_LOCAL, [&](VideoRouteFlags& f) {
        stored = on && f.connected[line];
        f.localAudioOnly[line] = stored;
    });
    applySource(stored ? VIDEO_SRC_SLIDE_AUDIO_ONLY : getLineLocalSource(line));
    return true;
}

bool EngineVideo::setLineRemoteAudioOnly(int line, bool on) {
    if (!validLine(line)) return false;
    std::lock_guard<UniMutex> writer(mutex_);
    bool stored = false;
    changeState([&](VideoRouteFlags& f) {
        stored = on && f.connected[line];
        f.remoteAudioOnly[line] = stored;
    });
    applySource(stored ? VIDEO_SRC_SLIDE_AUDIO_ONLY : getLineRemoteSource(line, false));
    return true;
}

bool EngineVideo::setLineRecording(int line, bool on) {
    if (!validLine(line)) return false;
    std::lock_guard<UniMutex> writer(mutex_);
    changeState([&](VideoRouteFlags& f) { f.recording[line] = on; });
    recordingUpdate(snapshot()->flags.sharedRecordingOverlay);
    return true;
}

void EngineVideo::setSharedRecordingOverlay(bool on) {
    std::lock_guard<UniMutex> writer(mutex_);
    if (snapshot()->flags.sharedRecordingOverlay == on) return;
    recordingUpdate(on);
    // The overlay's sharing changes no route: the flag alone.
    auto next = std::make_shared<Snapshot>(*snapshot());
    next->flags.sharedRecordingOverlay = on;
    std::lock_guard<std::mutex> guard(snapshotMutex_);
    snapshot_ = std::move(next);
}

void EngineVideo::recordingUpdate(bool shared) {
    const VideoRouteFlags flags = snapshot()->flags;
    const bool any = flags.recording[0] || flags.recording[1];
    setLayoutEntryEnabled(VCOMP_LINE_0_OUT, VIDEO_DST_RECORDING_OVERLAY,
                          shared ? any : flags.recording[0]);
    setLayoutEntryEnabled(VCOMP_LINE_1_OUT, VIDEO_DST_RECORDING_OVERLAY,
                          shared ? any : flags.recording[1]);
}

bool EngineVideo::setLineStandardVideoSharing(int line, bool on) {
    if (!validLine(line)) return false;
    std::lock_guard<UniMutex> writer(mutex_);
    changeState([&](VideoRouteFlags& f) { f.standardSharing[line] = on; });
    applySource(VIDEO_SRC_SLIDE_PRIVACY_MODE);
    if (!snapshot()->flags.cameraAttached) applySource(VIDEO_SRC_SLIDE_NO_WEBCAM);
    return true;
}

bool EngineVideo::isLineStandardVideoSharing(int line) const {
    return validLine(line) && snapshot()->flags.standardSharing[line];
}

bool EngineVideo::setLineEncoding(int line, bool on) {
    if (!validLine(line)) return false;
    std::lock_guard<UniMutex> writer(mutex_);
    // Changes no route: the flag alone (the routes of the snapshot are kept).
    auto next = std::make_shared<Snapshot>(*snapshot());
    next->flags.encoding[line] = on;
    std::lock_guard<std::mutex> guard(snapshotMutex_);
    snapshot_ = std::move(next);
    return true;
}

bool EngineVideo::setLineCameraPreview(int line, bool on) {
    if (!validLine(line)) return false;
    std::lock_guard<UniMutex> writer(mutex_);
    changeState([&](VideoRouteFlags& f) { f.cameraPreview[line] = on; });
    const VideoRouteFlags flags = snapshot()->flags;
    if (!flags.cameraAttached) {
        if (on) {
            applySource(VIDEO_SRC_SLIDE_NO_WEBCAM);
        } else if (!flags.encoding[line]) {
            refreshLineLocal(line);
        }
    }
    return true;
}

bool EngineVideo::setLineLocalVideoHidden(int line, bool on) {
    if (!validLine(line)) return false;
    std::lock_guard<UniMutex> writer(mutex_);
    changeState([&](VideoRouteFlags& f) { f.localHidden[line] = on; });
    if (on) applySource(VIDEO_SRC_NONE);
    return true;
}

bool EngineVideo::setLineRemoteVideoHidden(int line, bool on) {
    if (!validLine(line)) return false;
    std::lock_guard<UniMutex> writer(mutex_);
    changeState([&](VideoRouteFlags& f) { f.remoteHidden[line] = on; });
    if (on) applySource(VIDEO_SRC_NONE);
    return true;
}

bool EngineVideo::setCameraPrivacyMode(bool on) {
    std::lock_guard<UniMutex> writer(mutex_);
    changeState([&](VideoRouteFlags& f) { f.cameraPrivacy = on; });
    reapplyLocalLayouts();
    if (on) {
        applySource(VIDEO_SRC_SLIDE_PRIVACY_MODE);
    } else if (!snapshot()->flags.cameraAttached) {
        applySource(VIDEO_SRC_SLIDE_NO_WEBCAM);
    }
    return true;
}

bool EngineVideo::isCameraPrivacyMode() const {
    return snapshot()->flags.cameraPrivacy;
}

bool EngineVideo::setScreenGrabbing(bool on) {
    changeState([&](VideoRouteFlags& f) { f.screenGrabbing = on; });
    return true;
}

void EngineVideo::setLayoutEntryEnabled(int composer, int destination, bool on) {
    if (composer < 0 || composer >= kVideoComposerCount || composers_[composer] == nullptr) return;
    VideoComposer* c = composers_[composer].get();
    VideoComposerLayout layout("default");
    if (!c->getLayout(layout)) return;
    const UniStr name(videoDestinationName(destination));
    VideoSourceLayoutEntry entry;
    if (layout.getSource(name, entry)) {
        entry.enabled = on;
        layout.setSource(name, entry);
    }
    c->setLayout(layout);
}
