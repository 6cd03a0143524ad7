// The carrier sign-in over a scripted network and carrier: each server asked
// in turn (a 401 ends it, a 500 moves on), the exact request with the
// password hidden from the log, what an accepted reply sets, the login types
// with the cookie check's reason codes, the token refresh and the held
// cookie.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "services/host/ConnectionSettings.h"
#include "services/host/CoreResult.h"
#include "services/provisioning/CarrierCertificate.h"
#include "services/provisioning/ProvisioningSignIn.h"
#include "support/RecordingConfigHost.h"
#include "support/ScriptedNetwork.h"
#include "support/ScriptedRunner.h"
#include "support/SignInFakes.h"
#include "support/TestCarrierCertificate.h"
#include "testsupport/LogCapture.h"

namespace {

constexpr const char* kLogin = "alice@example.com";
constexpr const char* kPassword = "s3cr3t";
constexpr const char* kPasswordBase64 = "czNjcjN0";
constexpr const char* kServer1 = "192.0.2.1:443/TaveshCarrierServer/provisioning";
constexpr const char* kServer2 = "192.0.2.2:443/TaveshCarrierServer/provisioning";

HttpResponse goodReply(const char* version = "3.1.0") {
    return ScriptedRunner::ok({{"versionTCS", version},
                               {"token", "tok-1"},
                               {"versionLatest", "9.16.0"},
                               {"versionRequired", "9.15.0"},
                               {"defSIP_authPassword", "sip-secret"},
                               {"hashedPassword", "hashed-secret"}});
}

HttpResponse refusal(const char* code, const char* reason) {
    return ScriptedRunner::error({{"errorCode", code},
                                  {"errorReasonCode", reason},
                                  {"registerURL", "https://example.com/register"},
                                  {"onlineHelpURL", "https://example.com/help"}});
}

struct SignIn {
    ScriptedNetwork network;
    ScriptedRunner runner;
    RecordingProvisioningStore store;
    RecordingConfigHost host{"/nonexistent/Tavesh.ini"};
    ConnectionSettings connection;
    CarrierCertificate certificate{testCarrierCertificatePem(), nullptr};
    FakeSSOFlow flow;
    CapturingLogger log;
    DeploymentSettings deployment;
    std::unique_ptr<ProvisioningSignIn> signIn;

    explicit SignIn(const char* serverList = "*tcs-a.example;tcs-b.example", bool carrier = true,
                    bool pellamor = false) {
        network.setAddresses({"10.0.0.5"});
        network.name("tcs-a.example", "192.0.2.1");
        network.name("tcs-b.example", "192.0.2.2");
        deployment.carrierProvisioning = carrier;
        deployment.pellamorService = pellamor;
        deployment.serverList = serverList;
        ProvisioningSignIn::Seams seams;
        seams.network = &network;
        seams.runner = &runner;
        seams.random = [](int) { return 0; };
        signIn = std::make_unique<ProvisioningSignIn>(deployment, store, host, certificate,
                                                      connection, seams, log.logger());
        signIn->setSSOFlow(&flow);
        signIn->setUserLogin(kLogin);
        signIn->setUserPassword(kPassword);
    }
    uint64_t provision(LogInRequest* request = nullptr) {
        return signIn->internal_performTCSProvisioningPhase(request, false, false);
    }
    uint64_t forcedPassword() {
        LogInRequest request;
        request.attemptedLogInType = LogInType::FORCED_PASSWORD;
        return provision(&request);
    }
    ProvisioningValues values() const { return signIn->values(); }
};

TEST(ProvisioningSignIn, EachServerInTurn) {
    struct Case {
        const char* label;
        HttpResponse first;
        bool second;  // the second server answers well
        uint64_t result;
        int asked;
        const char* registered;
        const char* reason;
    };
    const Case cases[] = {
        {"401 ends the exchange", refusal("401", "INVALID_CREDENTIALS"), true,
         CoreResult::ERR_PROV_AUTH_REQUIRED, 1, "", "INVALID_CREDENTIALS"},
        {"429 ends it too", refusal("429", "TOO_MANY"), true, CoreResult::ERR_PROV_AUTH_REQUIRED, 1,
         "", "TOO_MANY"},
        {"500 moves on", refusal("500", "INTERNAL"), true, 0, 2, "192.0.2.2", ""},
        {"no connection moves on", ScriptedRunner::unreachable(), true, 0, 2, "192.0.2.2", ""},
        {"nobody answers", ScriptedRunner::unreachable(), false,
         CoreResult::ERR_PROV_CONNECTING_TO_SERVER_RETRY, 2, "", "HTTP_PROXY_INVALID_ADDRESS"},
    };
    for (const Case& c : cases) {
        SignIn s;
        s.runner.answer(kServer1, c.first);
        if (c.second) s.runner.answer(kServer2, goodReply());
        s.runner.setProxyError(-2);
        EXPECT_EQ(s.forcedPassword(), c.result) << c.label;
        EXPECT_EQ(static_cast<int>(s.runner.sent().size()), c.asked) << c.label;
        EXPECT_STREQ(s.values().registeredServer.c_str(), c.registered) << c.label;
        EXPECT_STREQ(s.values().errorReasonCode.c_str(), c.reason) << c.label;
    }
    SignIn s;
    s.runner.answer(kServer1, refusal("401", "INVALID_CREDENTIALS"));
    s.forcedPassword();
    EXPECT_STREQ(s.values().registerURL.c_str(), "https://example.com/register");
    EXPECT_STREQ(s.values().onlineHelpURL.c_str(), "https://example.com/help");
}

TEST(ProvisioningSignIn, ExactRequestAndNoSecretInTheLog) {
    SignIn s;
    s.log->setLevel(UniLogger::LEVEL_DEBUG);
    s.runner.answer(kServer1, goodReply());
    ASSERT_EQ(s.forcedPassword(), 0u);
    ASSERT_EQ(s.runner.sent().size(), 1u);
    EXPECT_EQ(s.runner.sent()[0].url,
              std::string("https://") + kServer1 +
                  "?needTunnel=0&platform=Linux&version=9.15.375&localIPAddr=10.0.0.5&"
                  "whitelabel=Tavesh&sip_supportPublishPresence=0&sip_supportPublishInstantMsg=0&"
                  "pdsAPIversion_conferencing=2&enableCollectClientStats=1&language=en&userLogin="
                  "alice%40example.com&userPassword=" +
                  kPasswordBase64);
    // The address was found for tcs-a.example: its certificate must say so.
    EXPECT_EQ(s.runner.sent()[0].peerName, "tcs-a.example");
    EXPECT_TRUE(s.runner.sent()[0].certificate);
    EXPECT_EQ(s.runner.sent()[0].timeoutMs, 10000);
    const std::string text = [&] {
        std::string all;
        for (const std::string& line : s.log.lines()) all += line + "\n";
        return all;
    }();
    for (const char* secret :
         {kPassword, kPasswordBase64, "sip-secret", "hashed-secret", "tok-1"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
    }
    EXPECT_NE(text.find("defSIP_authPassword=***"), std::string::npos) << text;
    EXPECT_NE(text.find("TCS server[0]: Provisioning data received."), std::string::npos);
}

TEST(ProvisioningSignIn, AcceptedReplyIsApplied) {
    SignIn s("$user_defined$");
    s.signIn->setUserDefinedServerList("tcs-b.example;tcs-a.example");
    s.store.values.URL_Upgrade = "/updates/check";
    s.runner.answer(kServer2, goodReply());
    ASSERT_EQ(s.forcedPassword(), 0u);
    ASSERT_EQ(s.store.applied.size(), 1u);
    EXPECT_STREQ(s.store.values.SIP_authUsername.c_str(), kLogin);
    EXPECT_STREQ(s.store.values.SIP_authPassword.c_str(), kPassword);
    EXPECT_EQ(s.store.lastUserTCS, std::vector<std::string>{"tcs-b.example;tcs-a.example"});
    EXPECT_EQ(s.store.loads, 1);
    const ProvisioningValues v = s.values();
    EXPECT_STREQ(v.registeredServer.c_str(), "192.0.2.2");
    EXPECT_STREQ(v.registeredServerName.c_str(), "tcs-b.example");
    EXPECT_STREQ(v.serverVersion.c_str(), "3.1.0");
    EXPECT_TRUE(v.pellamorMode);
    EXPECT_TRUE(v.rfc4796Presentation);
    EXPECT_STREQ(v.latestVersion.c_str(), "9.16.0");
    EXPECT_STREQ(v.requiredVersion.c_str(), "9.15.0");
    EXPECT_STREQ(v.updateFileUrl.c_str(), "https://192.0.2.2/updates/check");
    EXPECT_STREQ(v.clientApiUrl.c_str(),
                 "https://192.0.2.2:443/TaveshCarrierServer/useragentapi?token=tok-1");
    EXPECT_STREQ(v.statisticsUrl.c_str(),
                 "https://192.0.2.2:443/TaveshCarrierServer/statisticscollector?token=tok-1");
    EXPECT_STREQ(v.logManagerUrl.c_str(), "https://192.0.2.2/TaveshCarrierServer/logManager");
    EXPECT_EQ(s.host.calls(), std::vector<std::string>{"handOverCfgParams alice@example.com"});

    // The next exchange asks the registered server last.
    s.runner.clear();
    s.forcedPassword();
    ASSERT_EQ(s.runner.sent().size(), 3u);
    EXPECT_EQ(s.runner.sent()[2].url.rfind(std::string("https://") + kServer2, 0), 0u);
    EXPECT_EQ(s.runner.sent()[2].peerName, "tcs-b.example");
}

TEST(ProvisioningSignIn, ReplyGatesAfterAcceptance) {
    // Too old: the exchange fails and nothing is applied.
    SignIn old;
    old.runner.answer(kServer1, goodReply("2.4.9"));
    EXPECT_EQ(old.forcedPassword(), CoreResult::PROV_SERVER_TOO_OLD);
    EXPECT_TRUE(old.store.applied.empty());
    EXPECT_TRUE(old.values().registeredServer.isEmpty());

    // A tunnel asked for and no gateway: a retry, the reply already applied.
    SignIn tunnel;
    tunnel.runner.answer(kServer1, goodReply());
    LogInRequest request;
    request.attemptedLogInType = LogInType::FORCED_PASSWORD;
    EXPECT_EQ(tunnel.signIn->internal_performTCSProvisioningPhase(&request, false, true),
              CoreResult::ERR_PROV_CONNECTING_TO_SERVER_RETRY);
    EXPECT_EQ(tunnel.store.applied.size(), 1u);
    EXPECT_EQ(tunnel.store.loads, 0);
    EXPECT_NE(tunnel.runner.sent()[0].url.find("needTunnel=1"), std::string::npos);
}

TEST(ProvisioningSignIn, LoginTypesAndTheCookieCheck) {
    // Type -1: a password login, reset by a refusal.
    {
        SignIn s;
        s.runner.answer(kServer1, refusal("401", "INVALID_CREDENTIALS"));
        EXPECT_EQ(s.forcedPassword(), CoreResult::ERR_PROV_AUTH_REQUIRED);
        EXPECT_EQ(s.values().storedLogInType, LogInType::NONE);
        EXPECT_FALSE(s.values().goodToGo);
        EXPECT_STREQ(s.values().errorReasonCode.c_str(), "INVALID_CREDENTIALS");
        EXPECT_TRUE(s.flow.junked.empty());
    }
    // Type 0 before anything is settled: wait.
    {
        SignIn s;
        LogInRequest none;
        EXPECT_EQ(s.provision(&none), CoreResult::ERR_WAITING_FOR_PROV_STABILIZATION);
        EXPECT_EQ(s.provision(), CoreResult::ERR_WAITING_FOR_PROV_STABILIZATION);
        EXPECT_TRUE(s.runner.sent().empty());
    }
    // Type 3: settled outside, the password goes, and it stays after a refusal.
    {
        SignIn s;
        s.runner.answer(kServer1, refusal("401", "INVALID_CREDENTIALS"));
        LogInRequest preset;
        preset.attemptedLogInType = LogInType::PRESET;
        EXPECT_EQ(s.provision(&preset), CoreResult::ERR_PROV_AUTH_REQUIRED);
        EXPECT_NE(s.runner.sent()[0].url.find("userPassword="), std::string::npos);
        EXPECT_EQ(s.values().storedLogInType, LogInType::PRESET);
        EXPECT_TRUE(s.values().goodToGo);
        LogInRequest zero;
        EXPECT_EQ(s.provision(&zero), CoreResult::ERR_PROV_AUTH_REQUIRED);
        EXPECT_EQ(s.runner.sent().size(), 2u);
    }
    // Type 1: the cookie goes instead of the password, on the servers of the
    // determination; a refusal forgets it, with the cookie's reason codes.
    struct CookieCase {
        const char* server;
        const char* ours;
    };
    const CookieCase reasons[] = {
        {"USER_COOKIE_MISMATCH", "SSO_EMAIL_AND_COOKIE_DID_NOT_MATCH"},
        {"INVALID_CREDENTIALS", "SSO_COOKIE_EXPIRED"},
        {"ACCOUNT_LOCKED", "ACCOUNT_LOCKED"},
    };
    for (const CookieCase& c : reasons) {
        SignIn s;
        LogInRequest determine;
        determine.determineSupportedLogInTypes = true;
        ASSERT_EQ(s.provision(&determine), CoreResult::GOT_AUTH_TYPE);
        EXPECT_EQ(determine.supportedLogInType, 1);
        EXPECT_EQ(s.flow.asked,
                  std::vector<std::string>{"tcs-a.example 192.0.2.1 " + std::string(kLogin)});
        s.flow.hold("CK", kLogin);
        s.runner.answer(kServer1, refusal("401", c.server));
        LogInRequest sso;
        sso.attemptedLogInType = LogInType::SSO;
        sso.cookieFetched = true;
        sso.cookie = "CK";
        EXPECT_EQ(s.provision(&sso), CoreResult::ERR_PROV_AUTH_REQUIRED) << c.server;
        ASSERT_EQ(s.runner.sent().size(), 1u);
        EXPECT_EQ(s.runner.sent()[0].url.find("userPassword"), std::string::npos);
        EXPECT_STREQ(s.values().errorReasonCode.c_str(), c.ours) << c.server;
        EXPECT_EQ(s.flow.junked, std::vector<std::string>{kLogin});
        EXPECT_EQ(s.values().storedLogInType, LogInType::NONE);
        EXPECT_FALSE(s.values().goodToGo);
    }
    // Type 1 without a fetched cookie, or with another user's.
    {
        SignIn s;
        LogInRequest sso;
        sso.attemptedLogInType = LogInType::SSO;
        EXPECT_EQ(s.provision(&sso), CoreResult::ERR_NEED_TO_DETERMINE_LOGIN_TYPE);
        s.flow.hold("CK", "bob@example.com");
        EXPECT_EQ(s.provision(&sso), CoreResult::ERR_NEED_TO_DETERMINE_LOGIN_TYPE);
        s.flow.hold("CK", kLogin);
        EXPECT_EQ(s.provision(&sso), CoreResult::ERR_WAITING_FOR_PROV_STABILIZATION);
        EXPECT_TRUE(s.runner.sent().empty());
    }
}

TEST(ProvisioningSignIn, DeterminationResults) {
    struct Case {
        int index;
        uint64_t result;
    };
    const Case cases[] = {
        {-4, CoreResult::ERR_PROV_CONNECTING_TO_SERVER_RETRY},
        {-3, CoreResult::ERR_PROV_UNREACHABLE_DNS_RETRY},
        {-2, CoreResult::ERR_PROV_NETWORK_NOT_AVAILABLE_RETRY},
        {-1, CoreResult::ERR_PROV_UNSUPPORTED_SERVER_RETRY},
        {-5, CoreResult::FAILED_TO_GET_SUPPORTED_LOGIN_TYPES},
    };
    for (const Case& c : cases) {
        SignIn s;
        s.flow.type = -1;
        s.flow.result = c.index;
        int supported = 7;
        EXPECT_EQ(s.signIn->internal_determineSupportedLogInTypes(LogInType::NONE, supported, false,
                                                                  false),
                  c.result)
            << c.index;
    }
    SignIn s;
    int supported = 0;
    EXPECT_EQ(
        s.signIn->internal_determineSupportedLogInTypes(LogInType::PRESET, supported, false, false),
        CoreResult::FAILED_TO_GET_SUPPORTED_LOGIN_TYPES);
    EXPECT_TRUE(s.flow.asked.empty());
}

TEST(ProvisioningSignIn, EntryGuards) {
    SignIn standalone("*tcs-a.example", false);
    EXPECT_EQ(standalone.forcedPassword(), CoreResult::ERR_PROV_UNSUPPORTED);
    SignIn anonymous;
    anonymous.signIn->setUserLogin(UniStr());
    EXPECT_EQ(anonymous.forcedPassword(), CoreResult::ERR_PROV_AUTH_REQUIRED);
    EXPECT_STREQ(anonymous.values().errorReasonCode.c_str(), "MISSING_CREDENTIALS");
    SignIn unconfigured("");
    EXPECT_EQ(unconfigured.forcedPassword(), CoreResult::ERR_PROV_SERVER_NOT_CONFIGURED);
    SignIn noNetwork;
    noNetwork.network.setAddresses({});
    EXPECT_EQ(noNetwork.forcedPassword(), CoreResult::ERR_PROV_NETWORK_NOT_AVAILABLE_RETRY);
    // Without a carrier certificate no server is asked: the password goes
    // nowhere.
    SignIn bare;
    CarrierCertificate none(UniStr(), nullptr);
    ProvisioningSignIn::Seams seams;
    seams.network = &bare.network;
    seams.runner = &bare.runner;
    ProvisioningSignIn unpinned(bare.deployment, bare.store, bare.host, none, bare.connection,
                                seams, bare.log.logger());
    unpinned.setUserLogin(kLogin);
    unpinned.setUserPassword(kPassword);
    LogInRequest request;
    request.attemptedLogInType = LogInType::FORCED_PASSWORD;
    EXPECT_EQ(unpinned.internal_performTCSProvisioningPhase(&request, false, false),
              CoreResult::ERR_PROV_CONNECTING_TO_SERVER_RETRY);
    EXPECT_TRUE(bare.runner.sent().empty());
    EXPECT_TRUE(bare.log.has("TCS server[0]: Missing or invalid TCS certificate"));
}

TEST(ProvisioningSignIn, OverridesAndRedirect) {
    SignIn node;
    node.signIn->setUserLogin("alice@example.com_SRVIP_192.0.2.9");
    node.runner.answer("192.0.2.9", goodReply());
    ASSERT_EQ(node.forcedPassword(), 0u);
    ASSERT_EQ(node.runner.sent().size(), 1u);
    EXPECT_NE(node.runner.sent()[0].url.find("userLogin=alice%40example.com&"), std::string::npos);
    EXPECT_EQ(node.runner.sent()[0].peerName, "192.0.2.9");

    SignIn name;
    name.signIn->setUserLogin("alice@example.com_SRV_tcs-b.example");
    name.runner.answer(kServer2, goodReply());
    ASSERT_EQ(name.forcedPassword(), 0u);
    EXPECT_EQ(name.runner.sent().size(), 1u);

    SignIn redirect;
    redirect.store.redirect = "192.0.2.77";
    redirect.runner.answer("192.0.2.77", refusal("500", "BUSY"));
    LogInRequest request;
    request.attemptedLogInType = LogInType::FORCED_PASSWORD;
    redirect.signIn->internal_performTCSProvisioningPhase(&request, true, false);
    ASSERT_EQ(redirect.runner.sent().size(), 3u);
    EXPECT_EQ(redirect.runner.sent()[0].url.rfind("https://192.0.2.77:443/", 0), 0u);
}

TEST(ProvisioningSignIn, TokenRefresh) {
    SignIn s;
    s.runner.answer(kServer1, goodReply());
    ASSERT_EQ(s.forcedPassword(), 0u);
    s.host.clear();
    s.runner.clear();
    s.runner.answer(kServer1, ScriptedRunner::ok({{"token", "tok-2"}}));
    ASSERT_TRUE(s.signIn->refreshProvisioningToken());
    ASSERT_EQ(s.runner.sent().size(), 1u);
    EXPECT_EQ(s.runner.sent()[0].url,
              std::string("https://") + kServer1 +
                  "?platform=Linux&userLogin=alice%40example.com&userPassword=" + kPasswordBase64 +
                  "&whitelabel=Tavesh&enableCollectClientStats=1");
    EXPECT_EQ(s.runner.sent()[0].peerName, "tcs-a.example");
    EXPECT_STREQ(s.store.token.c_str(), "tok-2");
    EXPECT_STREQ(s.values().clientApiUrl.c_str(),
                 "https://192.0.2.1:443/TaveshCarrierServer/useragentapi?token=tok-2");
    EXPECT_EQ(s.host.calls(), std::vector<std::string>{"setEndpointToken tok-2"});

    s.runner.clear();
    s.runner.answer(kServer1, ScriptedRunner::error({{"errorCode", "401"}, {"token", "leak"}}));
    EXPECT_FALSE(s.signIn->refreshProvisioningToken());
    EXPECT_TRUE(s.log.has("Failed to retrieve a valid TCS token. Details: "));
    EXPECT_FALSE(s.log.has("leak"));
    s.runner.clear();
    s.runner.answer(kServer1, ScriptedRunner::ok());
    EXPECT_FALSE(s.signIn->refreshProvisioningToken());
    EXPECT_STREQ(s.store.token.c_str(), "tok-2");

    SignIn pellamor("*tcs-a.example", true, true);
    EXPECT_FALSE(pellamor.signIn->refreshProvisioningToken());
    EXPECT_TRUE(pellamor.runner.sent().empty());
}

TEST(ProvisioningSignIn, HeldCookie) {
    SignIn s;
    UniStr cookie;
    EXPECT_EQ(s.signIn->getLogInCookie(cookie), CoreResult::ERR_SSO_COOKIE_UNAVAILABLE);
    s.flow.hold("CK", kLogin);
    EXPECT_EQ(s.signIn->getLogInCookie(cookie), 0u);
    EXPECT_STREQ(cookie.c_str(), "CK");
    s.flow.marked = true;
    EXPECT_EQ(s.signIn->getLogInCookie(cookie), CoreResult::ERR_SSO_COOKIE_EXPIRED);
}

}  // namespace
