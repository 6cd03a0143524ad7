// The core's reaction to the device handler's change reports: the media
// manager refreshes its device lists, the core falls back to another camera,
// microphone or speaker when the chosen one went away (and restores it when
// it comes back), and a change of the local address takes the endpoints
// down and up again through the core's events.

#include <mutex>

#include "app/core/TaveshCore.h"
#include "app/host/CoreApplication.h"
#include "audio/registry/DeviceHandler.h"
#include "base/logging/UniLogger.h"
#include "calls/line/LinesManager.h"
#include "media/manager/MediaManager.h"
#include "services/config/TaveshCfg.h"

namespace {

constexpr const char* kNoDevice = "-";
// The fallbacks' warnings are the media manager's.
constexpr const char* kMediaLoggerName = "MediaManager";
constexpr int kDeviceListBits = DeviceChangeListener::CHANGED_TYPE_AUDIO_CAPTURER |
                                DeviceChangeListener::CHANGED_TYPE_AUDIO_RENDERER |
                                DeviceChangeListener::CHANGED_TYPE_VIDEO_CAPTURER;

}  // namespace

bool TaveshCore::chooseDevice(UniLogger* logger, const char* kind, const UniStr& configured,
                              const UniStr& inUse, const UniStrList& devices, UniStr& chosen) {
    if (configured.equals(kNoDevice)) return false;
    int configuredAt = -1;
    int inUseAt = -1;
    int otherAt = -1;
    for (int i = 0; i < devices.size(); ++i) {
        const UniStr& entry = devices.get(i);
        if (entry.equals(kNoDevice)) continue;
        if ((entry == configured)) {
            if (configuredAt < 0) configuredAt = i;
        } else if ((entry == inUse)) {
            if (inUseAt < 0) inUseAt = i;
        } else if (otherAt < 0) {
            otherAt = i;
        }
    }
    if ((configured == inUse)) inUseAt = configuredAt;
    if (configuredAt >= 0) {
        if (inUseAt == configuredAt) return false;
        chosen = configured;
        logger->warn("Restoring selected %s device \"%s\".", kind, chosen.c_str());
        return true;
    }
    logger->warn("Selected %s device \"%s\" not found.", kind, configured.c_str());
    if (inUseAt >= 0) {
        logger->warn("Using current fallback device \"%s\".", inUse.c_str());
        return false;
    }
    if (otherAt >= 0) {
        chosen = devices.get(otherAt);
        logger->warn("Falling back to first available %s device: \"%s\".", kind, chosen.c_str());
        return true;
    }
    logger->warn("No fallback device found.");
    chosen = UniStr();
    return true;
}

std::vector<int> TaveshCore::networkChangeEvents(UniLogger* logger, bool wasValid, bool valid,
                                                 const UniStr& previous, const UniStr& current) {
    using Ev = TaveshCoreEv;
    const std::vector<int> down = {Ev::KIND_UNINIT_ENDPOINT_SIP, Ev::KIND_UNINIT_REALTUNNELCLIENT,
                                   Ev::KIND_UNINIT_CLUSTERPROBE_DNS};
    const std::vector<int> up = {Ev::KIND_INIT_CLUSTERPROBE_DNS, Ev::KIND_INIT_ENDPOINT_SIP,
                                 Ev::KIND_INIT_REALTUNNELCLIENT};
    if (valid && !wasValid) {
        logger->info("IP %s is valid. Performing init.", current.c_str());
        return up;
    }
    if (!valid && wasValid) {
        logger->info("IP %s is invalid. Performing uninit.", current.c_str());
        return down;
    }
    if (!valid) {
        logger->warn("Failed to guess a valid IP.");
        return {};
    }
    if ((previous == current)) {
        logger->info("New IP is: %s. Already valid.", current.c_str());
        return {};
    }
    logger->info("New IP is: %s. Performing reinit.", current.c_str());
    std::vector<int> both = down;
    both.insert(both.end(), up.begin(), up.end());
    return both;
}

void TaveshCore::onDeviceChange(int mask) {
    // One change at a time: the fallbacks read and write the devices in use.
    std::lock_guard<std::mutex> guard(deviceChangeMutex_);
    logger_->info("Device change detected");
    if (isShuttingDown()) return;
    const UniRef<MediaManager> manager = getMediaManager();
    if (manager) {
        if ((mask & DeviceChangeListener::CHANGED_TYPE_HID) != 0) manager->onHidDevicesChanged();
        if ((mask & DeviceChangeListener::CHANGED_TYPE_VIDEO_CAPTURER) != 0)
            manager->onVideoDevicesChanged();
        if ((mask & DeviceChangeListener::CHANGED_TYPE_AUDIO_CAPTURER) != 0)
            manager->refreshAudioCaptureDevices();
        if ((mask & DeviceChangeListener::CHANGED_TYPE_AUDIO_RENDERER) != 0)
            manager->refreshAudioPlaybackDevices();
    }
    const std::shared_ptr<TaveshCfg> config = parts_.config.get();
    if ((mask & kDeviceListBits) != 0 && config && manager && getNumLines() > 0) {
        UniLogger* mediaLogger = UniLogger::getLogger(kMediaLoggerName);
        CfgParams values = config->getCfgParams();
        bool changed = false;
        UniStr chosen;
        if (chooseDevice(mediaLogger, "video capturer", values.cameraDevice,
                         config->getCameraDevice(), manager->getVideoCaptureDevices(), chosen)) {
            config->setCameraDevice(chosen);
            if (!chosen.isEmpty()) {
                values.cameraDevice = chosen;
                manager->reinitVideoSubsystem(values, false);
            }
            changed = true;
        }
        if (chooseDevice(mediaLogger, "audio capturer", values.micDevice, config->getMicDevice(),
                         manager->getAudioCaptureDevices(), chosen)) {
            config->setMicDevice(chosen);
            if (!chosen.isEmpty()) {
                values.micDevice = chosen;
                manager->initAudioCapture(values, false);
            }
            changed = true;
        }
        if (chooseDevice(mediaLogger, "audio renderer", values.speakerDevice,
                         config->getSpeakerDevice(), manager->getAudioPlaybackDevices(), chosen)) {
            config->setSpeakerDevice(chosen);
            if (!chosen.isEmpty()) {
                values.speakerDevice = chosen;
                manager->initAudioPlayback(values, false);
            }
            changed = true;
        }
        if (changed && application_ != nullptr && !isShuttingDown())
            application_->onCoreSettingsUpdated();
    }
    if ((mask & DeviceChangeListener::CHANGED_TYPE_NETWORK) != 0) {
        if (config) {
            UniStr previous;
            UniStr current;
            const bool valid = config->refreshLocalAddresses(previous, current);
            for (int kind : networkChangeEvents(logger_, networkValid_, valid, previous, current))
                postCoreEvent(kind, UniStr());
            networkValid_ = valid;
        } else {
            mask &= ~DeviceChangeListener::CHANGED_TYPE_NETWORK;
        }
    }
    if (mask != 0 && application_ != nullptr && !isShuttingDown())
        application_->onDevicesChanged(mask);
}
