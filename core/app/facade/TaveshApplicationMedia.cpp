// The facade's forwarding operations over the core's media manager and
// configuration: devices and camera formats, levels and audio switches, the
// composers and their layouts, and the configuration's values. Each answers
// its empty value (false, 0, -1, an empty text or list) when the core has no
// media manager or configuration yet, or has begun to shut down.

#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplication.h"
#include "audio/aec/AECHandler.h"
#include "audio/engine/EngineAudio.h"
#include "audio/engine/EngineAudioLine.h"
#include "base/logging/UniLogger.h"
#include "devicemodel/CapturerVideo.h"
#include "media/manager/MediaManager.h"

namespace {

// The camera's frame interval the best format is chosen for (30 a second).
constexpr int kBestFormatNsPerFrame = 33333333;

}  // namespace

// ---- devices and camera formats --------------------------------------------------------------

UniStrList TaveshApplication::getVideoCaptureDevices() {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media ? media->getVideoCaptureDevices() : UniStrList();
}

UniStrList TaveshApplication::getAudioCaptureDevices() {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media ? media->getAudioCaptureDevices() : UniStrList();
}

UniStrList TaveshApplication::getAudioPlaybackDevices() {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media ? media->getAudioPlaybackDevices() : UniStrList();
}

void TaveshApplication::setMicDevice(const UniStr& name) {
    core_->setMicDevice(name);
}

void TaveshApplication::setSpeakerDevice(const UniStr& name) {
    core_->setSpeakerDevice(name);
}

void TaveshApplication::setCameraDevice(const UniStr& name) {
    core_->setCameraDevice(name);
}

int TaveshApplication::checkAudioCaptureDevice() const {
    return core_->checkAudioCaptureDevice();
}

int TaveshApplication::checkVideoCaptureDevice() const {
    return core_->checkVideoCaptureDevice();
}

bool TaveshApplication::hasCameraCapturer() {
    const UniRef<MediaManager> media = core_->getMediaManager();
    const UniRef<CapturerVideo> camera =
        media ? media->getCapturerVideo() : UniRef<CapturerVideo>();
    return camera && !camera->isScreenGrabber();
}

bool TaveshApplication::isCameraCapturing() {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media && media->isCameraCapturing();
}

bool TaveshApplication::enableCameraCapture(bool enable) {
    logger_->info("%sabling video capture.", enable ? "En" : "Dis");
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media && media->setCameraCapturing(enable);
}

int TaveshApplication::getNumVideoCaptureFormats() {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media ? media->getNumVideoCaptureFormats() : 0;
}

bool TaveshApplication::getVideoCaptureFormat(int index, int& width, int& height, int& nsPerFrame,
                                              int& pixelFormat) {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media && media->getVideoCaptureFormat(index, &width, &height, &nsPerFrame, &pixelFormat);
}

bool TaveshApplication::getCurrentVideoCaptureFormat(int& width, int& height, double& pixelRatio,
                                                     int& nsPerFrame, int& pixelFormat) {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media && media->getCurrentVideoCaptureFormat(&width, &height, &pixelRatio, &nsPerFrame,
                                                        &pixelFormat);
}

bool TaveshApplication::setVideoCaptureFormat(int width, int height, int nsPerFrame,
                                              int pixelFormat) {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media && media->setVideoCaptureFormat(width, height, nsPerFrame, pixelFormat);
}

bool TaveshApplication::selectBestVideoCaptureFormat(const CfgParams& values) {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media &&
           media->selectVideoCaptureFormat(values.getMaxVideoWidth(), values.getMaxVideoHeight(),
                                           kBestFormatNsPerFrame);
}

bool TaveshApplication::setCurrentBestVideoCaptureSize(int line, const CfgParams& values) {
    if (values.getMaxVideoWidth() < 1 || values.getMaxVideoHeight() < 1) return false;
    core_->setLineOutputSizeFromParams(line, values);
    return true;
}

void TaveshApplication::applyVideoDenoise(const CfgParams& values) {
    core_->applyVideoDenoise(values);
}

bool TaveshApplication::setCameraPreview(int line, bool on) {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media && media->setLineCameraPreview(line, on);
}

bool TaveshApplication::setCameraPrivacyMode(bool on) {
    core_->setCameraPrivacyMode(on);
    return true;
}

int TaveshApplication::setActiveVideoLine(int line) {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media && media->setActiveVideoLine(line) ? 1 : 0;
}

int TaveshApplication::setLineAudioConnected(int line, bool connected) {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media && media->setLineAudioConnected(line, connected) ? 1 : 0;
}

// ---- levels and audio switches ---------------------------------------------------------------

int TaveshApplication::muteMic(bool muted) {
    return core_->setMicMuted(muted);
}

int TaveshApplication::muteSpeaker(bool muted) {
    return core_->setSpeakerMuted(muted);
}

bool TaveshApplication::isMicMuted() const {
    return core_->isMicMuted();
}

bool TaveshApplication::isSpeakerMuted() const {
    return core_->isSpeakerMuted();
}

int TaveshApplication::setMicLevel(int level) {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media && media->setMicMixerValue(level) ? 0 : -1;
}

int TaveshApplication::setSpeakerLevel(int level) {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media && media->setSpeakerMixerValue(level) ? 0 : -1;
}

int TaveshApplication::getMicLevel() {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media ? media->getMicMixerValue() : -1;
}

int TaveshApplication::getSpeakerLevel() {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media ? media->getSpeakerMixerValue() : -1;
}

bool TaveshApplication::getMicLevelRange(int& min, int& max, int& steps) {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media && media->getMicMixerRange(&min, &max, &steps);
}

bool TaveshApplication::getSpeakerLevelRange(int& min, int& max, int& steps) {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media && media->getSpeakerMixerRange(&min, &max, &steps);
}

bool TaveshApplication::setUseAEC(bool on) {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media && media->setUseAEC(on, UniStr());
}

bool TaveshApplication::setUseDEN(bool on) {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media && media->setUseDEN(on);
}

bool TaveshApplication::isAECEnabled() {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media && media->isAECEnabled();
}

namespace {

// Audio line 0's echo-canceller handler, or none (no media manager, no
// line 0, the canceller switched off).
UniRef<AECHandler> lineZeroCanceller(TaveshCore& core) {
    const UniRef<MediaManager> media = core.getMediaManager();
    EngineAudio* engine = media ? media->getEngineAudio() : nullptr;
    EngineAudioLine* line = engine != nullptr ? engine->getLine(0, false) : nullptr;
    return line != nullptr ? line->getAECHandler() : UniRef<AECHandler>();
}

}  // namespace

bool TaveshApplication::isAECActive() {
    const UniRef<AECHandler> canceller = lineZeroCanceller(*core_);
    return canceller && canceller->isEnabled();
}

bool TaveshApplication::enableAEC(bool on) {
    const UniRef<AECHandler> canceller = lineZeroCanceller(*core_);
    if (canceller) canceller->setEnabled(on);
    return true;
}

bool TaveshApplication::isDENEnabled() {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media && media->isDENEnabled();
}

int TaveshApplication::getSupportedVideoComposerTypes() {
    const UniRef<MediaManager> media = core_->getMediaManager();
    // The default kind (bit 0) is never offered as a choice.
    return media ? media->getSupportedComposerClasses() & ~1 : 0;
}

// ---- composers and layouts -------------------------------------------------------------------

bool TaveshApplication::createVideoComposer(const UniStr& name) {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media && media->addVideoComposer(name.c_str());
}

bool TaveshApplication::destroyVideoComposer(const UniStr& name) {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media && media->removeVideoComposer(name.c_str());
}

bool TaveshApplication::addVideoComposerSource(const UniStr& composer, const UniStr& source) {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media && media->addComposerSource(composer.c_str(), source.c_str());
}

bool TaveshApplication::removeVideoComposerSource(const UniStr& composer, const UniStr& source) {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media && media->removeComposerSource(composer.c_str(), source.c_str());
}

void TaveshApplication::setInputMacroLayout(const UniStr& text) {
    if (const UniRef<MediaManager> media = core_->getMediaManager())
        media->setInputMacroLayout(text.c_str());
}

UniStr TaveshApplication::getInputMacroLayout() {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media ? media->getInputMacroLayout() : UniStr();
}

void TaveshApplication::setLineOutputMacroLayout(int line, const UniStr& text) {
    if (const UniRef<MediaManager> media = core_->getMediaManager())
        media->setLineOutputMacroLayout(line, text.c_str());
}

UniStr TaveshApplication::getLineOutputMacroLayout(int line) {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media ? media->getLineOutputMacroLayout(line) : UniStr();
}

UniStr TaveshApplication::getLayoutSourceAt(bool enabledOnly, double x, double y) {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media ? media->getSelectableSourceAt(enabledOnly, x, y) : UniStr();
}

bool TaveshApplication::getLayoutSourceGeometry(const UniStr& source, double& x, double& y,
                                                double& width, double& height) {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media && media->getSourceRect(source.c_str(), &x, &y, &width, &height);
}

bool TaveshApplication::setLayoutSourceGeometry(const UniStr& source, double& x, double& y,
                                                double& width, double& height, bool bringToFront) {
    const UniRef<MediaManager> media = core_->getMediaManager();
    return media && media->moveSource(source.c_str(), &x, &y, width, height, bringToFront);
}

// ---- configuration ---------------------------------------------------------------------------

CfgParams TaveshApplication::getCfgParams() const {
    return core_->getCfgParams();
}

void TaveshApplication::setCfgParams(const CfgParams& values) {
    CfgParams applied = values;
    core_->setCfgParams(applied, false, false, false);
}

void TaveshApplication::setLoginUser(const UniStr& text) {
    core_->setLoginUser(text);
}

void TaveshApplication::setProvisioningServers(const UniStr& list) {
    core_->setProvisioningServers(list);
}

UniStr TaveshApplication::getSavedLoginUser() const {
    return core_->getSavedLoginUser();
}

void TaveshApplication::setSavedLoginUser(const UniStr& user) {
    core_->setSavedLoginUser(user);
}

UniStr TaveshApplication::getSavedLoginData() const {
    return core_->getSavedLoginData();
}

void TaveshApplication::setSavedLoginData(const UniStr& data) {
    core_->setSavedLoginData(data);
}

UniStr TaveshApplication::getLastUserTCS() const {
    return core_->getLastUserTCS();
}

UniStr TaveshApplication::getUpdateVersion() const {
    return core_->getLatestVersion();
}

void TaveshApplication::setVersionToSkip(const UniStr& version) {
    core_->setVersionToSkip(version);
}

bool TaveshApplication::performUpdate() {
    return core_->performUpdate();
}

void TaveshApplication::stopUpdate() {
    core_->stopUpdate();
}

bool TaveshApplication::isProvisioningDone() const {
    return (core_->getCompletionMask() & CoreStartup::DONE_CONFIGURATION) != 0;
}

int TaveshApplication::getNumRegistrationSuccesses() const {
    return core_->getNumRegistrationSuccesses();
}

UniStr TaveshApplication::getHelpButtonURL() const {
    return core_->getHelpButtonURL();
}

UniStr TaveshApplication::getCustomURL1() const {
    return core_->getCustomURL1();
}

UniStr TaveshApplication::getCustomURL2() const {
    return core_->getCustomURL2();
}

UniStr TaveshApplication::getCustomURL3() const {
    return core_->getCustomURL3();
}

UniStr TaveshApplication::getOperatorNumber() const {
    return core_->getOperatorNumber();
}

UniStr TaveshApplication::getRegisterURL() const {
    return core_->getRegisterURL();
}

UniStr TaveshApplication::getPasswordRecoveryURL() const {
    return core_->getPasswordRecoveryURL();
}

UniStr TaveshApplication::getOnlineHelpURL() const {
    return core_->getOnlineHelpURL();
}

UniStr TaveshApplication::getSelfSignupDomainFilter() const {
    return core_->getSelfSignupDomainFilter();
}

UniStr TaveshApplication::getBandwidthTestDestination() const {
    return core_->getBandwidthTestDestination();
}

UniStr TaveshApplication::getCfgAccessPassword() const {
    return core_->getCfgAccessPassword();
}
