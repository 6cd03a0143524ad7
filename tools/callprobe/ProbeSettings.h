#pragma once

#include <memory>
#include <string>
#include <vector>

#include "services/config/TaveshCfg.h"
#include "services/host/ConfigStoreHost.h"

class UniAppender;
struct CfgField;

namespace callprobe {

// The probe keeps its settings in the core's configuration store: --settings
// names the product INI file, which is loaded and applied through
// TaveshCfg::setCfgParams. The probe stands in for the core object: each
// re-initialisation and core event the store asks for is printed ("settings"
// lines), as are the store's own log lines ("Config file is ...", the
// "GuessLocalAddress()" lines of the local address choice).
class ProbeSettings : public ConfigStoreHost {
public:
    // The account of --register, applied as the SIP registrar settings.
    struct Account {
        std::string user;
        std::string domain;
        int port = 0;
        std::string transport = "udp";
        std::string password;
    };

    explicit ProbeSettings(std::string path);
    ~ProbeSettings() override;

    // Opens the store and loads the file; false (the reason in *why) when the
    // file cannot be read: the store never creates it.
    bool open(std::string* why);
    // Applies the file's values, with the account's registrar, user and
    // password when there is one (the password is saved protected), and saves
    // them: false (the reason in *why) when the save failed. *address: the
    // local address the store chose for the registrar, or "" without one.
    bool apply(const Account* account, std::string* address, std::string* why);
    // Every value loaded that differs from the store's defaults as "name =
    // value", secrets as "***". It only reads: the file stays as it was.
    void print();
    // The rows of the field table whose key the file's section held when it
    // was opened (the bit families, one key per bit, left out): the values
    // the file sets. The apply writes every key back.
    const std::vector<const CfgField*>& rowsInFile() const { return fileRows_; }

    TaveshCfg& store() { return *store_; }

    // ConfigStoreHost: answers and printed requests.
    UniStr getFilePath(int kind) override;
    UniStr getProductName() override { return "Tavesh"; }
    UniStr getCompanyName() override { return "Quenbit"; }
    DeploymentSettings getDeploymentSettings() override { return {}; }
    bool isHighEndVideoEnabled() override { return false; }
    bool initAudioCapture(const CfgParams& values) override;
    bool initAudioPlayback(const CfgParams& values) override;
    bool initNotifications(const CfgParams& values) override;
    bool reinitVideoSubsystem(const CfgParams& values) override;
    bool selectVideoCaptureFormat(int width, int height, int nsPerFrame) override;
    void setEndpointCallRates(int rateDL, int rateUL) override;
    int getNumLines() override { return 0; }
    void applyCaptureFormatToLine(int line, bool fromCamera) override;
    void postCoreEventText(int kind, const UniStr& parameter) override;
    void setLoginItem(bool enabled) override;

private:
    std::string path_;
    UniAppender* appender_ = nullptr;
    std::unique_ptr<TaveshCfg> store_;
    std::vector<const CfgField*> fileRows_;
};

}  // namespace callprobe
