#include "api/commands/CoreSettingsCoreHost.h"

#include <memory>

#include "app/core/TaveshCore.h"
#include "app/host/ApplicationChannel.h"
#include "audio/notification/NotificationCfgMgr.h"
#include "base/logging/UniLogger.h"
#include "calls/handler/CallHandler.h"
#include "calls/line/LinesManager.h"
#include "devicemodel/UniDevice.h"
#include "media/manager/MediaManager.h"
#include "services/config/TaveshCfg.h"
#include "services/secret/StringEncryption.h"

CoreSettingsCoreHost::CoreSettingsCoreHost(TaveshCore* core, ApplicationChannel& channel,
                                           UniLogger* logger)
    : core_(core), channel_(channel), logger_(logger) {}

CoreSettingsSnapshot CoreSettingsCoreHost::snapshot() {
    CoreSettingsSnapshot s;
    const std::shared_ptr<TaveshCfg> store = core_ != nullptr ? core_->getCfg() : nullptr;
    if (store != nullptr) {
        s.cfg = store->getCfgParams();
        s.user = store->getUserSettings();
        s.provisioned = store->getProvisionedValues();
        const ProvisioningValues signIn = store->getProvisioningValues();
        s.serverVersion = signIn.serverVersion;
        s.latestVersion = signIn.latestVersion;
        s.micInUse = store->getMicDevice();
        s.speakerInUse = store->getSpeakerDevice();
        s.cameraInUse = store->getCameraDevice();
        s.notificationsInUse = store->getRingNotifications();
    }
    const std::shared_ptr<LinesManager> lines =
        core_ != nullptr ? core_->getLinesManager() : nullptr;
    s.numLines = lines != nullptr ? lines->getNumLines() : 0;
    return s;
}

CfgParams CoreSettingsCoreHost::getCfgParams() {
    const std::shared_ptr<TaveshCfg> store = core_ != nullptr ? core_->getCfg() : nullptr;
    return store != nullptr ? store->getCfgParams() : CfgParams();
}

bool CoreSettingsCoreHost::isHighEndVideoEnabled() {
    return TaveshCore::isHighEndVideoEnabled();
}

bool CoreSettingsCoreHost::setUseAEC(bool enable, const UniStr& algorithm) {
    const UniRef<MediaManager> media = core_ != nullptr ? core_->getMediaManager() : nullptr;
    return media && media->setUseAEC(enable, algorithm);
}

bool CoreSettingsCoreHost::setUseDEN(bool enable) {
    const UniRef<MediaManager> media = core_ != nullptr ? core_->getMediaManager() : nullptr;
    return media && media->setUseDEN(enable);
}

bool CoreSettingsCoreHost::setRingNotifications(const UniStr& listText,
                                                std::vector<RejectedNotification>& rejected) {
    const UniRef<MediaManager> media = core_ != nullptr ? core_->getMediaManager() : nullptr;
    if (!media) return false;
    std::vector<UniRef<NotificationCfgEntry>> invalid;
    const bool clean = media->setRingNotifications(listText, &invalid);
    for (const UniRef<NotificationCfgEntry>& entry : invalid) {
        rejected.push_back({entry->getDeviceName(),
                            UniStr(UniDevice::classTypeName(entry->getDeviceClass())),
                            entry->getResourceName()});
    }
    return clean;
}

bool CoreSettingsCoreHost::applyVideoDenoise(const CfgParams& values) {
    const UniRef<MediaManager> media = core_ != nullptr ? core_->getMediaManager() : nullptr;
    return media && media->applyVideoDenoise(values);
}

int CoreSettingsCoreHost::setCfgParams(CfgParams& values, bool skipAudio, bool skipVideo,
                                       bool skipEndpoints) {
    const std::shared_ptr<TaveshCfg> store = core_ != nullptr ? core_->getCfg() : nullptr;
    if (store == nullptr) return 1;
    return store->setCfgParams(values, skipAudio, skipVideo, skipEndpoints);
}

void CoreSettingsCoreHost::applyDebugSettings(const UniStr& jsonText) {
    // The store keeps the new settings for the next calls (the copy carries
    // them); the calls in progress take them now.
    if (core_ == nullptr) return;
    for (int line = 0; line < core_->getNumLines(); ++line) {
        if (const UniRef<CallHandler> call = core_->getCallHandler(line))
            call->applyFecSettings(jsonText);
    }
}

UniRef<OnCallGuiHandler> CoreSettingsCoreHost::getOnCallGuiHandler() {
    return channel_.getOnCallGuiHandler();
}

UniStr CoreSettingsCoreHost::encipher(const UniStrAbstract& text) {
    return StringEncryption::encrypt(logger_, text);
}

bool CoreSettingsCoreHost::decipher(const UniStrAbstract& cipherText, UniStr& text) {
    return StringEncryption::decryptChecked(logger_, cipherText, text);
}
