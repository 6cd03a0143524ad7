#include <cstdlib>

#include "audio/engine/EngineAudio.h"
#include "audio/mixer/MixerAudio.h"
#include "audio/notification/NotificationCfgMgr.h"
#include "audio/notification/NotificationPlayer.h"
#include "audio/registry/GlobalDeviceEnumerator.h"
#include "base/logging/UniLogger.h"
#include "base/time/MillisecondClock.h"
#include "devicemodel/CapturerAudio.h"
#include "media/engine/EngineVideo.h"
#include "media/manager/MediaCoreHost.h"
#include "media/manager/MediaManager.h"

// The manager's audio devices: the microphone and the conference speaker
// chosen with fall-backs (DeviceFallbacks), their hardware mixers
// (MediaLevels), the notification devices, the wiring of call lines into
// the audio engine (line 0 the local devices, line n + 1 call line n), mute
// and levels with their application notifications, and the microphone's
// signal power (MicSignalPower).

namespace {

GlobalDeviceEnumerator* audioRegistry() {
    return GlobalDeviceEnumerator::getInstance();
}

}  // namespace

// ---- device set-up ----

bool MediaManager::initAudioCapture(CfgParams& cfg, bool fallback) {
    std::vector<MediaLevels::Notice> notices;
    bool result = false;
    bool attached = false;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        result = openMicrophone(cfg, fallback, &notices, &attached);
    }
    // The application hears of the new mixer and the mute with no lock held.
    deliver(notices);
    if (attached) setMicMuted(levels_.micMutedByUser);
    return result;
}

void MediaManager::dropMicrophone() {
    engineAudio_->setCapturer(0, nullptr);
    audioDevices_.dropMicrophone(this);
    deleteCaptureMixerControls();
}

// Under mutex_.
bool MediaManager::openMicrophone(CfgParams& cfg, bool fallback,
                                  std::vector<MediaLevels::Notice>* notices, bool* attached) {
    const UniStr name = cfg.micDevice;
    logger_->info("Initializing audio capture");
    logger_->info("Currently selected audio capture device: \"%s\"", name.c_str());
    dropMicrophone();
    audioRegistry()->refreshClass(DEVICE_CAPTURE);
    audioRegistry()->refreshClass(DEVICE_CAPTURE_MIXER);
    if (name.equals("-")) {
        updateAudioDevicesRunning();
        confCams_.bind(ConferenceCamSlots::MIC, nullptr);
        return true;
    }
    const UniRef<CapturerAudio> device = fallbacks_.microphone(name, fallback);
    if (!device) {
        cfg.micDevice = "-";
        updateAudioDevicesRunning();
        confCams_.bind(ConferenceCamSlots::MIC, nullptr);
        return false;
    }
    cfg.micDevice = device->getDeviceName();
    micPower_.keepMinimumInterval();
    const UniRef<MixerAudio> mixer =
        fallbacks_.mixerOf(DEVICE_CAPTURE_MIXER, device->getDeviceName(), "Capture");
    *notices = levels_.setUpCapture(mixer.get());
    attachMicrophone(device);
    *attached = true;
    return true;
}

void MediaManager::attachMicrophone(const UniRef<CapturerAudio>& device) {
    engineAudio_->setCapturer(0, device.get());
    audioDevices_.attachMicrophone(device, this);
    updateAudioDevicesRunning();
    confCams_.bind(ConferenceCamSlots::MIC, device.get());
    logger_->debug("Setting up %p main capturer on engine audio %p",
                   static_cast<void*>(device.get()), static_cast<void*>(engineAudio_.get()));
}

bool MediaManager::initAudioPlayback(CfgParams& cfg, bool fallback) {
    std::vector<MediaLevels::Notice> notices;
    bool result = false;
    bool attached = false;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        result = openSpeaker(cfg, fallback, &notices, &attached);
    }
    deliver(notices);
    if (attached) setSpeakerMuted(levels_.speakerMutedByUser);
    return result;
}

void MediaManager::dropSpeaker() {
    audioDevices_.dropSpeaker();
    engineAudio_->setRenderer(0, nullptr);
    deletePlaybackMixerControls();
}

// Under mutex_.
bool MediaManager::openSpeaker(CfgParams& cfg, bool fallback,
                               std::vector<MediaLevels::Notice>* notices, bool* attached) {
    logger_->info("Initializing audio playback");
    logger_->info("Currently selected audio conference playback device: \"%s\"",
                  cfg.speakerDevice.c_str());
    dropSpeaker();
    audioRegistry()->refreshClass(DEVICE_PLAYBACK);
    audioRegistry()->refreshClass(DEVICE_PLAYBACK_MIXER);
    if (cfg.speakerDevice.equals("-")) return true;
    const DeviceFallbacks::PlaybackChoice choice =
        fallbacks_.playbackName(cfg.speakerDevice, fallback);
    if (choice.name.isEmpty()) {
        cfg.speakerDevice = "-";
        return false;
    }
    const UniRef<RendererAudio> renderer = fallbacks_.speaker(choice.name, false);
    const UniStr used = renderer ? renderer->getDeviceName() : choice.name;
    *notices =
        levels_.setUpPlayback(fallbacks_.mixerOf(DEVICE_PLAYBACK_MIXER, used, "Playback").get());
    cfg.speakerDevice = renderer ? renderer->getDeviceName() : UniStr("-");
    audioDevices_.attachSpeaker(renderer);
    engineAudio_->setRenderer(0, renderer.get());
    *attached = true;
    updateAudioDevicesRunning();
    confCams_.bind(ConferenceCamSlots::SPEAKER, renderer.get());
    return choice.exact && renderer;
}

bool MediaManager::initNotificationDevices(CfgParams& cfg, bool fallback) {
    GlobalDeviceEnumerator* registry = audioRegistry();
    logger_->info("Initializing notification subsystem.");
    registry->refreshCategory(GlobalDeviceEnumerator::CATEGORY_NOTIFICATION);
    registry->refreshClass(DEVICE_PLAYBACK);
    std::vector<UniRef<NotificationCfgEntry>> invalid;
    notificationCfgMgr_->load(0, cfg.ringNotifications, &invalid);
    const bool clean = invalid.empty();
    if (fallback && !invalid.empty()) {
        invalid.clear();
        notificationCfgMgr_->load(NotificationCfgMgr::LOAD_FALL_BACK | NotificationCfgMgr::LOAD_LOG,
                                  cfg.ringNotifications, &invalid);
    }
    if (logger_->isEnabledFor(UniLogger::LEVEL_INFO)) {
        logger_->info("Currently selected audio notification device(s):");
        const int count = notificationCfgMgr_->getEntryCount();
        if (count == 0) logger_->info(" [%d]: %s", 0, "<EMPTY>");
        for (int i = 0; i < count; ++i) {
            const UniRef<NotificationCfgEntry> entry = notificationCfgMgr_->getEntry(i);
            if (!entry) continue;
            logger_->info(" [%d]: name:\"%s\" class:\"%s\"", i, entry->getDeviceName().c_str(),
                          UniDevice::classTypeName(entry->getDeviceClass()));
        }
    }
    for (const UniRef<NotificationCfgEntry>& entry : invalid) {
        logger_->warn("Invalid audio notification device \"%s\" class \"%s\".",
                      entry->getDeviceName().c_str(),
                      UniDevice::classTypeName(entry->getDeviceClass()));
    }
    if (fallback && !clean) cfg.ringNotifications = notificationCfgMgr_->toJson();
    return clean;
}

UniRef<RendererAudio> MediaManager::createAudioRenderer(const UniStr& deviceName, bool fallback) {
    return fallbacks_.speaker(deviceName, fallback);
}

void MediaManager::refreshAudioCaptureDevices() {
    std::lock_guard<UniMutex> guard(mutex_);
    audioRegistry()->refreshClass(DEVICE_CAPTURE);
    audioRegistry()->refreshClass(DEVICE_CAPTURE_MIXER);
}

void MediaManager::refreshAudioPlaybackDevices() {
    std::lock_guard<UniMutex> guard(mutex_);
    audioRegistry()->refreshClass(DEVICE_PLAYBACK);
    audioRegistry()->refreshClass(DEVICE_PLAYBACK_MIXER);
}

UniStrList MediaManager::getAudioCaptureDevices() {
    std::lock_guard<UniMutex> guard(mutex_);
    UniStrList names;
    names.addCString("-");
    const UniStrList devices = audioRegistry()->getDeviceNamesByClass(DEVICE_CAPTURE);
    for (int i = 0; i < devices.size(); ++i) names.add(devices.get(i));
    return names;
}

UniStrList MediaManager::getAudioPlaybackDevices() {
    std::lock_guard<UniMutex> guard(mutex_);
    UniStrList names;
    names.addCString("-");
    const UniStrList devices = audioRegistry()->getDeviceNamesByClass(DEVICE_PLAYBACK);
    for (int i = 0; i < devices.size(); ++i) names.add(devices.get(i));
    return names;
}

UniStrList MediaManager::getNotificationDevices() {
    audioRegistry()->refreshCategory(GlobalDeviceEnumerator::CATEGORY_NOTIFICATION);
    return audioRegistry()->getDeviceNamesByCategory(GlobalDeviceEnumerator::CATEGORY_NOTIFICATION);
}

bool MediaManager::checkNotificationDevices(const UniStr& jsonText, UniStrList* invalid) {
    std::vector<UniRef<NotificationCfgEntry>> entries;
    notificationCfgMgr_->load(NotificationCfgMgr::LOAD_CHECK_ONLY, jsonText, &entries);
    for (const UniRef<NotificationCfgEntry>& entry : entries) {
        if (invalid != nullptr) {
            UniStr text = entry->getDeviceName();
            text += "/";
            text += UniDevice::classTypeName(entry->getDeviceClass());
            invalid->add(text);
        }
    }
    return entries.empty();
}

bool MediaManager::setRingNotifications(const UniStr& jsonText,
                                        std::vector<UniRef<NotificationCfgEntry>>* invalid) {
    std::vector<UniRef<NotificationCfgEntry>> rejected;
    notificationCfgMgr_->load(0, jsonText, &rejected);
    for (const UniRef<NotificationCfgEntry>& entry : rejected) {
        logger_->warn("Invalid audio notification device \"%s\" class \"%s\".",
                      entry->getDeviceName().c_str(),
                      UniDevice::classTypeName(entry->getDeviceClass()));
    }
    const bool clean = rejected.empty();
    if (invalid != nullptr) invalid->insert(invalid->end(), rejected.begin(), rejected.end());
    return clean;
}

bool MediaManager::isAudioCaptureDeviceWorking() {
    std::lock_guard<UniMutex> guard(mutex_);
    const UniRef<CapturerAudio> mic = audioDevices_.microphone();
    if (mic && mic->isOpen()) {
        // A device that left the system's list no longer works, whatever it says.
        if (audioRegistry()->getDeviceIndexByClass(DEVICE_CAPTURE, mic->getDeviceName()) >= 0)
            return true;
    }
    logger_->warn("Non functional audio capture device \"%s\"",
                  mic ? mic->getDeviceName().c_str() : "");
    return false;
}

bool MediaManager::isAudioPlaybackDeviceWorking(const UniStr& name) {
    std::lock_guard<UniMutex> guard(mutex_);
    const UniRef<RendererAudio> renderer =
        uniDeviceAs<RendererAudio>(audioRegistry()->createDeviceByClass(DEVICE_PLAYBACK, name));
    if (!renderer) {
        logger_->warn("Non existent audio playback device \"%s\"", name.c_str());
        return false;
    }
    const bool open = renderer->isOpen();
    if (!open) logger_->warn("Non functional audio playback device \"%s\"", name.c_str());
    return open;
}

UniStr MediaManager::getAudioCaptureDeviceName() {
    std::lock_guard<UniMutex> guard(mutex_);
    return audioDevices_.microphoneName();
}

UniStr MediaManager::getAudioPlaybackDeviceName() {
    return audioDevices_.speakerName();
}

// ---- engine wiring ----

bool MediaManager::setLineCapturer(int line, CapturerAudio* capturer) {
    const bool done = engineAudio_->setCapturer(line + 1, capturer);
    updateAudioDevicesRunning();
    return done;
}

bool MediaManager::setLineRenderer(int line, RendererAudio* renderer) {
    // A muted microphone mutes what every call sends.
    if (renderer != nullptr) renderer->setMute(levels_.micMutedByUser);
    const bool done = engineAudio_->setRenderer(line + 1, renderer);
    updateAudioDevicesRunning();
    return done;
}

bool MediaManager::setLineEncoder(int line, int codecClass) {
    return engineAudio_->setAECCodec(line, codecClass);
}

int MediaManager::callLineCount() {
    const int lines = host_->getNumLines();
    return lines < 0 ? 0 : lines;
}

bool MediaManager::setLineAudioConnected(int line, bool connected) {
    const int n = callLineCount();
    if (line < 0 || line >= n) return false;
    bool all = true;
    for (int j = 0; j < n; ++j) {
        if (j == line) continue;
        const bool flag = connected && !host_->isLineCallOnHold(j);
        all = engineAudio_->setMixing(line, j, flag) && all;
        all = engineAudio_->setMixing(j, line, flag) && all;
    }
    all = engineAudio_->setMixing(n, line, connected) && all;
    all = engineAudio_->setMixing(line, n, connected) && all;
    return all;
}

void MediaManager::updateAudioDevicesRunning() {
    std::lock_guard<UniMutex> guard(mutex_);
    if (!engineAudio_) return;
    // The microphone runs while a call takes its sound or its power is
    // watched; the speaker while a call plays into it.
    const bool micWanted = engineAudio_->hasOtherRenderer(0) || micPower_.enabled();
    if (audioDevices_.run(micWanted, engineAudio_->hasOtherCapturer(0))) {
        engineAudio_->resetLine(0);
        logger_->info("Stopping speaker device.");
    }
}

bool MediaManager::isAECEnabled() {
    return engineAudio_->isAECEnabled(0);
}
bool MediaManager::isDENEnabled() {
    return engineAudio_->getAECOption(0);
}
bool MediaManager::isAecRecorderRunning() {
    return engineAudio_->isAECRecording(0);
}

bool MediaManager::setAecRecorderRunning(bool on) {
    engineAudio_->setAECRecording(0, on);
    return true;
}

// ---- mute and levels ----

bool MediaManager::setMicMuted(bool muted) {
    // A hardware switch turned off here tells the application itself, by
    // its change notice.
    const bool hardwareUnmuted = !muted && levels_.unmuteMicSwitch();
    bool all = true;
    const int n = callLineCount();
    for (int line = 1; line <= n; ++line) {
        if (const UniRef<RendererAudio> renderer = engineAudio_->getRenderer(line))
            all = renderer->setMute(muted) && all;
    }
    if (!hardwareUnmuted && all) host_->onMicMuted(muted);
    return hardwareUnmuted;
}

bool MediaManager::setSpeakerMuted(bool muted) {
    const bool hardwareUnmuted = !muted && levels_.unmuteSpeakerSwitch();
    bool accepted = true;
    { accepted = audioDevices_.setSpeakerMute(muted); }
    for (const UniRef<NotificationPlayer>& player : players_.where([](NotificationPlayer* p) {
             return (p->getPlayFlags() & NotificationPlayer::FLAG_FOLLOW_SPEAKER_MUTE) != 0;
         })) {
        player->setMute(muted);
    }
    if (!hardwareUnmuted && accepted) host_->onSpeakerMuted(muted);
    return hardwareUnmuted;
}

bool MediaManager::muteMic(bool muted) {
    levels_.micMutedByUser = muted;
    return setMicMuted(muted);
}

bool MediaManager::muteSpeaker(bool muted) {
    levels_.speakerMutedByUser = muted;
    return setSpeakerMuted(muted);
}

bool MediaManager::isMicMuted() {
    // The user's mute holds for every call line, also one whose renderer is
    // not set yet (it is muted as it is set).
    if (levels_.micMutedByUser) return true;
    const int n = callLineCount();
    for (int line = 1; line <= n; ++line) {
        if (const UniRef<RendererAudio> renderer = engineAudio_->getRenderer(line)) {
            if (renderer->isMuted()) return true;
        }
    }
    return levels_.micSwitchMuted();
}

bool MediaManager::isPlaybackMuted() {
    {
        if (audioDevices_.speakerMuted()) return true;
    }
    return levels_.speakerSwitchMuted();
}

void MediaManager::onMixerControlChanged(TaveshMixerControl* control) {
    if (shuttingDown_ || control == nullptr) return;
    // Worked out under the levels' lock, told with no lock held: a mute
    // switch's notice mutes that side, which takes the lock again.
    deliver(levels_.changed(control));
}

// ---- microphone power ----

void MediaManager::enableMicSignalPowerNotification(bool enabled, int intervalMs) {
    logger_->info("%s app callback OnMicSignalPowerNotification()",
                  enabled ? "Enabling" : "Disabling");
    micPower_.enable(enabled, intervalMs);
    updateAudioDevicesRunning();
}

void MediaManager::onCaptured(Capturer* capturer, void* data, int byteCount) {
    if (!audioDevices_.isMicrophone(capturer) || data == nullptr) return;
    const int peak = micPower_.onBlock(static_cast<const int16_t*>(data), byteCount / 2,
                                       MillisecondClock::orMonotonic(clock_)->nowMs());
    if (peak >= 0) host_->onMicSignalPower(peak);
}
