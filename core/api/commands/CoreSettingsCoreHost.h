#pragma once

#include "api/commands/CoreSettingsHost.h"

class ApplicationChannel;
class TaveshCore;
class UniLogger;

// The core settings commands' host over the running core: the configuration
// store, the media manager and the lines of the core, the channel's in-call
// GUI handler and its session cipher. Without a store (before the start-up
// made it, after the shut-down began) the snapshot holds the defaults and an
// apply is refused.
//
// Threads: as CoreSettingsHost; every call takes its part of the core with a
// share or a reference for its own duration.
class CoreSettingsCoreHost final : public CoreSettingsHost {
public:
    // core: null answers the defaults and refuses every apply.
    CoreSettingsCoreHost(TaveshCore* core, ApplicationChannel& channel, UniLogger* logger);

    CoreSettingsSnapshot snapshot() override;
    CfgParams getCfgParams() override;
    bool isHighEndVideoEnabled() override;
    bool setUseAEC(bool enable, const UniStr& algorithm) override;
    bool setUseDEN(bool enable) override;
    bool setRingNotifications(const UniStr& listText,
                              std::vector<RejectedNotification>& rejected) override;
    bool applyVideoDenoise(const CfgParams& values) override;
    int setCfgParams(CfgParams& values, bool skipAudio, bool skipVideo,
                     bool skipEndpoints) override;
    void applyDebugSettings(const UniStr& jsonText) override;
    UniRef<OnCallGuiHandler> getOnCallGuiHandler() override;
    UniStr encipher(const UniStrAbstract& text) override;
    bool decipher(const UniStrAbstract& cipherText, UniStr& text) override;

private:
    TaveshCore* core_;
    ApplicationChannel& channel_;
    UniLogger* logger_;
};
