// The provisioning exchange against the fake carrier over real TLS, in a
// network namespace of its own with the servers on port 443: the exact
// query, a 401 that ends the exchange and a 500 that moves on, the reply
// applied and "lastUserTCS" written, only the carrier certificate trusted
// and the name the address was found for checked, the token refresh; and in
// a second suite, the fallback through tinyproxy and squid when the direct
// way is closed, with the proxy's error codes mapped.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "base/text/UniBase64.h"
#include "services/host/CoreResult.h"
#include "support/StoreFixture.h"
#include "testsupport/CarrierNetnsFixture.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/LogCapture.h"

namespace {

constexpr const char* kLogin = "alice@example.com";
constexpr const char* kPassword = "pa55 w0rd";

std::string rule(const std::string& server, const std::string& fields,
                 const std::string& path = "/TaveshCarrierServer/provisioning") {
    return "{\"server\":\"" + server + "\",\"path\":\"" + path + "\",\"fields\":{" + fields + "}}";
}
std::string rules(std::initializer_list<std::string> list) {
    std::string text = "{\"rules\":[";
    bool first = true;
    for (const std::string& r : list) {
        if (!first) text += ",";
        text += r;
        first = false;
    }
    return text + "]}";
}

const std::string kGoodReply =
    "\"res\":\"OK\",\"versionTCS\":\"3.1.0\",\"token\":\"tok-1\",\"defSIP_registrar\":\"sip.tcs."
    "test\",\"defSIP_authPassword\":\"never-logged\"";

class CarrierExchangeNetns : public CarrierNetnsSuite<CarrierExchangeNetns> {
protected:
    static void SetUpTestSuite() {
        env_ = new CarrierNetns;
        rogue_ = new CarrierPki;
        if (!env_->prepare()) return;
        for (const auto& [name, sans] :
             {std::pair<std::string, std::string>{"tcs-a", "DNS:tcs-a.test"},
              {"tcs-b", "DNS:tcs-b.test"},
              {"misnamed", "DNS:other.test"}}) {
            const std::string why = env_->pki.issue(name, sans);
            if (!why.empty()) {
                env_->fail(why);
                return;
            }
        }
        if (!rogue_->make("rogue").empty() || !rogue_->issue("tcs-c", "DNS:tcs-c.test").empty()) {
            env_->fail("no rogue certificate");
            return;
        }
        ready_ = env_->startListeners(
            {{"127.0.0.2", 443, env_->pki.pem("tcs-a"), env_->pki.key("tcs-a")},
             {"127.0.0.3", 443, env_->pki.pem("tcs-b"), env_->pki.key("tcs-b")},
             {"127.0.0.4", 443, rogue_->pem("tcs-c"), rogue_->key("tcs-c")},
             {"127.0.0.5", 443, env_->pki.pem("misnamed"), env_->pki.key("misnamed")}});
    }
    static void TearDownTestSuite() {
        CarrierNetnsSuite::TearDownTestSuite();
        delete rogue_;
        rogue_ = nullptr;
    }

    // A carrier-provisioned store on the scripted names and the real network.
    std::unique_ptr<StoreFixture> store(const char* serverList, const std::string& certificate) {
        DeploymentSettings deployment;
        deployment.carrierProvisioning = true;
        deployment.serverList = serverList;
        deployment.tcsCertificate = certificate.c_str();
        auto fixture = std::make_unique<StoreFixture>("manual.ini", deployment);
        for (const char* n : {"tcs-a.test=127.0.0.2", "tcs-b.test=127.0.0.3",
                              "tcs-c.test=127.0.0.4", "tcs-x.test=127.0.0.5"}) {
            const std::string entry = n;
            fixture->network().name(entry.substr(0, entry.find('=')),
                                    entry.substr(entry.find('=') + 1));
            fixture->network().route(entry.substr(entry.find('=') + 1),
                                     StoreFixture::LOCAL_ADDRESS);
        }
        TaveshCfg& cfg = fixture->openWithSeams(TaveshCfgSeams());
        cfg.setUserLogin(kLogin);
        cfg.setUserPassword(kPassword);
        return fixture;
    }
    static uint64_t forcedPassword(TaveshCfg& cfg) {
        LogInRequest request;
        request.attemptedLogInType = LogInType::FORCED_PASSWORD;
        return cfg.internal_performTCSProvisioningPhase(&request, false, false);
    }

    static CarrierPki* rogue_;
};
CarrierPki* CarrierExchangeNetns::rogue_ = nullptr;

TEST_F(CarrierExchangeNetns, ExactQueryThenEachServerInTurn) {
    auto fixture = store("$user_defined$", env_->caText());
    TaveshCfg& cfg = fixture->store();
    cfg.setUserDefinedServerList("*tcs-a.test;tcs-b.test");
    LogCapture log({"TaveshCfg"}, UniLogger::LEVEL_DEBUG);

    env_->carrier.script(rules({rule("127.0.0.2:443",
                                     "\"res\":\"ERR\",\"errorCode\":\"401\",\"errorReasonCode\":"
                                     "\"INVALID_CREDENTIALS\""),
                                rule("127.0.0.3:443", kGoodReply)}));
    EXPECT_EQ(forcedPassword(cfg), CoreResult::ERR_PROV_AUTH_REQUIRED);
    EXPECT_TRUE(env_->carrier.requestsTo("127.0.0.3:443").empty()) << "a 401 ends the exchange";
    const auto asked = env_->carrier.requestsTo("127.0.0.2:443");
    ASSERT_EQ(asked.size(), 1u) << env_->carrier.log();
    EXPECT_EQ(asked[0].method, "GET");
    EXPECT_EQ(asked[0].path, "/TaveshCarrierServer/provisioning");
    const std::string password64 =
        EncoderBase64().encode(kPassword, static_cast<int>(strlen(kPassword))).c_str();
    EXPECT_EQ(asked[0].query,
              "needTunnel=0&platform=Linux&version=9.15.375&localIPAddr=192.0.2.10&whitelabel="
              "Tavesh&sip_supportPublishPresence=0&sip_supportPublishInstantMsg=0&"
              "pdsAPIversion_conferencing=2&enableCollectClientStats=1&language=en&userLogin="
              "alice%40example.com&userPassword=" +
                  password64);
    EXPECT_EQ(asked[0].param("userPassword"), password64);
    EXPECT_EQ(asked[0].header("Keep-Alive"), "300");
    EXPECT_STREQ(cfg.getProvisioningValues().errorReasonCode.c_str(), "INVALID_CREDENTIALS");

    // A 500 moves on; the second server's reply is applied.
    env_->carrier.forget();
    env_->carrier.script(rules({rule("127.0.0.2:443", "\"res\":\"ERR\",\"errorCode\":\"500\""),
                                rule("127.0.0.3:443", kGoodReply)}));
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(forcedPassword(cfg), 0u) << env_->carrier.log();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - begin)
                          .count();
    printf("[ timing ] provisioning exchange over TLS (a 500, then a reply): %lld ms\n",
           static_cast<long long>(took));
    EXPECT_EQ(env_->carrier.requestsTo("127.0.0.2:443").size(), 1u);
    EXPECT_EQ(env_->carrier.requestsTo("127.0.0.3:443").size(), 1u);
    const ProvisioningValues values = cfg.getProvisioningValues();
    EXPECT_STREQ(values.registeredServer.c_str(), "127.0.0.3");
    EXPECT_STREQ(values.registeredServerName.c_str(), "tcs-b.test");
    EXPECT_STREQ(cfg.getCfgParams().SIP_registrar.c_str(), "sip.tcs.test");
    EXPECT_STREQ(cfg.getCfgParams().SIP_authUsername.c_str(), kLogin);
    EXPECT_EQ(fixture->key("lastUserTCS"), "tcs-a.test;tcs-b.test");
    EXPECT_EQ(log.text().find("never-logged"), std::string::npos);
    EXPECT_EQ(log.text().find(password64), std::string::npos);
}

TEST_F(CarrierExchangeNetns, OnlyTheCarrierCertificateAndTheFoundNameAreTrusted) {
    env_->carrier.script(
        rules({rule("127.0.0.2:443", kGoodReply), rule("127.0.0.3:443", kGoodReply),
               rule("127.0.0.4:443", kGoodReply), rule("127.0.0.5:443", kGoodReply)}));
    struct Case {
        const char* label;
        const char* list;
        std::string certificate;
        uint64_t result;
    };
    const Case cases[] = {
        {"the carrier's CA", "*tcs-a.test", env_->caText(), 0},
        {"another CA's server", "*tcs-c.test", env_->caText(),
         CoreResult::ERR_PROV_CONNECTING_TO_SERVER_RETRY},
        {"the CA's certificate for another name", "*tcs-x.test", env_->caText(),
         CoreResult::ERR_PROV_CONNECTING_TO_SERVER_RETRY},
        {"the server's own certificate pinned", "*tcs-a.test",
         test_files::readFile(env_->pki.pem("tcs-a")), 0},
        {"another server's certificate pinned", "*tcs-b.test",
         test_files::readFile(env_->pki.pem("tcs-a")),
         CoreResult::ERR_PROV_CONNECTING_TO_SERVER_RETRY},
        {"the carrier certificate as base64 DER", "*tcs-a.test",
         [] {
             int rc = -1;
             return openssl_tool::run("x509 -in " + env_->pki.ca() + " -outform DER | base64", &rc);
         }(),
         0},
    };
    for (const Case& c : cases) {
        env_->carrier.forget();
        auto fixture = store(c.list, c.certificate);
        EXPECT_EQ(forcedPassword(fixture->store()), c.result) << c.label;
        int served = 0;
        for (const auto& r : env_->carrier.requests()) served += r.handshakeFailed ? 0 : 1;
        EXPECT_EQ(served, c.result == 0 ? 1 : 0) << c.label << ": the password never left";
    }
}

TEST_F(CarrierExchangeNetns, TokenRefresh) {
    auto fixture = store("*tcs-a.test", env_->caText());
    TaveshCfg& cfg = fixture->store();
    env_->carrier.script(rules({rule("127.0.0.2:443", kGoodReply)}));
    ASSERT_EQ(forcedPassword(cfg), 0u);
    env_->carrier.forget();
    env_->carrier.script(rules({rule("127.0.0.2:443", "\"res\":\"OK\",\"token\":\"tok-2\"")}));
    fixture->host().clear();
    ASSERT_TRUE(cfg.refreshProvisioningToken());
    const auto asked = env_->carrier.requestsTo("127.0.0.2:443");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].param("platform"), "Linux");
    EXPECT_EQ(asked[0].param("userLogin"), kLogin);
    EXPECT_EQ(asked[0].param("whitelabel"), "Tavesh");
    EXPECT_EQ(asked[0].param("enableCollectClientStats"), "1");
    EXPECT_FALSE(asked[0].param("userPassword").empty());
    EXPECT_EQ(fixture->host().calls(), std::vector<std::string>{"setEndpointToken tok-2"});
    EXPECT_NE(cfg.getProvisioningValues().clientApiUrl.indexOf("token=tok-2"), -1);
}

// The proxies run in a namespace of the servers, joined to the client's by a
// veth pair; the carrier listens on that namespace's own loopback, which the
// client cannot reach directly: only the proxy can.
class CarrierProxyNetns : public ::testing::Test {
protected:
    static constexpr const char* kClientSide = "10.77.0.1";
    static constexpr const char* kServerSide = "10.77.0.2";
    static constexpr int kTinyproxyPort = 8888;
    static constexpr int kSquidPort = 3128;

    static void SetUpTestSuite() {
        env_ = new CarrierNetns;
        servers_ = new NetNamespace;
        proxies_ = new ScratchFolder;
        tinyproxy_ = new ChildProcess;
        squid_ = new ChildProcess;
        if (!env_->prepare()) return;
        if (!servers_->create().empty() ||
            !env_->ns.joinTo(*servers_, "vc0", kClientSide, "vs0", kServerSide)) {
            env_->fail("the namespaces cannot be joined");
            return;
        }
        if (!env_->pki.issue("tcs-a", "DNS:tcs-a.test").empty()) {
            env_->fail("no certificate");
            return;
        }
        std::string why = env_->carrier.start(
            {{"127.0.0.9", 443, env_->pki.pem("tcs-a"), env_->pki.key("tcs-a")}}, servers_);
        if (!why.empty()) {
            env_->fail(why);
            return;
        }
        if (findProgram("tinyproxy").empty() || findProgram("squid").empty() ||
            access("/usr/lib/squid/digest_file_auth", X_OK) != 0) {
            env_->fail("tinyproxy or squid is not installed (scripts/install-deps.sh)");
            return;
        }
        proxies_->write("tinyproxy.conf",
                        "Port " + std::to_string(kTinyproxyPort) + "\nListen " + kServerSide +
                            "\nTimeout 30\nMaxClients 16\nAllow 10.77.0.0/24\nConnectPort 443\n"
                            "BasicAuth user1 Secret1\n");
        tinyproxy_->start(
            servers_->command({"tinyproxy", "-d", "-c", *proxies_ / "tinyproxy.conf"}),
            *proxies_ / "tinyproxy.out");
        // squid works as its own unprivileged user: its files must be open to it.
        chmod(proxies_->path().c_str(), 0777);
        const std::string passwords = proxies_->write("digest.pw", "Mufasa:Circle Of Life\n");
        chmod(passwords.c_str(), 0644);
        const std::string dir = proxies_->path();
        proxies_->write("squid.conf",
                        "http_port " + std::string(kServerSide) + ":" + std::to_string(kSquidPort) +
                            "\npid_filename " + dir + "/squid.pid\ncache_log " + dir +
                            "/cache.log\naccess_log none\ncache deny all\ncache_mem 8 MB\n"
                            "coredump_dir " +
                            dir +
                            "\nnetdb_filename none\npinger_enable off\n"
                            "shutdown_lifetime 0 seconds\nauth_param digest program "
                            "/usr/lib/squid/digest_file_auth " +
                            passwords +
                            "\nauth_param digest children 1\nauth_param digest realm carrier\n"
                            "acl authed proxy_auth REQUIRED\nhttp_access allow authed\n"
                            "http_access deny all\n");
        chmod((dir + "/squid.conf").c_str(), 0644);
        squid_->start(servers_->command({"squid", "-N", "-f", dir + "/squid.conf"}),
                      dir + "/squid.out");
        ready_ = true;
    }
    static void TearDownTestSuite() {
        if (squid_ != nullptr) squid_->stop();
        if (tinyproxy_ != nullptr) tinyproxy_->stop();
        if (env_ != nullptr) env_->carrier.stop();
        delete squid_;
        delete tinyproxy_;
        delete proxies_;
        delete servers_;
        delete env_;
        env_ = nullptr;
        servers_ = nullptr;
        proxies_ = nullptr;
        squid_ = nullptr;
        tinyproxy_ = nullptr;
        ready_ = false;
    }
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << env_->problem;
        ASSERT_EQ(env_->ns.enter(), "");
        ASSERT_TRUE(listening(kTinyproxyPort, 10000))
            << test_files::readFile(*proxies_ / "tinyproxy.out");
        ASSERT_TRUE(listening(kSquidPort, 20000)) << test_files::readFile(*proxies_ / "cache.log");
        env_->carrier.forget();
        env_->carrier.script(rules({rule("127.0.0.9:443", kGoodReply)}));
    }
    void TearDown() override {
        if (env_ != nullptr) env_->ns.leave();
    }

    static bool listening(int port, int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET, kServerSide, &to.sin_addr);
            const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
            close(fd);
            if (ok) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The store, its proxy set; the result and the errorReasonCode.
    std::pair<uint64_t, std::string> provisionThrough(const char* host, int port, const char* user,
                                                      const char* password, bool* throughProxy) {
        DeploymentSettings deployment;
        deployment.carrierProvisioning = true;
        deployment.serverList = "*tcs-a.test";
        deployment.tcsCertificate = env_->caText().c_str();
        StoreFixture fixture("manual.ini", deployment);
        fixture.network().name("tcs-a.test", "127.0.0.9");
        TaveshCfg& cfg = fixture.openWithSeams(TaveshCfgSeams());
        cfg.setUserLogin(kLogin);
        cfg.setUserPassword(kPassword);
        HttpTunnel proxy;
        proxy.setProxy(true, host, port, user, password);
        cfg.getConnectionSettings().setProxy(proxy);
        LogInRequest request;
        request.attemptedLogInType = LogInType::FORCED_PASSWORD;
        const uint64_t result = cfg.internal_performTCSProvisioningPhase(&request, false, false);
        if (throughProxy != nullptr) *throughProxy = cfg.getConnectionSettings().isThroughProxy();
        return {result, cfg.getProvisioningValues().errorReasonCode.c_str()};
    }

    static CarrierNetns* env_;
    static NetNamespace* servers_;
    static ScratchFolder* proxies_;
    static ChildProcess* tinyproxy_;
    static ChildProcess* squid_;
    static bool ready_;
};
CarrierNetns* CarrierProxyNetns::env_ = nullptr;
NetNamespace* CarrierProxyNetns::servers_ = nullptr;
ScratchFolder* CarrierProxyNetns::proxies_ = nullptr;
ChildProcess* CarrierProxyNetns::tinyproxy_ = nullptr;
ChildProcess* CarrierProxyNetns::squid_ = nullptr;
bool CarrierProxyNetns::ready_ = false;

TEST_F(CarrierProxyNetns, FallbackThroughTheProxies) {
    bool throughProxy = false;
    auto tiny = provisionThrough(kServerSide, kTinyproxyPort, "user1", "Secret1", &throughProxy);
    EXPECT_EQ(tiny.first, 0u) << env_->carrier.log();
    EXPECT_TRUE(throughProxy);
    throughProxy = false;
    auto squid =
        provisionThrough(kServerSide, kSquidPort, "Mufasa", "Circle Of Life", &throughProxy);
    EXPECT_EQ(squid.first, 0u);
    EXPECT_TRUE(throughProxy);
    EXPECT_EQ(env_->carrier.requestsTo("127.0.0.9:443").size(), 2u);
}

TEST_F(CarrierProxyNetns, ProxyErrorsBecomeReasonCodes) {
    struct Case {
        const char* label;
        const char* host;
        int port;
        const char* user;
        const char* password;
        const char* reason;
    };
    const Case cases[] = {
        {"no proxy address", "", kSquidPort, "Mufasa", "Circle Of Life",
         "HTTP_PROXY_MISSING_ADDRESS"},
        {"nothing at the proxy address", kServerSide, 1, "Mufasa", "Circle Of Life",
         "HTTP_PROXY_INVALID_ADDRESS"},
        {"no credentials for squid", kServerSide, kSquidPort, "", "",
         "HTTP_PROXY_MISSING_CREDENTIALS"},
        {"wrong credentials for squid", kServerSide, kSquidPort, "Mufasa", "Circle Of Death",
         "HTTP_PROXY_INVALID_CREDENTIALS"},
    };
    for (const Case& c : cases) {
        const auto outcome = provisionThrough(c.host, c.port, c.user, c.password, nullptr);
        EXPECT_EQ(outcome.first, CoreResult::ERR_PROV_CONNECTING_TO_SERVER_RETRY) << c.label;
        EXPECT_EQ(outcome.second, c.reason) << c.label;
    }
    EXPECT_TRUE(env_->carrier.requestsTo("127.0.0.9:443").empty());
}

}  // namespace
