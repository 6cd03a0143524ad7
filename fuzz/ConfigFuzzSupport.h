// What the configuration-store fuzz targets share: a core that answers the
// store's questions and ignores its requests, and a network without a
// resolver (names never resolve, IP literals do; routes go nowhere), so that
// no input reaches the host's DNS.
#pragma once

#include <string>

#include "net/socket/NetUtils.h"
#include "services/config/LocalAddressChooser.h"
#include "services/host/ConfigStoreHost.h"

namespace fuzz_support {

class QuietConfigHost : public ConfigStoreHost {
public:
    QuietConfigHost(std::string path, bool carrier) : path_(std::move(path)), carrier_(carrier) {}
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
    int getNumLines() override { return 1; }
    void applyCaptureFormatToLine(int, bool) override {}
    void postCoreEventText(int, const UniStr&) override {}
    void setLoginItem(bool) override {}

private:
    std::string path_;
    bool carrier_;
};

class OfflineNetwork : public LocalNetwork {
public:
    bool resolve(const UniStr& host, DSocketAddr& address) override {
        if (!NetUtils::isIPv4Address(host)) return false;
        address.setFromIPString(host);
        return address.isIPv4();
    }
    bool routeLocalAddress(const DSocketAddr&, DSocketAddr&) override { return false; }
    UniStrList localIPv4Addresses() override {
        UniStrList list;
        list.add(UniStr("192.0.2.10"));
        return list;
    }
};

}  // namespace fuzz_support
