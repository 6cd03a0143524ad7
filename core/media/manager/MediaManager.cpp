/*
 * Brings the media side of the core up and down: it creates the engines and helpers, applies a
 * settings record group by group, reacts to device changes and passes collected notices to the
 * host. Settings flow through applySettings, which hands one record to the audio, notification and
 * video initialisers; onDeviceChange repeats part of that path when a device in use stops working.
 * The `shuttingDown_` flag ties it together: once shutdown sets it, new settings, device changes
 * and remaining level notices are ignored. Teardown runs in a fixed order, from sounds through
 * engines to devices.
 */
#include "media/manager/MediaManager.h"

#include <mutex>
#include <string>
#include <thread>

#include "audio/engine/EngineAudio.h"
#include "audio/notification/NotificationCfgMgr.h"
#include "audio/notification/NotificationPlayer.h"
#include "audio/registry/GlobalDeviceEnumerator.h"
#include "base/logging/UniLogger.h"
#include "devicemodel/CapturerAudio.h"
#include "devicemodel/CapturerVideo.h"
#include "devices/audio/MMEnumeratorsCA.h"
#include "devices/hid/ConferenceCamManager.h"
#include "devices/video/CapturerVideoScreenGrabberFullOSX.h"
#include "devices/video/MMEnumeratorCapturerVideoAVF.h"
#include "media/engine/EngineVideo.h"
#include "media/manager/MediaCoreHost.h"

// The new object carries one reference, which the manager's constructor adopts without adding
// another.
ConferenceCamManager* MediaCoreHost::createConferenceCamManager() {
    return new ConferenceCamManager();
}

// Most kinds go straight to the host, but the two mute-switch kinds come back into the manager, so
// a hardware switch takes the same path as a mute requested by a caller. It must be called with no
// lock held, since the host may call back from another thread and wait for it.
void MediaManager::deliver(const MediaLevels::Notice& notice) {
    using Notice = MediaLevels::Notice;
    switch (notice.kind) {
        case Notice::NONE:
            break;
        case Notice::MIC_LEVEL:
            host_->onMicLevel(notice.value);
            break;
        case Notice::SPEAKER_LEVEL:
            host_->onSpeakerLevel(notice.value);
            break;
        case Notice::MIC_BOOST:
            host_->onMicBoost(notice.value);
            break;
        case Notice::MIC_LEVEL_RANGE:
            host_->onMicLevelRange(notice.min, notice.max, notice.step);
            break;
        case Notice::SPEAKER_LEVEL_RANGE:
            host_->onSpeakerLevelRange(notice.min, notice.max, notice.step);
            break;
        case Notice::MIC_BOOST_RANGE:
            host_->onMicBoostRange(notice.min, notice.max, notice.step);
            break;
        case Notice::MIC_MUTE_SWITCH:
            // Any non-zero value means muted; 0 means unmuted.
            setMicMuted(notice.value != 0);
            break;
        case Notice::SPEAKER_MUTE_SWITCH:
            setSpeakerMuted(notice.value != 0);
            break;
    }
}

void MediaManager::deliver(const std::vector<MediaLevels::Notice>& notices) {
    for (const MediaLevels::Notice& notice : notices) {
        // Tested before each notice, not once, because shutdown may begin while a host callback is
        // running; the rest of the list is then dropped.
        if (shuttingDown_) return;
        deliver(notice);
    }
}

void MediaManager::deliver(const std::vector<StartedSound>& started) {
    for (const StartedSound& sound : started)
        host_->onNotificationStarted(sound.resource, sound.deviceName);
}

namespace {

// The platform's device enumerators, registered with the process-wide
// registry by the first manager of the process; they live as long as it.
void registerEnumeratorsOnce(UniLogger* logger) {
    // The flag is shared by all managers of the process. A second manager built at the same time
    // waits in call_once until the first has finished registering, so neither continues with a
    // half-filled registry.
    static std::once_flag registered;
    std::call_once(registered, [logger] {
        logger->info("Registering enumerators to GlobalDeviceEnumerator");
        GlobalDeviceEnumerator* registry = GlobalDeviceEnumerator::getInstance();
        registry->registerClassEnumerator(MediaManager::DEVICE_PLAYBACK_MIXER,
                                          new MMEnumeratorMixerAudioCA(1));
        registry->registerClassEnumerator(MediaManager::DEVICE_CAPTURE_MIXER,
                                          new MMEnumeratorMixerAudioCA(0));
        registry->registerClassEnumerator(MediaManager::DEVICE_PLAYBACK,
                                          new MMEnumeratorRendererAudioCA());
        registry->registerClassEnumerator(MediaManager::DEVICE_CAPTURE,
                                          new MMEnumeratorCapturerAudioCA());
        registry->registerClassEnumerator(MediaManager::DEVICE_CAMERA,
                                          new MMEnumeratorCapturerVideoAVF());
        registry->registerCategoryEnumerator(GlobalDeviceEnumerator::CATEGORY_NOTIFICATION,
                                             new MMEnumeratorRendererAudioCA());
    });
}

// "folder/name" split at its last separator.
void splitPath(const UniStr& path, UniStr* folder, UniStr* name) {
    // The separator stays with the folder: "conf/aec.ini" gives "conf/" and "aec.ini". Without a
    // separator the folder is empty and the whole path is the name.
    const std::string text = path.c_str();
    const size_t slash = text.rfind('/');
    if (slash == std::string::npos) {
        *folder = UniStr();
        *name = path;
        return;
    }
    *folder = UniStr(text.substr(0, slash + 1).c_str());
    *name = UniStr(text.substr(slash + 1).c_str());
}

}  // namespace

// Members are initialised in the order the header declares them, so `host_` and the loggers must
// stay declared ahead of the helpers that receive them. `fallbacks_` gets the registry before the
// body has registered the enumerators, so its constructor cannot count on finding devices there.
MediaManager::MediaManager(MediaCoreHost* host)
    : host_(host),
      logger_(UniLogger::getLogger("MediaManager")),
      layoutsLogger_(UniLogger::getLogger("MediaManager.Layouts")),
      fallbacks_(GlobalDeviceEnumerator::getInstance(), logger_),
      audioDevices_(logger_),
      levels_(this, logger_),
      sounds_(logger_),
      composers_(logger_, layoutsLogger_),
      slides_(logger_),
      confCams_(UniRef<ConferenceCamManager>::adopt(host->createConferenceCamManager())),
      screen_(kDeviceTimeoutMs),
      avSyncTest_(nullptr) {
    logger_->info("Creating MediaManager");
    registerEnumeratorsOnce(logger_);
    engineAudio_ = UniRef<EngineAudio>::adopt(new EngineAudio(this));
    UniStr folder, name;
    splitPath(host_->getFilePath("aec.ini"), &folder, &name);
    engineAudio_->setAECConfigFile(folder, name);
    engineAudio_->setAECRecordingFolder(host_->getReportFolder());
    notificationCfgMgr_ = std::make_unique<NotificationCfgMgr>();
}

MediaManager::~MediaManager() {
    // Does nothing more when the core has already called shutdown.
    shutdown();
}

void MediaManager::shutdown() {
    // The exchange lets exactly one caller through. A second caller returns at once, without
    // waiting for the first to finish the teardown.
    if (shuttingDown_.exchange(true)) return;
    logger_->info("Shutting down MediaManager");
    // Playing sounds are stopped and given up to 100 x 50 ms to report their end.
    stopAudioPlayback(UniStr());
    for (int wait = 0; wait < kPlayerWaits && getPlayingPlayerCount() > 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPlayerWaitMs));
    }
    // A sound that still holds on is cut: its stop no longer waits for any
    // minimum play time, and its renderer lets go of it.
    for (const UniRef<NotificationPlayer>& player : players_.takePlaying()) {
        player->setMinimumPlayTime(0);
        player->stop();
    }
    releaseFinishedPlayers();
    // Taking and releasing the lock is a barrier: an operation that was already holding `mutex_`
    // finishes its work before the engines and devices are taken away.
    mutex_.lock();
    mutex_.unlock();

    // The audio engine is switched off and detached from both devices before it is released; the
    // devices themselves are dropped further down.
    engineAudio_->setAEC(0, false, UniStr());
    engineAudio_->setCapturer(0, nullptr);
    engineAudio_->setRenderer(0, nullptr);
    engineAudio_.reset();

    UniRef<CapturerVideo> camera;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        // Moved out under the lock, so getCapturerVideo answers null from here on, while the local
        // reference keeps the camera alive until the video engine has let go of it. Stopping may
        // take up to 10000 ms and therefore runs with this lock free.
        camera = std::move(capturerVideo_);
    }
    if (camera && camera->getState() == 4) camera->stop(kDeviceTimeoutMs);
    if (engineVideo_) {
        // Every source slot is emptied before the engine's reference is dropped.
        for (int source = 0; source < kVideoCapturerCount; ++source)
            engineVideo_->setCapturer(nullptr, source);
        engineVideo_.reset();
    }
    audioDevices_.dropMicrophone(this);
    audioDevices_.dropSpeaker();
    deleteCaptureMixerControls();
    deletePlaybackMixerControls();
    if (camera) {
        camera->releaseCameraControls();
        camera.reset();
    }
    screen_.shutdown();
    composers_.clear();
    {
        std::lock_guard<UniMutex> guard(mutex_);
        videoFormats_.clear();
    }
    releaseConferenceCams();
    notificationCfgMgr_.reset();
}

// Each group is tried even if an earlier one failed, which is why the outcomes are kept in
// separate variables and combined at the end. After shutdown has begun nothing is applied and the
// result is 0.
uint64_t MediaManager::applySettings(CfgParams& cfg, bool fallbackToOtherDevices) {
    if (shuttingDown_) return 0;
    setUseAEC(cfg.enableAEC, cfg.aecAlgorithm);
    setUseDEN(cfg.useDEN);
    applyVideoDenoise(cfg);
    const bool capture = initAudioCapture(cfg, fallbackToOtherDevices);
    const bool playback = initAudioPlayback(cfg, fallbackToOtherDevices);
    const bool notifications = initNotificationDevices(cfg, fallbackToOtherDevices);
    const bool video = reinitVideoSubsystem(cfg, fallbackToOtherDevices);
    uint64_t result = 0;
    // Failures add up as bits: capture and video failing together give 0x1000000 | 0x4000000 =
    // 0x5000000.
    if (!capture) result |= CORE_RESULT_ERR_MM_AUDIO_CAPTURE_DEVICE;
    if (!playback) result |= CORE_RESULT_ERR_MM_AUDIO_PLAYBACK_DEVICE;
    if (!notifications) result |= CORE_RESULT_ERR_MM_AUDIO_NOTIFICATION_DEVICE;
    // A camera set to "-" is not reported as a failure, whatever the video step returned.
    if (!video && !cfg.cameraDevice.equals("-")) result |= CORE_RESULT_ERR_MM_VIDEO_DEVICE;
    return result;
}

uint64_t MediaManager::applyDefaultSettings() {
    // Device names chosen along the way are written into this local record and are lost on return.
    CfgParams defaults;
    return applySettings(defaults, false);
}

bool MediaManager::setUseAEC(bool enable, const UniStr& algorithm) {
    engineAudio_->setAEC(0, enable, algorithm);
    return true;
}

bool MediaManager::setUseDEN(bool enable) {
    engineAudio_->setAECOption(0, enable);
    return true;
}

bool MediaManager::createEngineVideo(int lineCount) {
    std::lock_guard<UniMutex> guard(mutex_);
    // An existing engine is kept, its line count unchanged, and the caller gets false.
    if (engineVideo_) return false;
    engineVideo_ = UniRef<EngineVideo>::adopt(new EngineVideo(this, lineCount));
    return true;
}

UniRef<CapturerVideo> MediaManager::getCapturerVideo() {
    // The reference is copied under the lock, so the caller's camera stays alive even if another
    // thread replaces it right afterwards.
    std::lock_guard<UniMutex> guard(mutex_);
    return capturerVideo_;
}

UniRef<ConferenceCamManager> MediaManager::getConferenceCamManager() {
    return confCams_.manager();
}

void MediaManager::releaseConferenceCams() {
    confCams_.releaseAll();
}

bool MediaManager::stopAudioPlayback(const UniStr& deviceName) {
    bool all = true;
    for (const UniRef<NotificationPlayer>& player : players_.where([&](NotificationPlayer* p) {
             // An empty name matches every player; shutdown relies on this to stop them all.
             return deviceName.isEmpty() || p->getDeviceName() == deviceName;
         })) {
        // A failed stop does not end the loop: the remaining players are still stopped, and the
        // result is false. With no matching player it is true.
        if (!player->stop()) all = false;
    }
    return all;
}

void MediaManager::clearVideoFormats() {
    std::lock_guard<UniMutex> guard(mutex_);
    videoFormats_.clear();
}

void MediaManager::onDeviceChange(int mask) {
    if (shuttingDown_) return;
    if ((mask & (CHANGED_TYPE_AUDIO_CAPTURER | CHANGED_TYPE_AUDIO_RENDERER)) != 0) {
        // A local record: the initialisers write the devices they settled on into it, and the host
        // receives it below. It is fetched only when an audio bit is set.
        CfgParams cfg = host_->getCfgParams();
        bool changed = false;
        if ((mask & CHANGED_TYPE_AUDIO_CAPTURER) != 0) {
            refreshAudioCaptureDevices();
            // A microphone set to "-" is never replaced, and a device that still works is left
            // running, so an unrelated device coming or going does not interrupt a call.
            if (!cfg.micDevice.equals("-") && !isAudioCaptureDeviceWorking()) {
                logger_->warn(
                    "The audio capture device went away: initializing again with fall-back.");
                initAudioCapture(cfg, true);
                changed = true;
            }
        }
        if ((mask & CHANGED_TYPE_AUDIO_RENDERER) != 0) {
            refreshAudioPlaybackDevices();
            if (!cfg.speakerDevice.equals("-") &&
                !isAudioPlaybackDeviceWorking(cfg.speakerDevice)) {
                logger_->warn(
                    "The audio playback device went away: initializing again with fall-back.");
                initAudioPlayback(cfg, true);
                // Notification devices are set up again along with the speaker, using the same
                // record.
                initNotificationDevices(cfg, true);
                changed = true;
            }
        }
        // Told once, after both sides are done: a headset that takes microphone and speaker away
        // in one mask leads to a single call carrying both new names.
        if (changed) host_->onMediaDevicesUsed(cfg);
    }
    if ((mask & CHANGED_TYPE_VIDEO_CAPTURER) != 0) onVideoDevicesChanged();
    if ((mask & CHANGED_TYPE_HID) != 0) onHidDevicesChanged();
}

void MediaManager::processAVSyncVideo(uint8_t* frame, int width, int height) {
    // The same generator receives the send audio through processSendAudio, so picture and sound of
    // the test share one state.
    avSyncTest_.processVideo(frame, width, height);
}

bool MediaManager::isHighEndVideoEnabled() {
    // Asked of the host on each call; no copy is kept here.
    return host_->isHighEndVideoEnabled();
}
