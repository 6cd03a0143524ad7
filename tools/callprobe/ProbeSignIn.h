#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "services/config/TaveshCfg.h"
#include "services/host/ConfigStoreHost.h"
#include "services/host/SSOFlowChannel.h"

class UniAppender;

namespace callprobe {

// The probe as a carrier-provisioned core: --provision signs in at the
// carrier servers with the login and password and prints what the carrier
// gave (the result mask by name, the server's version, the SIP account
// without its password, the server that answered); --sso signs in through
// the system browser and the login service first. The probe stands in for
// the core object and for the JSON channel the single-sign-on flow reports
// to ("signin" lines).
//
// The store keeps its file in a folder of its own: the folder of --settings'
// file, or a private temporary one removed at the end.
class ProbeSignIn : public ConfigStoreHost, public SSOFlowChannel {
public:
    // What the carrier gave for the SIP account.
    struct SipAccount {
        std::string user;
        std::string domain;
        std::string registrar;
        int port = 0;
        bool tls = false;
        std::string password;
    };

    // servers: the carrier-server list; certificateFile: the carrier's
    // certificate (PEM); settingsFile: the INI file to keep, "" for a
    // temporary one.
    ProbeSignIn(std::string servers, std::string certificateFile, std::string settingsFile);
    ~ProbeSignIn() override;

    // Makes the store; false (the reason in *why) without a certificate or a
    // file.
    bool open(std::string* why);
    // Password sign-in: the result mask, its lines printed.
    uint64_t provision(const std::string& login, const std::string& password);
    // Single sign-on: determines the login types, sends the system browser
    // to the login page, waits for the cookie (at most waitMs) and provisions
    // with it. The result mask (CORE_RESULT_ERR_SSO_COOKIE_UNAVAILABLE when
    // no cookie came), its lines printed.
    uint64_t signInWithBrowser(const std::string& login, int waitMs);
    // The account of the last sign-in; false when none was received.
    bool account(SipAccount& out) const;
    // The store signed in with (its collector, its proxy); null before open.
    TaveshCfg* store() { return store_.get(); }

    // ConfigStoreHost
    UniStr getFilePath(int kind) override;
    UniStr getProductName() override { return "Tavesh"; }
    UniStr getCompanyName() override { return "Quenbit"; }
    DeploymentSettings getDeploymentSettings() override;
    bool isHighEndVideoEnabled() override { return false; }
    bool initAudioCapture(const CfgParams&) override { return true; }
    bool initAudioPlayback(const CfgParams&) override { return true; }
    bool initNotifications(const CfgParams&) override { return true; }
    bool reinitVideoSubsystem(const CfgParams&) override { return true; }
    bool selectVideoCaptureFormat(int, int, int) override { return true; }
    void setEndpointCallRates(int, int) override {}
    int getNumLines() override { return 0; }
    void applyCaptureFormatToLine(int, bool) override {}
    void postCoreEventText(int, const UniStr&) override {}
    void setLoginItem(bool) override {}

    // SSOFlowChannel
    void requestTCSCredentials(const UniStr& email, const UniStr& notification,
                               const UniStr& errorReasonCode) override;
    void needToInteractWithLogInServer(const UniStr& email, const UniStr& logInServerUrl,
                                       uint32_t txnId) override;
    void resumeStartupFlow(const LogInRequest& request) override;

private:
    void report(uint64_t result);

    std::string servers_;
    std::string certificateFile_;
    std::string settingsFile_;
    std::string folder_;
    bool temporary_ = false;
    std::string certificate_;
    UniAppender* appender_ = nullptr;
    std::unique_ptr<TaveshCfg> store_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool answered_ = false;
    bool cookieFetched_ = false;
    LogInRequest resumed_;
    std::string refusal_;
};

}  // namespace callprobe
