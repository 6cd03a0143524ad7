/*
 * Connects callers to the video engine by line number, composer name or source name. Line calls
 * that need a composer slot or source first ask the engine for its number and then act on it, a
 * negative number meaning that there is none. Layout queries fetch a VideoComposerLayout and let
 * macro_layout read it, while moveSource edits it through changeLayoutAt. engineVideo_ may be
 * absent; a line or HUD call then leaves the video alone and, where it has a result, answers
 * false, null or an empty string.
 */
#include <algorithm>

#include "base/file/ArcHandler.h"
#include "base/logging/UniLogger.h"
#include "composer/RendererVideoVComp.h"
#include "composer/VideoComposer.h"
#include "composer/layout/VideoComposerLayout.h"
#include "devices/video/CapturerVideoScreenGrabberFullOSX.h"
#include "media/engine/EngineVideo.h"
#include "media/manager/MacroLayoutRules.h"
#include "media/manager/MediaCoreHost.h"
#include "media/manager/MediaManager.h"
#include "video/frame/UniImgBuffer.h"

// The video face of the manager: the composer factory and registry (the
// video engine makes its composers through it, MediaComposers), the slides
// and icons that stand in for missing video (SlideLoader), the macro layouts
// with the picture-in-picture rules, and the forwarders to the video
// engine's per-line state.

// ---- composers ----

UniRef<VideoComposer> MediaManager::createVideoComposer(const char* name, int composerClass) {
    return composers_.create(name, composerClass);
}

VideoComposer* MediaManager::createComposer(const char* name, int composerClass) {
    // The engine's interface takes the new composer's reference over.
    return createVideoComposer(name, composerClass).release();
}

// This and the other composer calls by name pass the engine pointer on unchecked, null included,
// so composers_ has to cope with a missing engine.
bool MediaManager::addVideoComposer(const char* name) {
    return composers_.add(engineVideo_.get(), name);
}

UniRef<VideoComposer> MediaManager::getVideoComposer(const char* name) {
    return composers_.find(engineVideo_.get(), name);
}

bool MediaManager::removeVideoComposer(const char* name) {
    return composers_.remove(engineVideo_.get(), name);
}

bool MediaManager::addComposerSource(const char* composerName, const char* sourceName) {
    return composers_.addSource(engineVideo_.get(), composerName, sourceName);
}

bool MediaManager::removeComposerSource(const char* composerName, const char* sourceName) {
    return composers_.removeSource(engineVideo_.get(), composerName, sourceName);
}

UniRef<RendererVideoVComp> MediaManager::getComposerSource(const char* composerName,
                                                           const char* sourceName) {
    return composers_.source(engineVideo_.get(), composerName, sourceName);
}

// False covers two cases: no such source was found, or the source could not clear its picture.
bool MediaManager::clearComposerSource(const char* composerName, const char* sourceName) {
    const UniRef<RendererVideoVComp> source = getComposerSource(composerName, sourceName);
    return source && source->clearImage();
}

UniRef<RendererVideoVComp> MediaManager::getMainLocalRenderer() {
    return MediaComposers::mainRenderer(engineVideo_.get(), MediaComposers::MAIN_LOCAL);
}

UniRef<RendererVideoVComp> MediaManager::getMainRemoteRenderer() {
    return MediaComposers::mainRenderer(engineVideo_.get(), MediaComposers::MAIN_REMOTE);
}

UniRef<RendererVideoVComp> MediaManager::getMainRemotePresentationRenderer() {
    return MediaComposers::mainRenderer(engineVideo_.get(),
                                        MediaComposers::MAIN_REMOTE_PRESENTATION);
}

// ---- video sources ----

bool MediaManager::setLineVideoSource(int line, CapturerVideo* capturer, bool presentation) {
    if (!engineVideo_) return false;
    const int source = engineVideo_->getLineRemoteSource(line, presentation);
    // A negative source means that the line has none of this kind, and no capturer is set.
    return source >= 0 && engineVideo_->setCapturer(capturer, source);
}

// Changes only what the engine takes as the camera; capturerVideo_ still holds the manager's own.
// The next reopenCamera sets this source anew.
bool MediaManager::setCameraSource(CapturerVideo* capturer) {
    return engineVideo_ && engineVideo_->setCapturer(capturer, VIDEO_SRC_CAM);
}

bool MediaManager::setScreenGrabberSource(CapturerVideo* capturer) {
    return engineVideo_ && engineVideo_->setCapturer(capturer, VIDEO_SRC_SCREEN_GRABBER);
}

// ---- slides and icons ----

bool MediaManager::isAcceptableSlidePath(const UniStr& path) {
    return SlideLoader::isAcceptablePath(path);
}

// Takes the pictures from cfg or, when it is null, from the host's current settings. reopenCamera
// calls this with mutex_ already held, so the lock here can be a nested one. Without an engine or
// an archive it logs an error and loads nothing.
void MediaManager::loadSlides(const CfgParams* cfg) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (!engineVideo_) {
        logger_->error("EngineVideo not created.");
        return;
    }
    const UniRef<ArcHandler> archive = UniRef<ArcHandler>::adopt(host_->getResourceArchive());
    if (!archive) {
        logger_->error("The default ArcHandler is NULL.");
        return;
    }
    if (cfg != nullptr) {
        slides_.loadAll(engineVideo_.get(), archive, *cfg);
    } else {
        slides_.loadAll(engineVideo_.get(), archive, host_->getCfgParams());
    }
}

bool MediaManager::loadSlide(int source, const char* what, const UniStr& userPath,
                             const char* defaultPath, ArcHandler* archive) {
    return engineVideo_ &&
           slides_.loadOne(engineVideo_.get(), source, what, userPath, defaultPath, archive);
}

// ---- macro layouts ----

void MediaManager::setLineOutputMacroLayout(int line, const char* text) {
    // Checked here because the line's composer id comes from the engine itself;
    // setInputMacroLayout uses the fixed id VCOMP_MAIN and needs no such call.
    if (!engineVideo_) return;
    UniStr what("line #");
    what += line;
    what += " output";
    composers_.setLayoutText(engineVideo_.get(), engineVideo_->getLineComposerId(line, false), text,
                             what);
}

void MediaManager::setInputMacroLayout(const char* text) {
    composers_.setLayoutText(engineVideo_.get(), VCOMP_MAIN, text, UniStr("input"));
}

// An empty string is the answer when no layout can be fetched for the main composer.
UniStr MediaManager::getInputMacroLayout() {
    VideoComposerLayout layout;
    if (!MediaComposers::layoutAt(engineVideo_.get(), VCOMP_MAIN, &layout)) return UniStr();
    return layout.toString();
}

UniStr MediaManager::getLineOutputMacroLayout(int line) {
    if (!engineVideo_) return UniStr();
    VideoComposerLayout layout;
    if (!MediaComposers::layoutAt(engineVideo_.get(), engineVideo_->getLineComposerId(line, false),
                                  &layout))
        return UniStr();
    return layout.toString();
}

UniStr MediaManager::getSelectableSourceAt(bool enabledOnly, double x, double y) {
    VideoComposerLayout layout;
    if (!MediaComposers::layoutAt(engineVideo_.get(), VCOMP_MAIN, &layout)) return UniStr();
    return macro_layout::selectableSourceAt(layout, enabledOnly, x, y);
}

bool MediaManager::getSourceRect(const char* name, double* x, double* y, double* width,
                                 double* height) {
    VideoComposerLayout layout;
    // A null name ends the call before the layout is fetched, and the outputs are left as they
    // were.
    if (name == nullptr || !MediaComposers::layoutAt(engineVideo_.get(), VCOMP_MAIN, &layout))
        return false;
    return macro_layout::sourceRect(layout, UniStr(name), x, y, width, height);
}

// x and y are pointers, so the layout rules can hand back a changed position, while width and
// height are inputs only. The edit runs as a callback given to changeLayoutAt; it captures the
// arguments by reference, so it must not be kept beyond this call.
bool MediaManager::moveSource(const char* name, double* x, double* y, double width, double height,
                              bool bringToFront) {
    if (name == nullptr) return false;
    return MediaComposers::changeLayoutAt(
        engineVideo_.get(), VCOMP_MAIN, [&](VideoComposerLayout& layout) {
            return macro_layout::moveSource(layout, UniStr(name), x, y, width, height,
                                            bringToFront);
        });
}

// ---- video engine forwarders ----

bool MediaManager::setActiveVideoLine(int line) {
    return engineVideo_ && engineVideo_->setCurrentLine(line);
}

bool MediaManager::setLineOnHold(int line, bool on) {
    return engineVideo_ && engineVideo_->setLineOnHold(line, on);
}

bool MediaManager::setLineStartingCall(int line, bool on) {
    return engineVideo_ && engineVideo_->setLineStartingCall(line, on);
}

bool MediaManager::setLineLocalAudioOnly(int line, bool on) {
    return engineVideo_ && engineVideo_->setLineLocalAudioOnly(line, on);
}

bool MediaManager::setLineRemoteAudioOnly(int line, bool on) {
    return engineVideo_ && engineVideo_->setLineRemoteAudioOnly(line, on);
}

bool MediaManager::setLineLocalVideoHidden(int line, bool on) {
    return engineVideo_ && engineVideo_->setLineLocalVideoHidden(line, on);
}

bool MediaManager::setLineRemoteVideoHidden(int line, bool on) {
    return engineVideo_ && engineVideo_->setLineRemoteVideoHidden(line, on);
}

bool MediaManager::setLineRecording(int line, bool on) {
    return engineVideo_ && engineVideo_->setLineRecording(line, on);
}

bool MediaManager::setLineCameraPreview(int line, bool on) {
    // Logged before the engine check, so the request shows up even when there is no engine to
    // carry it out.
    logger_->debug("Line #%d: %sabling camera preview.", line, on ? "En" : "Dis");
    return engineVideo_ && engineVideo_->setLineCameraPreview(line, on);
}

bool MediaManager::setLineStandardVideoSharing(int line, bool on) {
    // The grabber's rate is prepared before the engine is told to share; switching sharing off
    // does not touch the rate here.
    if (on) screen_.rateForSharing();
    return engineVideo_ && engineVideo_->setLineStandardVideoSharing(line, on);
}

bool MediaManager::isLineStandardVideoSharing(int line) {
    return engineVideo_ && engineVideo_->isLineStandardVideoSharing(line);
}

// Only the main video has its encoding switched here. For a presentation the answer is true as
// soon as there is an engine, with nothing else done.
bool MediaManager::startLineVideoOutput(int line, bool presentation) {
    if (!engineVideo_) return false;
    return presentation || engineVideo_->setLineEncoding(line, true);
}

// Mirrors startLineVideoOutput: stopping a presentation likewise leaves the encoding as it is and
// returns true.
bool MediaManager::stopLineVideoOutput(int line, bool presentation) {
    if (!engineVideo_) return false;
    return presentation || engineVideo_->setLineEncoding(line, false);
}

// The presentation flag is part of the slot lookup, so it decides which composer feeds the
// producer. Callers have to expect null, both without an engine and when the line has no slot.
FrameProducer* MediaManager::getLineFrameProducer(int line, bool presentation) {
    if (!engineVideo_) return nullptr;
    const int slot = engineVideo_->getLineComposerId(line, presentation);
    return slot >= 0 ? engineVideo_->createFrameProducer(slot) : nullptr;
}

bool MediaManager::setLineOutputSize(int line, int width, int height, bool presentation) {
    logger_->debug("Line %d%s: Setting output size=%dx%d\n", line, presentation ? "(h239)" : "",
                   width, height);
    if (!engineVideo_) return false;
    const int slot = engineVideo_->getLineComposerId(line, presentation);
    // Slot 0 is a valid composer; only a negative number stops the call here.
    return slot >= 0 && engineVideo_->setComposerOutputSize(slot, width, height);
}

bool MediaManager::setCameraPrivacyMode(bool on) {
    if (!engineVideo_) return false;
    // Read before the change, so that the host hears of real switches only. Turning the mode on
    // twice gives one onCameraPrivacyMode call, and a refused change gives none.
    const bool before = engineVideo_->isCameraPrivacyMode();
    const bool accepted = engineVideo_->setCameraPrivacyMode(on);
    if (accepted && before != on) host_->onCameraPrivacyMode(on);
    return accepted;
}

bool MediaManager::isCameraPrivacyMode() {
    return engineVideo_ && engineVideo_->isCameraPrivacyMode();
}

void MediaManager::showRecordingOverlay(bool on) {
    // Remembered even without an engine, so the request is not lost while there is none to show
    // it.
    recordingOverlayShown_ = on;
    if (engineVideo_) engineVideo_->setSharedRecordingOverlay(on);
}

bool MediaManager::setHudTextColor(const UniColor* colour) {
    return engineVideo_ && engineVideo_->setTextColor(colour);
}

bool MediaManager::setHudBackgroundColor(const UniColor* colour) {
    return engineVideo_ && engineVideo_->setHudBackgroundColor(colour);
}

bool MediaManager::drawHudText(int x, int y, const char* text, const UniColor* colour, bool apply) {
    return engineVideo_ && engineVideo_->drawHudText(x, y, text, colour, apply);
}

void MediaManager::clearHud(const UniColor* colour, bool apply) {
    if (engineVideo_) engineVideo_->clearHud(colour, apply);
}

void MediaManager::refreshHud() {
    if (engineVideo_) engineVideo_->refreshHud();
}

// The three icon calls differ only in the video source whose picture is drawn; position and apply
// are passed on unchanged.
bool MediaManager::drawHudCpuIcon(int x, int y, bool apply) {
    return engineVideo_ && engineVideo_->drawHudIcon(x, y, VIDEO_SRC_ICON_CPU_SATURATION, apply);
}

bool MediaManager::drawHudPacketLossIcon(int x, int y, bool apply) {
    return engineVideo_ && engineVideo_->drawHudIcon(x, y, VIDEO_SRC_ICON_HIGH_PCK_LOSS, apply);
}

bool MediaManager::drawHudEncryptedIcon(int x, int y, bool apply) {
    return engineVideo_ && engineVideo_->drawHudIcon(x, y, VIDEO_SRC_ICON_ENCRYPTED_MEDIA, apply);
}

// The canvas belongs to the engine's HUD, so without an engine the result is null and callers have
// to test it.
UniRef<UniImgBuffer> MediaManager::getHudCanvas() {
    return engineVideo_ ? engineVideo_->getHudCanvas() : nullptr;
}
