#include <algorithm>

#include "base/file/ArcHandler.h"
#include "base/file/UniPath.h"
#include "base/logging/UniLogger.h"
#include "composer/RendererVideoVComp.h"
#include "composer/VideoComposer.h"
#include "composer/layout/VideoComposerLayout.h"
#include "composer/passthrough/VideoComposer_OSX.h"
#include "composer/software/VideoComposerSW.h"
#include "devices/video/CapturerVideoScreenGrabberFullOSX.h"
#include "media/engine/EngineVideo.h"
#include "media/manager/MacroLayoutRules.h"
#include "media/manager/MediaCoreHost.h"
#include "media/manager/MediaManager.h"

// The video face of the manager: the composer factory and registry (the
// video engine makes its composers through it), the slides and icons that
// stand in for missing video, the macro layouts with the picture-in-picture
// rules, and the forwarders to the video engine's per-line state.

namespace {

struct SlideRow {
    int source;
    const char* what;
    UniStr CfgParams::*userKey;  // null: no user choice
    const char* defaultName;
};

// In the order they are loaded.
const SlideRow kSlides[] = {
    {VIDEO_SRC_RECORDING_OVERLAY, "recording", &CfgParams::recordingOverlay,
     "slides/RecordingOverlay.bmp"},
    {VIDEO_SRC_SLIDE_STARTING_CALL, "call start", nullptr, "slides/CallStart.bmp"},
    {VIDEO_SRC_SLIDE_AUDIO_ONLY, "audio only", &CfgParams::audioOnlySlide, "slides/AudioOnly.bmp"},
    {VIDEO_SRC_SLIDE_PRIVACY_MODE, "privacy mode", &CfgParams::privacyModeSlide,
     "slides/PrivacyMode.bmp"},
    {VIDEO_SRC_SLIDE_NO_WEBCAM, "no webcam", &CfgParams::noWebcamSlide, "slides/NoWebcam.bmp"},
    {VIDEO_SRC_SLIDE_CALL_ON_HOLD, "call on hold", nullptr, "slides/CallOnHold.bmp"},
    {VIDEO_SRC_ICON_CPU_SATURATION, "cpu saturation", nullptr, "slides/hud_icon_cpu.bmp"},
    {VIDEO_SRC_ICON_HIGH_PCK_LOSS, "high packet loss", nullptr, "slides/hud_icon_packetloss.bmp"},
    {VIDEO_SRC_ICON_ENCRYPTED_MEDIA, "encrypted media", nullptr, "slides/hud_icon_encrypted.bmp"},
};

bool isIconSource(int source) {
    return source >= VIDEO_SRC_ICON_CPU_SATURATION;
}

// The composer of a slot with a reference, or null.
VideoComposer* composerOf(EngineVideo* engine, int slot) {
    return engine != nullptr ? engine->getComposer(slot).release() : nullptr;
}

}  // namespace

// ---- composers ----

VideoComposer* MediaManager::createVideoComposer(const char* name, int composerClass) {
    const int chosen = composerClass == 0 ? VideoComposer::TYPE_OPENGL : composerClass;
    VideoComposer* composer = nullptr;
    if (chosen == VideoComposer::TYPE_SOFTWARE) {
        composer = new VideoComposerSW(name);
    } else if (chosen == VideoComposer::TYPE_OPENGL) {
        composer = new VideoComposer_OSX(name);
    }
    if (composer != nullptr && composer->isAvailable()) {
        logger_->info("Created VideoComposer \"%s\" for class 0x%08x (%s).", name, chosen,
                      VideoComposer::getTypeName(chosen));
        return composer;
    }
    if (composer != nullptr) {
        logger_->debug("Destroying invalid VideoComposer \"%s\", class 0x%08x (%s).", name, chosen,
                       VideoComposer::getTypeName(chosen));
        composer->release();
    }
    logger_->error("Failed to create VideoComposer \"%s\" for class 0x%08x (%s).", name, chosen,
                   VideoComposer::getTypeName(chosen));
    return nullptr;
}

bool MediaManager::addVideoComposer(const char* name) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (VideoComposer* existing = getVideoComposer(name)) {
        existing->release();
        return false;
    }
    VideoComposer* composer = createVideoComposer(name, EngineVideoOwner::COMPOSER_CLASS_DEFAULT);
    if (composer == nullptr) return false;
    composers_.push_back(composer);
    return true;
}

VideoComposer* MediaManager::getVideoComposer(const char* name) {
    if (name == nullptr) return nullptr;
    std::lock_guard<UniMutex> guard(mutex_);
    if (engineVideo_ == nullptr) return nullptr;
    if (VideoComposer* composer = engineVideo_->getComposerByName(name).release()) return composer;
    for (VideoComposer* composer : composers_) {
        if (composer->getName().equals(name)) {
            composer->addRef();
            return composer;
        }
    }
    return nullptr;
}

bool MediaManager::removeVideoComposer(const char* name) {
    std::lock_guard<UniMutex> guard(mutex_);
    VideoComposer* found = getVideoComposer(name);
    if (found == nullptr) return false;
    bool removed = false;
    for (auto it = composers_.begin(); it != composers_.end();) {
        if (*it == found) {
            (*it)->release();
            it = composers_.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    found->release();
    return removed;
}

bool MediaManager::addComposerSource(const char* composerName, const char* sourceName) {
    std::lock_guard<UniMutex> guard(mutex_);
    VideoComposer* composer = getVideoComposer(composerName);
    if (composer == nullptr) return false;
    bool added = false;
    if (RendererVideoVComp* existing = composer->getSource(sourceName).release()) {
        existing->release();
    } else if (RendererVideoVComp* source = composer->addSource("OGL").release()) {
        source->setName(UniStr(sourceName));
        source->release();
        added = true;
    }
    composer->release();
    return added;
}

bool MediaManager::removeComposerSource(const char* composerName, const char* sourceName) {
    VideoComposer* composer = getVideoComposer(composerName);
    if (composer == nullptr) return false;
    const bool removed = composer->removeSource(sourceName);
    composer->release();
    return removed;
}

RendererVideoVComp* MediaManager::getComposerSource(const char* composerName,
                                                    const char* sourceName) {
    std::lock_guard<UniMutex> guard(mutex_);
    VideoComposer* composer = getVideoComposer(composerName);
    if (composer == nullptr) return nullptr;
    RendererVideoVComp* source = composer->getSource(sourceName).release();
    composer->release();
    return source;
}

bool MediaManager::clearComposerSource(const char* composerName, const char* sourceName) {
    RendererVideoVComp* source = getComposerSource(composerName, sourceName);
    if (source == nullptr) return false;
    const bool cleared = source->clearImage();
    source->release();
    return cleared;
}

RendererVideoVComp* MediaManager::getMainLocalRenderer() {
    std::lock_guard<UniMutex> guard(mutex_);
    return engineVideo_ != nullptr ? engineVideo_->getMainLocalRenderer().release() : nullptr;
}

RendererVideoVComp* MediaManager::getMainRemoteRenderer() {
    std::lock_guard<UniMutex> guard(mutex_);
    return engineVideo_ != nullptr ? engineVideo_->getMainRemoteRenderer().release() : nullptr;
}

RendererVideoVComp* MediaManager::getMainRemotePresentationRenderer() {
    std::lock_guard<UniMutex> guard(mutex_);
    return engineVideo_ != nullptr ? engineVideo_->getMainRemotePresentationRenderer().release()
                                   : nullptr;
}

// ---- video sources ----

bool MediaManager::setLineVideoSource(int line, CapturerVideo* capturer, bool presentation) {
    if (engineVideo_ == nullptr) return false;
    const int source = engineVideo_->getLineRemoteSource(line, presentation);
    return source >= 0 && engineVideo_->setCapturer(capturer, source);
}

bool MediaManager::setCameraSource(CapturerVideo* capturer) {
    return engineVideo_ != nullptr && engineVideo_->setCapturer(capturer, VIDEO_SRC_CAM);
}

bool MediaManager::setScreenGrabberSource(CapturerVideo* capturer) {
    return engineVideo_ != nullptr && engineVideo_->setCapturer(capturer, VIDEO_SRC_SCREEN_GRABBER);
}

// ---- slides and icons ----

bool MediaManager::isAcceptableSlidePath(const UniStr& path) {
    return !path.isEmpty() && UniPath::isConfinedRelative(path);
}

void MediaManager::loadSlides(const CfgParams* cfg) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (engineVideo_ == nullptr) {
        logger_->error("EngineVideo not created.");
        return;
    }
    ArcHandler* archive = host_->getResourceArchive();
    if (archive == nullptr) {
        logger_->error("The default ArcHandler is NULL.");
        return;
    }
    CfgParams current;
    if (cfg == nullptr) {
        current = host_->getCfgParams();
        cfg = &current;
    }
    constexpr size_t kRows = sizeof(kSlides) / sizeof(kSlides[0]);
    loadedSlides_.resize(kRows);
    for (size_t i = 0; i < kRows; ++i) {
        const SlideRow& row = kSlides[i];
        const UniStr user = row.userKey != nullptr ? cfg->*row.userKey : UniStr();
        // Every call reinitialises the video: a slide whose setting and
        // files are unchanged keeps the picture the engine has.
        LoadedSlide now;
        now.archive = UniRef<ArcHandler>(archive);
        now.archiveKey = archiveKey(archive);
        now.userPath = user;
        now.user = isAcceptableSlidePath(user) ? stampOf(archive, user) : EntryStamp();
        now.fallback = stampOf(archive, UniStr(row.defaultName));
        const LoadedSlide& last = loadedSlides_[i];
        const bool unchanged = last.valid && last.archiveKey == now.archiveKey &&
                               last.userPath == user && last.user == now.user &&
                               last.fallback == now.fallback;
        if (unchanged) continue;
        const bool loaded = loadSlide(row.source, row.what, user, row.defaultName, archive);
        // Only what could be told unchanged next time is kept.
        now.valid = loaded && now.fallback.known() && (user.isEmpty() || now.user.known());
        loadedSlides_[i] = now;
    }
    archive->release();
}

bool MediaManager::loadSlide(int source, const char* what, const UniStr& userPath,
                             const char* defaultPath, ArcHandler* archive) {
    if (engineVideo_ == nullptr) return false;
    const char* kind = isIconSource(source) ? "icon" : "slide";
    bool loaded = false;
    if (!userPath.isEmpty()) {
        // Slides reach the far end: a configured path (which provisioning may
        // set) names an entry of the resource archive, nothing beside it.
        if (!isAcceptableSlidePath(userPath)) {
            logger_->warn(
                "Refusing user-configured \"%s\" %s outside the resources: %s, loading the default "
                "one: %s",
                what, kind, userPath.c_str(), defaultPath);
        } else {
            logger_->info("Loading user-configured \"%s\" %s: %s", what, kind, userPath.c_str());
            loaded = engineVideo_->loadSourceImage(source, userPath.c_str(), archive);
            if (!loaded) {
                logger_->warn(
                    "Failed to load user-configured \"%s\" %s, loading the default one: %s", what,
                    kind, defaultPath);
            }
        }
    } else {
        logger_->info("Loading default \"%s\" %s: %s", what, kind, defaultPath);
    }
    if (!loaded) loaded = engineVideo_->loadSourceImage(source, defaultPath, archive);
    if (!loaded) logger_->warn("No \"%s\" %s found!", what, kind);
    return loaded;
}

// ---- macro layouts ----

void MediaManager::setLineOutputMacroLayout(int line, const char* text) {
    if (engineVideo_ == nullptr) return;
    const int slot = engineVideo_->getLineComposerId(line, false);
    VideoComposer* composer = slot >= 0 ? composerOf(engineVideo_, slot) : nullptr;
    if (composer == nullptr) return;
    VideoComposerLayout layout;
    composer->getLayout(layout);
    layout.setFromString(text, layoutsLogger_);
    composer->setLayout(layout);
    if (layoutsLogger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        VideoComposerLayout current;
        composer->getLayout(current);
        layoutsLogger_->debug("Current line #%d output macro layout:\n%s", line,
                              current.toString().c_str());
    }
    composer->release();
}

void MediaManager::setInputMacroLayout(const char* text) {
    VideoComposer* composer = composerOf(engineVideo_, VCOMP_MAIN);
    if (composer == nullptr) return;
    VideoComposerLayout layout;
    composer->getLayout(layout);
    layout.setFromString(text, layoutsLogger_);
    composer->setLayout(layout);
    if (layoutsLogger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        VideoComposerLayout current;
        composer->getLayout(current);
        layoutsLogger_->debug("Current input macro layout:\n%s", current.toString().c_str());
    }
    composer->release();
}

UniStr MediaManager::getInputMacroLayout() {
    VideoComposer* composer = composerOf(engineVideo_, VCOMP_MAIN);
    if (composer == nullptr) return UniStr();
    VideoComposerLayout layout;
    composer->getLayout(layout);
    composer->release();
    return layout.toString();
}

UniStr MediaManager::getLineOutputMacroLayout(int line) {
    if (engineVideo_ == nullptr) return UniStr();
    const int slot = engineVideo_->getLineComposerId(line, false);
    VideoComposer* composer = slot >= 0 ? composerOf(engineVideo_, slot) : nullptr;
    if (composer == nullptr) return UniStr();
    VideoComposerLayout layout;
    composer->getLayout(layout);
    composer->release();
    return layout.toString();
}

UniStr MediaManager::getSelectableSourceAt(bool enabledOnly, double x, double y) {
    VideoComposer* composer = composerOf(engineVideo_, VCOMP_MAIN);
    if (composer == nullptr) return UniStr();
    VideoComposerLayout layout;
    composer->getLayout(layout);
    composer->release();
    return macro_layout::selectableSourceAt(layout, enabledOnly, x, y);
}

bool MediaManager::getSourceRect(const char* name, double* x, double* y, double* width,
                                 double* height) {
    VideoComposer* composer = composerOf(engineVideo_, VCOMP_MAIN);
    if (composer == nullptr || name == nullptr) {
        if (composer != nullptr) composer->release();
        return false;
    }
    VideoComposerLayout layout;
    composer->getLayout(layout);
    composer->release();
    return macro_layout::sourceRect(layout, UniStr(name), x, y, width, height);
}

bool MediaManager::moveSource(const char* name, double* x, double* y, double width, double height,
                              bool bringToFront) {
    VideoComposer* composer = composerOf(engineVideo_, VCOMP_MAIN);
    if (composer == nullptr || name == nullptr) {
        if (composer != nullptr) composer->release();
        return false;
    }
    VideoComposerLayout layout;
    composer->getLayout(layout);
    bool moved = macro_layout::moveSource(layout, UniStr(name), x, y, width, height, bringToFront);
    if (moved) moved = composer->setLayout(layout);
    composer->release();
    return moved;
}

// ---- video engine forwarders ----

bool MediaManager::setActiveVideoLine(int line) {
    return engineVideo_ != nullptr && engineVideo_->setCurrentLine(line);
}

bool MediaManager::setLineOnHold(int line, bool on) {
    return engineVideo_ != nullptr && engineVideo_->setLineOnHold(line, on);
}

bool MediaManager::setLineStartingCall(int line, bool on) {
    return engineVideo_ != nullptr && engineVideo_->setLineStartingCall(line, on);
}

bool MediaManager::setLineLocalAudioOnly(int line, bool on) {
    return engineVideo_ != nullptr && engineVideo_->setLineLocalAudioOnly(line, on);
}

bool MediaManager::setLineRemoteAudioOnly(int line, bool on) {
    return engineVideo_ != nullptr && engineVideo_->setLineRemoteAudioOnly(line, on);
}

bool MediaManager::setLineLocalVideoHidden(int line, bool on) {
    return engineVideo_ != nullptr && engineVideo_->setLineLocalVideoHidden(line, on);
}

bool MediaManager::setLineRemoteVideoHidden(int line, bool on) {
    return engineVideo_ != nullptr && engineVideo_->setLineRemoteVideoHidden(line, on);
}

bool MediaManager::setLineRecording(int line, bool on) {
    return engineVideo_ != nullptr && engineVideo_->setLineRecording(line, on);
}

bool MediaManager::setLineCameraPreview(int line, bool on) {
    logger_->debug("Line #%d: %sabling camera preview.", line, on ? "En" : "Dis");
    return engineVideo_ != nullptr && engineVideo_->setLineCameraPreview(line, on);
}

bool MediaManager::setLineStandardVideoSharing(int line, bool on) {
    if (on) {
        std::lock_guard<UniMutex> guard(mutex_);
        if (screenGrabber_ != nullptr)
            screenGrabber_->setFrameInterval(static_cast<int64_t>(1e9 / kSharingFrameRate));
    }
    return engineVideo_ != nullptr && engineVideo_->setLineStandardVideoSharing(line, on);
}

bool MediaManager::isLineStandardVideoSharing(int line) {
    return engineVideo_ != nullptr && engineVideo_->isLineStandardVideoSharing(line);
}

bool MediaManager::startLineVideoOutput(int line, bool presentation) {
    if (engineVideo_ == nullptr) return false;
    return presentation || engineVideo_->setLineEncoding(line, true);
}

bool MediaManager::stopLineVideoOutput(int line, bool presentation) {
    if (engineVideo_ == nullptr) return false;
    return presentation || engineVideo_->setLineEncoding(line, false);
}

FrameProducer* MediaManager::getLineFrameProducer(int line, bool presentation) {
    if (engineVideo_ == nullptr) return nullptr;
    const int slot = engineVideo_->getLineComposerId(line, presentation);
    return slot >= 0 ? engineVideo_->createFrameProducer(slot) : nullptr;
}

bool MediaManager::setLineOutputSize(int line, int width, int height, bool presentation) {
    logger_->debug("Line %d%s: Setting output size=%dx%d\n", line, presentation ? "(h239)" : "",
                   width, height);
    if (engineVideo_ == nullptr) return false;
    const int slot = engineVideo_->getLineComposerId(line, presentation);
    return slot >= 0 && engineVideo_->setComposerOutputSize(slot, width, height);
}

bool MediaManager::setCameraPrivacyMode(bool on) {
    if (engineVideo_ == nullptr) return false;
    const bool before = engineVideo_->isCameraPrivacyMode();
    const bool accepted = engineVideo_->setCameraPrivacyMode(on);
    if (accepted && before != on) host_->onCameraPrivacyMode(on);
    return accepted;
}

bool MediaManager::isCameraPrivacyMode() {
    return engineVideo_ != nullptr && engineVideo_->isCameraPrivacyMode();
}

void MediaManager::showRecordingOverlay(bool on) {
    recordingOverlayShown_ = on;
    if (engineVideo_ != nullptr) engineVideo_->setSharedRecordingOverlay(on);
}

bool MediaManager::setHudTextColor(const UniColor* colour) {
    return engineVideo_ != nullptr && engineVideo_->setTextColor(colour);
}

bool MediaManager::setHudBackgroundColor(const UniColor* colour) {
    return engineVideo_ != nullptr && engineVideo_->setHudBackgroundColor(colour);
}

bool MediaManager::drawHudText(int x, int y, const char* text, const UniColor* colour, bool apply) {
    return engineVideo_ != nullptr && engineVideo_->drawHudText(x, y, text, colour, apply);
}

void MediaManager::clearHud(const UniColor* colour, bool apply) {
    if (engineVideo_ != nullptr) engineVideo_->clearHud(colour, apply);
}

void MediaManager::refreshHud() {
    if (engineVideo_ != nullptr) engineVideo_->refreshHud();
}

bool MediaManager::drawHudCpuIcon(int x, int y, bool apply) {
    return engineVideo_ != nullptr &&
           engineVideo_->drawHudIcon(x, y, VIDEO_SRC_ICON_CPU_SATURATION, apply);
}

bool MediaManager::drawHudPacketLossIcon(int x, int y, bool apply) {
    return engineVideo_ != nullptr &&
           engineVideo_->drawHudIcon(x, y, VIDEO_SRC_ICON_HIGH_PCK_LOSS, apply);
}

bool MediaManager::drawHudEncryptedIcon(int x, int y, bool apply) {
    return engineVideo_ != nullptr &&
           engineVideo_->drawHudIcon(x, y, VIDEO_SRC_ICON_ENCRYPTED_MEDIA, apply);
}

UniImgBuffer* MediaManager::getHudCanvas() {
    return engineVideo_ != nullptr ? engineVideo_->getHudCanvas().release() : nullptr;
}
