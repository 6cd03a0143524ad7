#pragma once

// A core that answers the configuration store's questions and ignores its
// requests: for programs that drive the store alone (benchmarks, fuzz
// targets), where nothing must reach devices or the network.

#include <string>
#include <utility>

#include "services/host/ConfigStoreHost.h"

class QuietConfigHost : public ConfigStoreHost {
public:
    QuietConfigHost(std::string path, bool carrier, int lines = 1)
        : path_(std::move(path)), carrier_(carrier), lines_(lines) {}
    UniStr getFilePath(int) override { return UniStr(path_.c_str()); }
    UniStr getProductName() override { return "Tavesh"; }
    UniStr getCompanyName() override { return "Quenbit"; }
    DeploymentSettings getDeploymentSettings() override {
        DeploymentSettings settings;
        settings.carrierProvisioning = carrier_;
        return settings;
    }
    bool isHighEndVideoEnabled() override { return false; }
    bool initAudioCapture(const CfgParams&) override { return true; }
    bool initAudioPlayback(const CfgParams&) override { return true; }
    bool initNotifications(const CfgParams&) override { return true; }
    bool reinitVideoSubsystem(const CfgParams&) override { return true; }
    bool selectVideoCaptureFormat(int, int, int) override { return true; }
    void setEndpointCallRates(int, int) override {}
    int getNumLines() override { return lines_; }
    void applyCaptureFormatToLine(int, bool) override {}
    void postCoreEventText(int, const UniStr&) override {}
    void setLoginItem(bool) override {}

private:
    std::string path_;
    bool carrier_;
    int lines_;
};
