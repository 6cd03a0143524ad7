#include <cmath>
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
// chosen with fall-backs, their hardware mixers (level, mute, boost through
// TaveshMixerControl), the notification devices, the wiring of call lines
// into the audio engine (line 0 the local devices, line n + 1 call line n),
// mute and levels with their application notifications, and the
// microphone's signal power.

namespace {

GlobalDeviceEnumerator* audioRegistry() {
    return GlobalDeviceEnumerator::getInstance();
}

// Rounds half to even, as the level conversions do.
int roundHalfEven(double value) {
    return static_cast<int>(std::nearbyint(value));
}

const char* controlText(MixerLControl* control) {
    static thread_local UniStr text;
    text = control != nullptr ? control->getDescription() : UniStr("NULL (NOT AVAILABLE)");
    return text.c_str();
}

}  // namespace

// ---- device set-up ----

bool MediaManager::initAudioCapture(CfgParams& cfg, bool fallback) {
    std::lock_guard<UniMutex> guard(mutex_);
    GlobalDeviceEnumerator* registry = audioRegistry();
    const UniStr name = cfg.micDevice;
    logger_->info("Initializing audio capture");
    logger_->info("Currently selected audio capture device: \"%s\"", name.c_str());
    engineAudio_->setCapturer(0, nullptr);
    micListened_ = nullptr;
    if (capturerAudio_ != nullptr) {
        capturerAudio_->removeListener(this);
        capturerAudio_->stop();
    }
    deleteCaptureMixerControls();
    uniReleaseAndClear(capturerAudio_);
    registry->refreshClass(DEVICE_CAPTURE);
    registry->refreshClass(DEVICE_CAPTURE_MIXER);
    if (name.equals("-")) {
        updateAudioDevicesRunning();
        bindConferenceCam(nullptr, &confCamOfMic_);
        return true;
    }

    CapturerAudio* device = nullptr;
    const int index = registry->getDeviceIndexByClass(DEVICE_CAPTURE, name);
    if (index < 0) {
        logger_->warn("Cannot get index of last selected audio capture device");
    } else {
        logger_->info("DSE Index of last selected audio capture device = %d", index);
        device = uniDeviceAs<CapturerAudio>(registry->createDeviceAtByClass(DEVICE_CAPTURE, index))
                     .release();
        if (device != nullptr) cfg.micDevice = device->getDeviceName();
    }
    if (fallback && (device == nullptr || !device->isOpen())) {
        logger_->warn("Cannot find audio capture device %s.", name.c_str());
        const int count = registry->getDeviceNamesByClass(DEVICE_CAPTURE).size();
        bool found = false;
        for (int i = 0; i < count && !found; ++i) {
            uniReleaseAndClear(device);
            device = uniDeviceAs<CapturerAudio>(registry->createDeviceAtByClass(DEVICE_CAPTURE, i))
                         .release();
            found = device != nullptr && device->isOpen();
        }
        if (found) {
            cfg.micDevice = device->getDeviceName();
            logger_->warn(
                "There is a problem with the current audio capture device. Falling back to first "
                "available device: \"%s\"",
                device->getDeviceName().c_str());
        } else {
            logger_->error(
                "Could not find a working audio capture device. Desperate fallback to default. "
                "Expect "
                "problems");
            uniReleaseAndClear(device);
            device = uniDeviceAs<CapturerAudio>(registry->createDeviceAtByClass(DEVICE_CAPTURE, 0))
                         .release();
        }
    }
    bool result = false;
    if (device != nullptr && device->isOpen()) {
        if (micPowerNotify_) {
            logger_->info("Enabling app callback OnMicSignalPowerNotification()");
            if (micPowerIntervalMs_ < kMicPowerMinIntervalMs)
                micPowerIntervalMs_ = kMicPowerMinIntervalMs;
        }
        result = true;
    } else {
        logger_->error("System has no working audio capture device available. Giving up");
        uniReleaseAndClear(device);
        cfg.micDevice = "-";
    }
    const int used = device != nullptr
                         ? registry->getDeviceIndexByClass(DEVICE_CAPTURE, device->getDeviceName())
                         : -1;
    if (used >= 0) {
        logger_->info("Index of last selected audio capture device = %d", used);
    } else {
        logger_->warn("Cannot get index of audio capture device");
    }
    if (device == nullptr) {
        updateAudioDevicesRunning();
        bindConferenceCam(nullptr, &confCamOfMic_);
        return result;
    }
    capturerAudio_ = device;

    logger_->info("Initializing capture mixer");
    auto* mixer = uniDeviceAs<MixerAudio>(
                      registry->createDeviceByClass(DEVICE_CAPTURE_MIXER, device->getDeviceName()))
                      .release();
    if (mixer == nullptr) {
        logger_->warn(
            "Capture mixer not found by audio capture device name. Falling back to the first mixer "
            "available");
        mixer = uniDeviceAs<MixerAudio>(registry->createDeviceAtByClass(DEVICE_CAPTURE_MIXER, 0))
                    .release();
    }
    if (mixer == nullptr) {
        logger_->warn("Cannot find default capture mixer");
    } else {
        logger_->info("%s", mixer->toString(false).c_str());
        std::lock_guard<std::recursive_mutex> mixers(mixerMutex_);
        setupCaptureMixerLines(mixer);
        capLevel_ = std::make_unique<TaveshMixerControl>("CapLevel", this, capVolumeControl_,
                                                         TaveshMixerControl::KIND_LEVEL, mixer);
        if (capMuteControl_ != nullptr) {
            capMute_ = std::make_unique<TaveshMixerControl>("CapMute", this, capMuteControl_,
                                                            TaveshMixerControl::KIND_MUTE, mixer);
        } else {
            logger_->warn("Capture mute will be emulated.");
        }
        capBoost_ = std::make_unique<TaveshMixerControl>("CapBoost", this, capBoostControl_,
                                                         TaveshMixerControl::KIND_LEVEL, mixer);
        logger_->debug("Capture mixer setup complete, listing lines:\n%s",
                       mixer->describeDestinationLines(true).c_str());
        notifyMixerRange(capLevel_.get());
        onMixerControlChanged(capLevel_.get());
        notifyMixerRange(capBoost_.get());
        onMixerControlChanged(capBoost_.get());
        mixer->release();
    }
    engineAudio_->setCapturer(0, capturerAudio_);
    micListened_ = capturerAudio_;
    capturerAudio_->addListener(this);
    setMicMuted(micMutedByUser_);
    updateAudioDevicesRunning();
    bindConferenceCam(capturerAudio_, &confCamOfMic_);
    logger_->debug("Setting up %p main capturer on engine audio %p",
                   static_cast<void*>(capturerAudio_), static_cast<void*>(engineAudio_));
    return result;
}

bool MediaManager::initAudioPlayback(CfgParams& cfg, bool fallback) {
    std::lock_guard<UniMutex> guard(mutex_);
    GlobalDeviceEnumerator* registry = audioRegistry();
    UniStr name = cfg.speakerDevice;
    logger_->info("Initializing audio playback");
    logger_->info("Currently selected audio conference playback device: \"%s\"", name.c_str());
    {
        std::lock_guard<std::recursive_mutex> renderer(rendererMutex_);
        if (rendererAudio_ != nullptr) rendererAudio_->setEnabled(false);
        uniReleaseAndClear(rendererAudio_);
    }
    engineAudio_->setRenderer(0, nullptr);
    deletePlaybackMixerControls();
    registry->refreshClass(DEVICE_PLAYBACK);
    registry->refreshClass(DEVICE_PLAYBACK_MIXER);
    if (name.equals("-")) return true;

    bool result = true;
    if (registry->getDeviceIndexByClass(DEVICE_PLAYBACK, name) < 0) {
        logger_->warn("Cannot get index of audio conference playback device \"%s\"", name.c_str());
        const UniStrList names = registry->getDeviceNamesByClass(DEVICE_PLAYBACK);
        result = false;
        if (fallback && !names.isEmpty()) {
            name = names.get(0);
            logger_->warn("Falling back to first available audio playback device: \"%s\"",
                          name.c_str());
        } else {
            cfg.speakerDevice = "-";
            return false;
        }
    }
    RendererAudio* renderer = createAudioRenderer(name, false);
    {
        std::lock_guard<std::recursive_mutex> mixers(mixerMutex_);
        setupPlaybackMixer(renderer != nullptr ? renderer->getDeviceName() : name);
    }
    cfg.speakerDevice = renderer != nullptr ? renderer->getDeviceName() : UniStr("-");
    {
        std::lock_guard<std::recursive_mutex> guardRenderer(rendererMutex_);
        rendererAudio_ = renderer;
    }
    engineAudio_->setRenderer(0, renderer);
    setSpeakerMuted(speakerMutedByUser_);
    updateAudioDevicesRunning();
    bindConferenceCam(renderer, &confCamOfSpeaker_);
    return result && renderer != nullptr;
}

bool MediaManager::setupPlaybackMixer(const UniStr& name) {
    GlobalDeviceEnumerator* registry = audioRegistry();
    logger_->info("Initializing playback mixer");
    auto* mixer =
        uniDeviceAs<MixerAudio>(registry->createDeviceByClass(DEVICE_PLAYBACK_MIXER, name))
            .release();
    if (mixer == nullptr) {
        logger_->warn(
            "Playback mixer not found by audio play device name. Falling back to the first mixer "
            "available");
        mixer = uniDeviceAs<MixerAudio>(registry->createDeviceAtByClass(DEVICE_PLAYBACK_MIXER, 0))
                    .release();
    }
    if (mixer == nullptr) {
        logger_->warn("Cannot find default playback mixer");
        return false;
    }
    logger_->info("%s", mixer->toString(false).c_str());
    setupPlaybackMixerLines(mixer);
    playLevel_ = std::make_unique<TaveshMixerControl>(
        "ConferencePlayLevel", this, playVolumeControl_, TaveshMixerControl::KIND_LEVEL, mixer);
    if (playMuteControl_ != nullptr) {
        playMute_ = std::make_unique<TaveshMixerControl>(
            "ConferencePlayMute", this, playMuteControl_, TaveshMixerControl::KIND_MUTE, mixer);
    }
    logger_->debug("%s", mixer->describeDestinationLines(true).c_str());
    notifyMixerRange(playLevel_.get());
    onMixerControlChanged(playLevel_.get());
    if (playMute_) onMixerControlChanged(playMute_.get());
    mixer->release();
    return true;
}

void MediaManager::setupCaptureMixerLines(MixerAudio* mixer) {
    capMuteControl_ = capVolumeControl_ = capBoostControl_ = nullptr;
    MixerLine* record = mixer->getRecordControlLine();
    if (record != nullptr) {
        logger_->info("Initializing RecordControl line");
        capMuteControl_ = record->getMuteControl();
        if (capMuteControl_ == nullptr) {
            logger_->warn("RecordControl line has no mute control");
        } else if (MixerLCItem* item = capMuteControl_->getFirstItem();
                   item != nullptr && item->setBool(false, 1)) {
            logger_->info("RecordControl line unmuted");
        } else {
            logger_->error("Failed to get mute control for RecordControl line");
        }
        capVolumeControl_ = record->getVolumeControl();
        if (capVolumeControl_ == nullptr) logger_->warn("RecordControl line has no volume control");
        capBoostControl_ = record->getBoostControl();
        if (capBoostControl_ == nullptr) logger_->warn("RecordControl line has no boost control");
    } else {
        logger_->warn("RecordControl line not found");
    }
    MixerLine* mic = mixer->getMicLine();
    if (mic != nullptr) {
        logger_->info("Initializing record Mic line");
        if (MixerLControl* mute = mic->getMuteControl()) {
            capMuteControl_ = mute;
            MixerLCItem* item = mute->getFirstItem();
            if (item != nullptr && item->setBool(false, 1)) {
                logger_->info("Mic->RecordControl line unmuted");
            } else {
                logger_->error("Failed to unmute Mic->RecordControl line");
            }
        } else {
            logger_->warn("Mic->RecordControl line has no mute control");
        }
        if (MixerLControl* volume = mic->getVolumeControl()) {
            capVolumeControl_ = volume;
        } else {
            logger_->warn("WaveIn line has no volume control");
        }
        MixerLControl* mux = record != nullptr ? record->getMuxControl() : nullptr;
        if (mux == nullptr) {
            logger_->warn("RecordControl line has no MUX control");
        } else if (!mux->selectLine(mic)) {
            logger_->error(
                "Failed to set Mic->RecordControl line as active line on RecordControl line MUX "
                "control");
        }
    } else {
        logger_->warn("Mic->RecordControl line not found");
    }
    logger_->info("Selected capture MUTE control: %s", controlText(capMuteControl_));
    logger_->info("Selected capture VOLUME control: %s", controlText(capVolumeControl_));
    logger_->info("Selected capture boost control: %s", controlText(capBoostControl_));
}

void MediaManager::setupPlaybackMixerLines(MixerAudio* mixer) {
    playMuteControl_ = playVolumeControl_ = nullptr;
    MixerLine* play = mixer->getPlayControlLine();
    if (play != nullptr) {
        playMuteControl_ = play->getMuteControl();
        if (playMuteControl_ == nullptr) {
            logger_->warn("PlayControl line has no mute control");
        } else if (MixerLCItem* item = playMuteControl_->getFirstItem();
                   item != nullptr && item->setBool(false, 1)) {
            logger_->info("PlayControl line unmuted");
        } else {
            logger_->error("Failed to get mute control for PlayControl line");
        }
        playVolumeControl_ = play->getVolumeControl();
        if (playVolumeControl_ == nullptr) logger_->warn("PlayControl line has no volume control");
    } else {
        logger_->warn("PlayControl line not found");
    }
    MixerLine* waveOut = mixer->getWaveOutLine();
    if (waveOut != nullptr) {
        if (MixerLControl* mute = waveOut->getMuteControl()) {
            playMuteControl_ = mute;
            MixerLCItem* item = mute->getFirstItem();
            if (item != nullptr && item->setBool(false, 1))
                logger_->info("WaveOut->PlayControl line unmuted");
        } else {
            logger_->warn("WaveOut->PlayControl line has no mute control");
        }
        if (MixerLControl* volume = waveOut->getVolumeControl()) {
            playVolumeControl_ = volume;
        } else {
            logger_->warn("WaveOut line has no volume control");
        }
        MixerLControl* mux = play != nullptr ? play->getMuxControl() : nullptr;
        if (mux == nullptr) {
            logger_->warn("PlayControl line has no MUX control");
        } else if (!mux->selectLine(waveOut)) {
            logger_->error(
                "Failed to set WaveOut->PlayControl line as active line on PlayControl line MUX "
                "control");
        }
    } else {
        logger_->warn("WaveOut->PlayControl line not found");
    }
    logger_->info("Selected play MUTE control: %s", controlText(playMuteControl_));
    logger_->info("Selected play VOLUME control: %s", controlText(playVolumeControl_));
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

RendererAudio* MediaManager::createAudioRenderer(const UniStr& deviceName, bool fallback) {
    std::lock_guard<UniMutex> guard(mutex_);
    GlobalDeviceEnumerator* registry = audioRegistry();
    auto* renderer =
        uniDeviceAs<RendererAudio>(registry->createDeviceByClass(DEVICE_PLAYBACK, deviceName))
            .release();
    if (renderer == nullptr) {
        logger_->warn("Failed to create audio renderer for currently selected device \"%s\"",
                      deviceName.c_str());
        if (fallback)
            renderer =
                uniDeviceAs<RendererAudio>(registry->createDeviceAtByClass(DEVICE_PLAYBACK, 0))
                    .release();
        if (renderer == nullptr) logger_->error("Failed to create audio renderer");
    }
    return renderer;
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
    if (capturerAudio_ != nullptr && capturerAudio_->isOpen()) {
        // A device that left the system's list no longer works, whatever it says.
        if (audioRegistry()->getDeviceIndexByClass(DEVICE_CAPTURE,
                                                   capturerAudio_->getDeviceName()) >= 0)
            return true;
    }
    logger_->warn("Non functional audio capture device \"%s\"",
                  capturerAudio_ != nullptr ? capturerAudio_->getDeviceName().c_str() : "");
    return false;
}

bool MediaManager::isAudioPlaybackDeviceWorking(const UniStr& name) {
    std::lock_guard<UniMutex> guard(mutex_);
    auto* renderer =
        uniDeviceAs<RendererAudio>(audioRegistry()->createDeviceByClass(DEVICE_PLAYBACK, name))
            .release();
    if (renderer == nullptr) {
        logger_->warn("Non existent audio playback device \"%s\"", name.c_str());
        return false;
    }
    const bool open = renderer->isOpen();
    if (!open) logger_->warn("Non functional audio playback device \"%s\"", name.c_str());
    renderer->release();
    return open;
}

UniStr MediaManager::getAudioCaptureDeviceName() {
    std::lock_guard<UniMutex> guard(mutex_);
    return capturerAudio_ != nullptr ? capturerAudio_->getDeviceName() : UniStr();
}

UniStr MediaManager::getAudioPlaybackDeviceName() {
    std::lock_guard<std::recursive_mutex> guard(rendererMutex_);
    return rendererAudio_ != nullptr ? rendererAudio_->getDeviceName() : UniStr();
}

// ---- engine wiring ----

bool MediaManager::setLineCapturer(int line, CapturerAudio* capturer) {
    const bool done = engineAudio_->setCapturer(line + 1, capturer);
    updateAudioDevicesRunning();
    return done;
}

bool MediaManager::setLineRenderer(int line, RendererAudio* renderer) {
    // A muted microphone mutes what every call sends.
    if (renderer != nullptr) renderer->setMute(micMutedByUser_);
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
    if (engineAudio_ == nullptr) return;
    if (capturerAudio_ != nullptr) {
        const bool wanted = engineAudio_->hasOtherRenderer(0) || micPowerNotify_;
        const bool running = capturerAudio_->getState() == CapturerAudio::STATE_STARTED;
        if (wanted && !running) {
            logger_->info("Starting mic device.");
            capturerAudio_->start();
        } else if (!wanted && running) {
            logger_->info("Stopping mic device.");
            capturerAudio_->stop();
        }
    }
    std::lock_guard<std::recursive_mutex> renderer(rendererMutex_);
    if (rendererAudio_ != nullptr) {
        const bool wanted = engineAudio_->hasOtherCapturer(0);
        const bool running = rendererAudio_->isEnabled();
        if (wanted && !running) {
            logger_->info("Starting speaker device.");
            rendererAudio_->setEnabled(true);
        } else if (!wanted && running) {
            rendererAudio_->setEnabled(false);
            engineAudio_->resetLine(0);
            logger_->info("Stopping speaker device.");
        }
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
    bool hardwareUnmuted = false;
    if (!muted) {
        std::lock_guard<std::recursive_mutex> mixers(mixerMutex_);
        if (capMute_ && capMute_->getValue() > 0) {
            hardwareUnmuted = capMute_->setValue(0);
            if (!hardwareUnmuted)
                logger_->warn("Failed to set taveshMixerControlMicMUTE in setMicMuted");
        }
    }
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
    bool hardwareUnmuted = false;
    if (!muted) {
        std::lock_guard<std::recursive_mutex> mixers(mixerMutex_);
        if (playMute_ && playMute_->getValue() > 0) {
            hardwareUnmuted = playMute_->setValue(0);
            if (!hardwareUnmuted)
                logger_->warn("Failed to set taveshMixerControlSpeakerMUTE in setSpeakerMuted");
        }
    }
    bool accepted = true;
    {
        std::lock_guard<std::recursive_mutex> renderer(rendererMutex_);
        if (rendererAudio_ != nullptr) accepted = rendererAudio_->setMute(muted);
    }
    std::vector<NotificationPlayer*> followers = playersWhere([](NotificationPlayer* p) {
        return (p->getPlayFlags() & NotificationPlayer::FLAG_FOLLOW_SPEAKER_MUTE) != 0;
    });
    for (NotificationPlayer* player : followers) {
        player->setMute(muted);
        player->release();
    }
    if (!hardwareUnmuted && accepted) host_->onSpeakerMuted(muted);
    return hardwareUnmuted;
}

bool MediaManager::muteMic(bool muted) {
    micMutedByUser_ = muted;
    return setMicMuted(muted);
}

bool MediaManager::muteSpeaker(bool muted) {
    speakerMutedByUser_ = muted;
    return setSpeakerMuted(muted);
}

bool MediaManager::isMicMuted() {
    // The user's mute holds for every call line, also one whose renderer is
    // not set yet (it is muted as it is set).
    if (micMutedByUser_) return true;
    const int n = callLineCount();
    for (int line = 1; line <= n; ++line) {
        if (const UniRef<RendererAudio> renderer = engineAudio_->getRenderer(line)) {
            if (renderer->isMuted()) return true;
        }
    }
    std::lock_guard<std::recursive_mutex> mixers(mixerMutex_);
    return capMute_ && capMute_->getValue() > 0;
}

bool MediaManager::isPlaybackMuted() {
    {
        std::lock_guard<std::recursive_mutex> renderer(rendererMutex_);
        if (rendererAudio_ != nullptr && rendererAudio_->isMuted()) return true;
    }
    std::lock_guard<std::recursive_mutex> mixers(mixerMutex_);
    return playMute_ && playMute_->getValue() > 0;
}

bool MediaManager::setMicMixerValue(int value) {
    std::lock_guard<std::recursive_mutex> mixers(mixerMutex_);
    return capLevel_ && capLevel_->setValue(value);
}

bool MediaManager::setSpeakerMixerValue(int value) {
    std::lock_guard<std::recursive_mutex> mixers(mixerMutex_);
    return playLevel_ && playLevel_->setValue(value);
}

bool MediaManager::setMicBoostMixerValue(int value) {
    std::lock_guard<std::recursive_mutex> mixers(mixerMutex_);
    return capBoost_ && capBoost_->setValue(value);
}

int MediaManager::getMicMixerValue() {
    std::lock_guard<std::recursive_mutex> mixers(mixerMutex_);
    return capLevel_ ? capLevel_->getValue() : -1;
}

int MediaManager::getSpeakerMixerValue() {
    std::lock_guard<std::recursive_mutex> mixers(mixerMutex_);
    return playLevel_ ? playLevel_->getValue() : -1;
}

int MediaManager::getMicBoostMixerValue() {
    std::lock_guard<std::recursive_mutex> mixers(mixerMutex_);
    return capBoost_ ? capBoost_->getValue() : -1;
}

namespace {

bool rangeOf(TaveshMixerControl* control, int* min, int* max, int* step) {
    if (control == nullptr) return false;
    *min = control->getMin();
    *max = control->getMax();
    *step = control->getStep();
    return true;
}

}  // namespace

bool MediaManager::getMicMixerRange(int* min, int* max, int* step) {
    std::lock_guard<std::recursive_mutex> mixers(mixerMutex_);
    return rangeOf(capLevel_.get(), min, max, step);
}

bool MediaManager::getSpeakerMixerRange(int* min, int* max, int* step) {
    std::lock_guard<std::recursive_mutex> mixers(mixerMutex_);
    return rangeOf(playLevel_.get(), min, max, step);
}

bool MediaManager::getMicBoostMixerRange(int* min, int* max, int* step) {
    std::lock_guard<std::recursive_mutex> mixers(mixerMutex_);
    return rangeOf(capBoost_.get(), min, max, step);
}

MixerLControl* MediaManager::getCaptureLevelControl() {
    std::lock_guard<std::recursive_mutex> mixers(mixerMutex_);
    return capLevel_ ? capLevel_->getControl() : nullptr;
}

void MediaManager::levelChanged(TaveshMixerControl* control, LevelCache& cache,
                                void (MediaCoreHost::*notify)(int)) {
    const int value = control->getValue();
    const int min = control->getMin();
    const int max = control->getMax();
    if (max > min) {
        int percent = roundHalfEven((static_cast<double>(value) - min) * 100.0 /
                                    (static_cast<double>(max) - min));
        percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
        cache.set(percent, min, max);
    } else {
        cache.set(50, 0, 100);
    }
    (host_->*notify)(value);
}

void MediaManager::onMixerControlChanged(TaveshMixerControl* control) {
    if (shuttingDown_ || control == nullptr) return;
    std::lock_guard<std::recursive_mutex> mixers(mixerMutex_);
    if (control == capLevel_.get()) {
        levelChanged(control, micLevel_, &MediaCoreHost::onMicLevel);
    } else if (control == playLevel_.get()) {
        levelChanged(control, speakerLevel_, &MediaCoreHost::onSpeakerLevel);
    } else if (control == capBoost_.get()) {
        const int value = control->getValue();
        if (control->getMin() < control->getMax()) {
            micBoost_.set(value, control->getMin(), control->getMax());
        } else {
            micBoost_.set(0, 0, 0);
        }
        host_->onMicBoost(value);
    } else if (control == capMute_.get()) {
        setMicMuted(control->getValue() > 0);
    } else if (control == playMute_.get()) {
        setSpeakerMuted(control->getValue() > 0);
    }
}

void MediaManager::notifyMixerRange(TaveshMixerControl* control) {
    if (shuttingDown_ || control == nullptr) return;
    std::lock_guard<std::recursive_mutex> mixers(mixerMutex_);
    if (control == capLevel_.get()) {
        host_->onMicLevelRange(control->getMin(), control->getMax(), control->getStep());
    } else if (control == playLevel_.get()) {
        host_->onSpeakerLevelRange(control->getMin(), control->getMax(), control->getStep());
    } else if (control == capBoost_.get()) {
        host_->onMicBoostRange(control->getMin(), control->getMax(), control->getStep());
    }
}

void MediaManager::deleteCaptureMixerControls() {
    logger_->info("Capture Mixer controls deleting...");
    std::unique_ptr<TaveshMixerControl> level, mute, boost;
    {
        std::lock_guard<std::recursive_mutex> mixers(mixerMutex_);
        level = std::move(capLevel_);
        mute = std::move(capMute_);
        boost = std::move(capBoost_);
        capVolumeControl_ = capMuteControl_ = capBoostControl_ = nullptr;
    }
    // Outside the lock: leaving the mixer waits for a change notice in
    // progress, which takes the lock.
    level.reset();
    mute.reset();
    boost.reset();
    logger_->info("Capture Mixer controls deleted");
}

void MediaManager::deletePlaybackMixerControls() {
    logger_->info("Playback Mixer controls deleting...");
    std::unique_ptr<TaveshMixerControl> level, mute;
    {
        std::lock_guard<std::recursive_mutex> mixers(mixerMutex_);
        level = std::move(playLevel_);
        mute = std::move(playMute_);
        playVolumeControl_ = playMuteControl_ = nullptr;
    }
    level.reset();
    mute.reset();
    logger_->info("Playback Mixer controls deleted");
}

bool MediaManager::setLevel(LevelCache& cache, TaveshMixerControl* control, int percent) {
    if (percent == cache.value.load()) return true;
    bool set = false;
    if (control != nullptr && control->getMax() > control->getMin()) {
        const int range = control->getMax() - control->getMin();
        const int raw = roundHalfEven(static_cast<double>(percent) * range / 100.0);
        int value = raw < 0 ? control->getMin() : raw + control->getMin();
        if (value > control->getMax()) value = control->getMax();
        set = control->setValue(value);
    }
    cache.value = set ? percent : 50;
    return set;
}

void MediaManager::setMicLevel(AECHandler* source, int32_t level) {
    (void)source;
    std::lock_guard<std::recursive_mutex> mixers(mixerMutex_);
    setLevel(micLevel_, capLevel_.get(), level);
}

void MediaManager::setSpeakerLevel(AECHandler* source, int32_t level) {
    (void)source;
    std::lock_guard<std::recursive_mutex> mixers(mixerMutex_);
    setLevel(speakerLevel_, playLevel_.get(), level);
}

void MediaManager::setMicBoost(AECHandler* source, int32_t boost) {
    (void)source;
    if (boost == micBoost_.value.load()) return;
    std::lock_guard<std::recursive_mutex> mixers(mixerMutex_);
    int value = 0, min = 0, max = 0;
    micBoost_.get(&value, &min, &max);
    const int clamped = boost < min ? min : (boost > max ? max : boost);
    const bool set = capBoost_ && capBoost_->setValue(clamped);
    micBoost_.value = set ? clamped : 0;
}

// ---- microphone power ----

void MediaManager::enableMicSignalPowerNotification(bool enabled, int intervalMs) {
    if (enabled) {
        logger_->info("Enabling app callback OnMicSignalPowerNotification()");
        micPowerIntervalMs_ =
            intervalMs < kMicPowerMinIntervalMs ? kMicPowerMinIntervalMs : intervalMs;
        micPowerReported_ = false;
        micPeak_ = 0;
    } else {
        logger_->info("Disabling app callback OnMicSignalPowerNotification()");
    }
    micPowerNotify_ = enabled;
    updateAudioDevicesRunning();
}

void MediaManager::onCaptured(Capturer* capturer, void* data, int byteCount) {
    if (capturer == nullptr || capturer != micListened_.load() || data == nullptr) return;
    if (micPowerIntervalMs_ <= 0 || !micPowerNotify_) return;
    const auto* samples = static_cast<const int16_t*>(data);
    int peak = 0;
    for (int i = 0; i < byteCount / 2; ++i)
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    const uint32_t now = MillisecondClock::orMonotonic(clock_)->nowMs();
    if (micPowerReported_ &&
        static_cast<int32_t>(now - micPowerLastMs_.load()) < micPowerIntervalMs_) {
        if (peak > micPeak_) micPeak_ = peak;
        return;
    }
    host_->onMicSignalPower(std::max(micPeak_.load(), peak));
    micPowerLastMs_ = now;
    micPowerReported_ = true;
    micPeak_ = 0;
}
