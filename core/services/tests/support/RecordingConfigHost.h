#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "services/host/ConfigStoreHost.h"
#include "settings/CfgParams.h"

// A core that records what the configuration store asks of it, in order, as
// short texts: "initAudioCapture", "reinitVideoSubsystem cam=Front",
// "selectVideoCaptureFormat 352x288@33333333", "setEndpointCallRates
// 512000/256000", "applyCaptureFormatToLine 0 camera", "event
// init_endpoint_sip", "setLoginItem on".
class RecordingConfigHost : public ConfigStoreHost {
public:
    RecordingConfigHost(std::string configPath, DeploymentSettings deployment = {})
        : configPath_(std::move(configPath)), deployment_(std::move(deployment)) {}

    // The configuration file, and "sso.db" in an "sso" folder beside it.
    UniStr getFilePath(int kind) override {
        if (kind == FILE_KIND_CONFIG) return UniStr(configPath_.c_str());
        if (kind == FILE_KIND_SSO_DB) {
            return UniStr(configPath_.substr(0, configPath_.rfind('/')).c_str()) + "/sso/sso.db";
        }
        return UniStr();
    }
    UniStr getProductName() override { return "Tavesh"; }
    UniStr getCompanyName() override { return company; }
    DeploymentSettings getDeploymentSettings() override { return deployment_; }
    bool isHighEndVideoEnabled() override { return highEndVideo; }

    bool initAudioCapture(const CfgParams&) override { return note("initAudioCapture"); }
    bool initAudioPlayback(const CfgParams&) override { return note("initAudioPlayback"); }
    bool initNotifications(const CfgParams&) override { return note("initNotifications"); }
    bool reinitVideoSubsystem(const CfgParams& values) override {
        note("reinitVideoSubsystem cam=" + std::string(values.cameraDevice.c_str()));
        return videoOpens;
    }
    bool selectVideoCaptureFormat(int width, int height, int nsPerFrame) override {
        return note("selectVideoCaptureFormat " + std::to_string(width) + "x" +
                    std::to_string(height) + "@" + std::to_string(nsPerFrame));
    }
    void setEndpointCallRates(int rateDL, int rateUL) override {
        note("setEndpointCallRates " + std::to_string(rateDL) + "/" + std::to_string(rateUL));
    }
    int getNumLines() override { return lines; }
    void applyCaptureFormatToLine(int line, bool fromCamera) override {
        note("applyCaptureFormatToLine " + std::to_string(line) +
             (fromCamera ? " camera" : " unset"));
    }
    void postCoreEventText(int kind, const UniStr&) override {
        note(std::string("event ") + coreEventName(kind));
    }
    void setLoginItem(bool enabled) override {
        note(std::string("setLoginItem ") + (enabled ? "on" : "off"));
    }
    void setEndpointToken(const UniStr& token) override {
        note("setEndpointToken " + std::string(token.c_str()));
    }
    void handOverCfgParams(const CfgParams& values) override {
        note("handOverCfgParams " + std::string(values.SIP_authUsername.c_str()));
    }
    // The application's side of update downloads, when a test gives one.
    UpdateHost* getUpdateHost() override { return updateHost; }
    UpdateHost* updateHost = nullptr;

    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }
    // The recorded calls that begin with "event ".
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const std::string& call : calls()) {
            if (call.rfind("event ", 0) == 0) out.push_back(call.substr(6));
        }
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.clear();
    }

    UniStr company = "Quenbit";
    bool highEndVideo = false;
    bool videoOpens = true;
    int lines = 2;

private:
    bool note(const std::string& call) {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(call);
        return true;
    }

    std::string configPath_;
    DeploymentSettings deployment_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};
