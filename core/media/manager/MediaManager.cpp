#include "media/manager/MediaManager.h"

#include <mutex>
#include <string>
#include <thread>

#include "audio/engine/EngineAudio.h"
#include "audio/notification/NotificationCfgMgr.h"
#include "audio/notification/NotificationPlayer.h"
#include "audio/registry/GlobalDeviceEnumerator.h"
#include "base/logging/UniLogger.h"
#include "composer/VideoComposer.h"
#include "devicemodel/CapturerAudio.h"
#include "devicemodel/CapturerVideo.h"
#include "devices/audio/MMEnumeratorsCA.h"
#include "devices/hid/ConferenceCamManager.h"
#include "devices/video/CapturerVideoScreenGrabberFullOSX.h"
#include "devices/video/MMEnumeratorCapturerVideoAVF.h"
#include "media/engine/EngineVideo.h"
#include "media/manager/MediaCoreHost.h"

ConferenceCamManager* MediaCoreHost::createConferenceCamManager() {
    return new ConferenceCamManager();
}

namespace {

// The platform's device enumerators, registered with the process-wide
// registry by the first manager of the process; they live as long as it.
void registerEnumeratorsOnce(UniLogger* logger) {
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

MediaManager::MediaManager(MediaCoreHost* host)
    : host_(host),
      logger_(UniLogger::getLogger("MediaManager")),
      layoutsLogger_(UniLogger::getLogger("MediaManager.Layouts")),
      avSyncTest_(nullptr) {
    composers_.reserve(32);
    logger_->info("Creating MediaManager");
    registerEnumeratorsOnce(logger_);
    playingPlayers_.reserve(32);
    finishedPlayers_.reserve(32);
    engineAudio_ = new EngineAudio(this);
    UniStr folder, name;
    splitPath(host_->getFilePath("aec.ini"), &folder, &name);
    engineAudio_->setAECConfigFile(folder, name);
    engineAudio_->setAECRecordingFolder(host_->getReportFolder());
    confCamManager_ = host_->createConferenceCamManager();
    notificationCfgMgr_ = std::make_unique<NotificationCfgMgr>();
}

MediaManager::~MediaManager() {
    shutdown();
}

void MediaManager::shutdown() {
    if (shuttingDown_.exchange(true)) return;
    logger_->info("Shutting down MediaManager");
    // Playing sounds are stopped and given up to 100 x 50 ms to report their end.
    stopAudioPlayback(UniStr());
    for (int wait = 0; wait < kPlayerWaits && getPlayingPlayerCount() > 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPlayerWaitMs));
    }
    std::vector<NotificationPlayer*> leftover;
    {
        std::lock_guard<std::mutex> guard(playersMutex_);
        leftover.swap(playingPlayers_);
    }
    // A sound that still holds on is cut: its stop no longer waits for any
    // minimum play time, and its renderer lets go of it.
    for (NotificationPlayer* player : leftover) {
        player->setMinimumPlayTime(0);
        player->stop();
        player->release();
    }
    releaseFinishedPlayers();
    mutex_.lock();
    mutex_.unlock();

    engineAudio_->setAEC(0, false, UniStr());
    engineAudio_->setCapturer(0, nullptr);
    engineAudio_->setRenderer(0, nullptr);
    uniReleaseAndClear(engineAudio_);

    CapturerVideo* camera = nullptr;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        camera = capturerVideo_;
        capturerVideo_ = nullptr;
    }
    if (camera != nullptr && camera->getState() == 4) camera->stop(kDeviceTimeoutMs);
    if (engineVideo_ != nullptr) {
        for (int source = 0; source < kVideoCapturerCount; ++source)
            engineVideo_->setCapturer(nullptr, source);
        uniReleaseAndClear(engineVideo_);
    }
    micListened_ = nullptr;
    if (capturerAudio_ != nullptr) {
        capturerAudio_->removeListener(this);
        capturerAudio_->stop();
        uniReleaseAndClear(capturerAudio_);
    }
    {
        std::lock_guard<std::recursive_mutex> guard(rendererMutex_);
        if (rendererAudio_ != nullptr) rendererAudio_->setEnabled(false);
        uniReleaseAndClear(rendererAudio_);
    }
    deleteCaptureMixerControls();
    deletePlaybackMixerControls();
    if (camera != nullptr) {
        camera->releaseCameraControls();
        camera->release();
    }
    if (screenGrabber_ != nullptr) {
        screenGrabber_->stop(kDeviceTimeoutMs);
        uniReleaseAndClear(screenGrabber_);
    }
    {
        std::lock_guard<UniMutex> guard(mutex_);
        while (!composers_.empty()) {
            composers_.back()->release();
            composers_.pop_back();
        }
        videoFormats_.clear();
    }
    releaseConferenceCams();
    notificationCfgMgr_.reset();
}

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
    if (!capture) result |= CORE_RESULT_ERR_MM_AUDIO_CAPTURE_DEVICE;
    if (!playback) result |= CORE_RESULT_ERR_MM_AUDIO_PLAYBACK_DEVICE;
    if (!notifications) result |= CORE_RESULT_ERR_MM_AUDIO_NOTIFICATION_DEVICE;
    if (!video && !cfg.cameraDevice.equals("-")) result |= CORE_RESULT_ERR_MM_VIDEO_DEVICE;
    return result;
}

uint64_t MediaManager::applyDefaultSettings() {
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
    if (engineVideo_ != nullptr) return false;
    engineVideo_ = new EngineVideo(this, lineCount);
    return true;
}

CapturerVideo* MediaManager::getCapturerVideo() {
    std::lock_guard<UniMutex> guard(mutex_);
    if (capturerVideo_ != nullptr) capturerVideo_->addRef();
    return capturerVideo_;
}

ConferenceCamManager* MediaManager::getConferenceCamManager() {
    std::lock_guard<UniMutex> guard(mutex_);
    if (confCamManager_ != nullptr) confCamManager_->addRef();
    return confCamManager_;
}

void MediaManager::releaseConferenceCams() {
    ConferenceCamManager* manager;
    ConferenceCamDevice* devices[3];
    {
        std::lock_guard<UniMutex> guard(mutex_);
        manager = confCamManager_;
        devices[0] = confCamOfMic_;
        devices[1] = confCamOfSpeaker_;
        devices[2] = confCamOfCamera_;
        confCamManager_ = nullptr;
        confCamOfMic_ = confCamOfSpeaker_ = confCamOfCamera_ = nullptr;
    }
    for (ConferenceCamDevice* device : devices) {
        if (device != nullptr) device->release();
    }
    if (manager != nullptr) manager->release();
}

bool MediaManager::stopAudioPlayback(const UniStr& deviceName) {
    std::vector<NotificationPlayer*> chosen = playersWhere([&](NotificationPlayer* p) {
        return deviceName.isEmpty() || p->getDeviceName() == deviceName;
    });
    bool all = true;
    for (NotificationPlayer* player : chosen) {
        if (!player->stop()) all = false;
        player->release();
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
        CfgParams cfg = host_->getCfgParams();
        bool changed = false;
        if ((mask & CHANGED_TYPE_AUDIO_CAPTURER) != 0) {
            refreshAudioCaptureDevices();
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
                initNotificationDevices(cfg, true);
                changed = true;
            }
        }
        if (changed) host_->onMediaDevicesUsed(cfg);
    }
    if ((mask & CHANGED_TYPE_VIDEO_CAPTURER) != 0) onVideoDevicesChanged();
    if ((mask & CHANGED_TYPE_HID) != 0) onHidDevicesChanged();
}

void MediaManager::processAVSyncVideo(uint8_t* frame, int width, int height) {
    avSyncTest_.processVideo(frame, width, height);
}

bool MediaManager::isHighEndVideoEnabled() {
    return host_->isHighEndVideoEnabled();
}
