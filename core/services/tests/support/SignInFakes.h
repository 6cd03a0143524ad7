#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "net/http/HttpResponse.h"
#include "services/provisioning/ProvisioningStore.h"
#include "services/provisioning/SSOFlowAccess.h"
#include "settings/CfgParams.h"
#include "settings/UserSettingsParams.h"

// The single-sign-on flow as the provisioning exchange sees it: a scripted
// login type, a held cookie the test sets, and what it was told.
class FakeSSOFlow : public SSOFlowAccess {
public:
    int fetchLoginType(const UniStr& serverName, const UniStr& serverAddress, const UniStr& email,
                       int& loginType, UniStr& error) override {
        std::lock_guard<std::mutex> guard(mutex_);
        asked.push_back(std::string(serverName.c_str()) + " " + serverAddress.c_str() + " " +
                        email.c_str());
        loginType = type;
        error = UniStr();
        return result;
    }
    void junkTheStoredCookieForUser(const UniStr& email) override {
        std::lock_guard<std::mutex> guard(mutex_);
        junked.push_back(email.c_str());
        cookie = SSOCookieDetails();
    }
    SSOCookieDetails getHeldCookie() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return cookie;
    }
    bool getLoginTypeInfo(SSOLoginTypeInfo& info) override {
        info = SSOLoginTypeInfo();
        return false;
    }
    bool isCookieMarkedExpired() override { return marked; }

    void hold(const char* value, const char* email) {
        std::lock_guard<std::mutex> guard(mutex_);
        cookie = SSOCookieDetails{value, "", email, true};
    }

    std::mutex mutex_;
    int type = 1;
    int result = 0;
    bool marked = false;
    SSOCookieDetails cookie;
    std::vector<std::string> asked;
    std::vector<std::string> junked;
};

// The configuration store as the sign-in sees it: values the test sets, and
// every reply applied, list written and load written down.
class RecordingProvisioningStore : public ProvisioningStore {
public:
    CfgParams getCfgParams() const override { return values; }
    UserSettingsParams getUserSettings() const override { return settings; }
    bool getBestLocalAddressFor(const UniStr&, UniStr& address) override {
        address = localAddress;
        return !localAddress.isEmpty();
    }
    UniStr getRedirectServer() const override { return redirect; }
    void setNeedTunnel(bool on) override { needTunnel = on; }
    CfgParams applyAcceptedReply(const HttpResponse& reply, const UniStr& login,
                                 const UniStr& password) override {
        applied.push_back(reply);
        values.SIP_authUsername = login;
        values.SIP_authPassword = password;
        values.tunnelGatewayAddress =
            needTunnel ? reply.getValue("tunnelGatewayAddress") : UniStr();
        if (reply.hasValue("token")) token = reply.getValue("token");
        return values;
    }
    bool setLastUserTCS(const UniStrAbstract& list) override {
        lastUserTCS.push_back(list.c_str());
        return true;
    }
    bool load() override {
        ++loads;
        return true;
    }
    UniStr getProvisionedToken() const override { return token; }
    void setProvisionedToken(const UniStr& value) override { token = value; }

    CfgParams values;
    UserSettingsParams settings;
    UniStr localAddress = "10.0.0.5";
    UniStr redirect;
    UniStr token;
    bool needTunnel = false;
    std::vector<HttpResponse> applied;
    std::vector<std::string> lastUserTCS;
    int loads = 0;
};
