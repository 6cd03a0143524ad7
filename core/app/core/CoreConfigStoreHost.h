#pragma once

#include "app/core/CoreContext.h"
#include "services/host/ConfigStoreHost.h"

// The core object's answers to its configuration store: the core's files and
// white-label names, the deployment, the media manager's re-initialisations
// (nothing before the manager exists), the lines, the core's event queue, the
// session's login items, and the hand-over of new values to the voice-mail
// poller and the statistics sender.
//
// New call rates go to the SIP endpoint handler, which the core's events
// create: until that exists there is nobody to tell. The capture format of a
// line's calls is not handed on here.
class CoreConfigStoreHost : public ConfigStoreHost {
public:
    CoreConfigStoreHost(CoreContext& context, UpdateHost& update)
        : context_(context), update_(update) {}

    UniStr getFilePath(int kind) override;
    UniStr getProductName() override;
    UniStr getCompanyName() override;
    DeploymentSettings getDeploymentSettings() override { return context_.deployment; }
    bool isHighEndVideoEnabled() override { return false; }
    bool initAudioCapture(const CfgParams& values) override;
    bool initAudioPlayback(const CfgParams& values) override;
    bool initNotifications(const CfgParams& values) override;
    bool reinitVideoSubsystem(const CfgParams& values) override;
    bool selectVideoCaptureFormat(int width, int height, int nsPerFrame) override;
    void setEndpointCallRates(int rateDL, int rateUL) override;
    int getNumLines() override;
    void applyCaptureFormatToLine(int /*line*/, bool /*fromCamera*/) override {}
    void postCoreEventText(int kind, const UniStr& parameter) override;
    void setLoginItem(bool enabled) override;
    void handOverCfgParams(const CfgParams& values) override;
    UpdateHost* getUpdateHost() override { return &update_; }

private:
    CoreContext& context_;
    UpdateHost& update_;
};
