// The manager and the layer against prosody in a private network: login and
// logout over direct TCP with TLS required and with TLS taken when offered,
// BOSH over http and https, BOSH through tinyproxy (Basic) and squid
// (Digest), an authentication failure reported and retried, the server
// killed and back; a server without TLS (SCRAM works, PLAIN-only refused)
// and one whose certificate names another domain (refused); a file of
// trusted roots read again when it changes.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "chat/manager/XmppManagerImpl.h"
#include "chat/xmpp/Client.h"
#include "support/XmppLiveSupport.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TestFiles.h"

namespace {

using xmpp_live::availabilityOf;
using Items = std::vector<std::string>;

constexpr int kLoginTimeoutMs = 30000;
// The client's warning for a session without TLS.
constexpr const char* kInClear = "is not encrypted: chat travels in clear";
constexpr const char* kUser = "1001";
constexpr const char* kPassword = "Secret-1001";

ProsodyServer::Settings serverSettings() {
    ProsodyServer::Settings settings;
    settings.users = {{kUser, kPassword}, {"1002", "Secret-1002"}};
    return settings;
}

XmppManagerCfg accountCfg() {
    XmppManagerCfg cfg;
    cfg.jid = (std::string(kUser) + "@localhost").c_str();
    cfg.password = kPassword;
    // The host dialled is an address; the certificate is checked against the
    // JID's domain.
    cfg.srvAddr = "127.0.0.1";
    cfg.istant = true;
    cfg.softwareName = "Korvanta";
    cfg.softwareVersion = "9.15.375";
    cfg.softwareOS = "Linux";
    return cfg;
}

class XmppProsodyTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        live_ = new xmpp_live::LiveServer;
        live_->problem = live_->start(serverSettings(), "localhost");
    }
    static void TearDownTestSuite() {
        delete live_;
        live_ = nullptr;
    }
    void SetUp() override {
        if (!live_->problem.empty()) GTEST_SKIP() << live_->problem;
        XmppManagerImpl::Options options;
        options.trustedCAFile = live_->pki.path("ca.pem");
        manager_ = std::make_unique<XmppManagerImpl>(options);
    }
    void TearDown() override {
        if (manager_) manager_->stop();
    }

    // Logs in and waits for the availability report; the contacts are
    // fetched at once.
    bool loginActive(const XmppManagerCfg& cfg) {
        manager_->login(&core_, cfg);
        manager_->setContactDownloadCompleted();
        return test_wait::waitFor([&] { return manager_->isActive(); }, kLoginTimeoutMs);
    }
    bool encrypted() {
        std::atomic<int> answer{-1};
        manager_->eventLoop().post([&] { answer = manager_->isConnectionEncrypted() ? 1 : 0; });
        test_wait::waitFor([&] { return answer.load() >= 0; });
        return answer == 1;
    }
    void logoutIdle() {
        manager_->logout();
        EXPECT_TRUE(test_wait::waitFor([&] { return manager_->getState() == XmppState_Idle; },
                                       kLoginTimeoutMs));
    }

    static xmpp_live::LiveServer* live_;
    FakeReportTarget core_;
    std::unique_ptr<XmppManagerImpl> manager_;
};
xmpp_live::LiveServer* XmppProsodyTls::live_ = nullptr;

TEST_F(XmppProsodyTls, DirectWithTlsRequired) {
    XmppManagerCfg cfg = accountCfg();
    cfg.TLS = true;
    ASSERT_TRUE(loginActive(cfg)) << live_->server->log();
    EXPECT_TRUE(encrypted());
    EXPECT_EQ(availabilityOf(core_), (std::vector<Items>{{"true"}}));
    const auto init = core_.reportsOf(XmppReportTarget::XMPP_CONVERSATIONS);
    ASSERT_FALSE(init.empty());
    EXPECT_EQ(FakeReportTarget::itemsOf(*init[0].payload), (Items{"init"}));
    logoutIdle();
    // The logout's report reaches nobody: the target went first.
    EXPECT_EQ(availabilityOf(core_).size(), 1u);
}

// TLS not required: the offered TLS is taken all the same.
TEST_F(XmppProsodyTls, DirectTakesOfferedTls) {
    LogCapture log("XmppClient", UniLogger::LEVEL_WARN);
    ASSERT_TRUE(loginActive(accountCfg())) << live_->server->log();
    EXPECT_TRUE(encrypted());
    logoutIdle();
    EXPECT_EQ(log.count(kInClear), 0) << log.text();
}

TEST_F(XmppProsodyTls, BoshOverHttpAndHttps) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        LogCapture log("XmppClient", UniLogger::LEVEL_WARN);
        XmppManagerCfg cfg = accountCfg();
        cfg.Tun = true;
        cfg.TLS = tls;
        cfg.srvAddr = "localhost";
        ASSERT_TRUE(loginActive(cfg)) << live_->server->log();
        EXPECT_EQ(encrypted(), tls);
        logoutIdle();
        // Plain BOSH is warned about once; over https it is encrypted.
        EXPECT_EQ(log.count(kInClear, UniLogger::LEVEL_WARN), tls ? 0 : 1) << log.text();
    }
}

// BOSH through real proxies that challenge: tinyproxy with Basic, squid
// with Digest; the manager's filter answers through core/net.
TEST_F(XmppProsodyTls, BoshThroughChallengingProxies) {
    ScratchFolder folder;
    chmod(folder.path().c_str(), 0777);
    ChildProcess tinyproxy;
    ChildProcess squid;
    const int tinyproxyPort = 8888;
    const int squidPort = 3128;
    bool haveTinyproxy = !findProgram("tinyproxy").empty();
    if (haveTinyproxy) {
        folder.write(
            "tinyproxy.conf",
            "Port " + std::to_string(tinyproxyPort) + "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" +
                folder / "tinyproxy.log" +
                "\"\nLogLevel Info\nMaxClients 16\nAllow 127.0.0.1\nBasicAuth user1 Secret1\n");
        haveTinyproxy = tinyproxy.start({"tinyproxy", "-d", "-c", folder / "tinyproxy.conf"},
                                        folder / "tinyproxy.out");
    }
    const char* digestHelper = "/usr/lib/squid/digest_file_auth";
    bool haveSquid = !findProgram("squid").empty() && access(digestHelper, X_OK) == 0;
    if (haveSquid) {
        const std::string passwords = folder.write("digest.pw", "Mufasa:Circle Of Life\n");
        chmod(passwords.c_str(), 0644);
        const std::string dir = folder.path();
        folder.write("squid.conf",
                     "http_port 127.0.0.1:" + std::to_string(squidPort) + "\npid_filename " + dir +
                         "/squid.pid\ncache_log " + dir +
                         "/cache.log\naccess_log none\ncache deny all\ncache_mem 8 MB\n"
                         "coredump_dir " +
                         dir +
                         "\nnetdb_filename none\npinger_enable off\n"
                         "shutdown_lifetime 0 seconds\nauth_param digest program " +
                         digestHelper + " " + passwords +
                         "\nauth_param digest children 1\nauth_param digest realm xmpp-test\n"
                         "acl authed proxy_auth REQUIRED\nhttp_access allow authed\n"
                         "http_access deny all\n");
        chmod((folder / "squid.conf").c_str(), 0644);
        haveSquid = squid.start({"squid", "-N", "-f", dir + "/squid.conf"}, dir + "/squid.out");
    }
    if (!haveTinyproxy || !haveSquid)
        GTEST_SKIP() << "tinyproxy or squid missing (scripts/install-deps.sh)";
    ASSERT_TRUE(loopback_test::waitListening(tinyproxyPort, 10000));
    ASSERT_TRUE(loopback_test::waitListening(squidPort, 20000))
        << test_files::readFile(folder / "cache.log");

    struct Case {
        int port;
        const char* user;
        const char* password;
        bool tls;
    };
    for (const Case& c : {Case{tinyproxyPort, "user1", "Secret1", false},
                          Case{squidPort, "Mufasa", "Circle Of Life", true}}) {
        SCOPED_TRACE(c.port);
        XmppManagerCfg cfg = accountCfg();
        cfg.Tun = true;
        cfg.TLS = c.tls;
        cfg.srvAddr = "localhost";
        cfg.HttpEn = true;
        cfg.httpAddr = "127.0.0.1";
        cfg.httpPort = c.port;
        cfg.proxyUser = c.user;
        cfg.proxyPassword = c.password;
        ASSERT_TRUE(loginActive(cfg)) << live_->server->log();
        logoutIdle();
    }
    // The tunnels went through the proxies, past their challenges.
    EXPECT_NE(test_files::readFile(folder / "tinyproxy.log").find("localhost:80"),
              std::string::npos)
        << test_files::readFile(folder / "tinyproxy.log");
}

TEST_F(XmppProsodyTls, AuthenticationFailureReportedAndRetried) {
    XmppManagerCfg cfg = accountCfg();
    cfg.password = "wrong";
    manager_->login(&core_, cfg);
    ASSERT_TRUE(
        test_wait::waitFor([&] { return !availabilityOf(core_).empty(); }, kLoginTimeoutMs));
    EXPECT_EQ(availabilityOf(core_)[0], (Items{"false", "AUTHENTICATION_FAILURE"}));
    // The retry is set after the report, on the manager thread.
    EXPECT_TRUE(test_wait::waitFor([&] { return manager_->lastRetryDelay() != 0; }));
    const int delay = manager_->lastRetryDelay();
    EXPECT_GE(delay, 2000);
    EXPECT_LE(delay, 4000);
    // The retry fails the same way.
    ASSERT_TRUE(test_wait::waitFor([&] { return availabilityOf(core_).size() >= 2; }, 15000));
    EXPECT_EQ(availabilityOf(core_)[1], (Items{"false", "AUTHENTICATION_FAILURE"}));
    EXPECT_FALSE(manager_->isActive());
    logoutIdle();
}

TEST_F(XmppProsodyTls, ServerKilledWhileActiveAndBack) {
    ASSERT_TRUE(loginActive(accountCfg())) << live_->server->log();
    live_->server->kill();
    ASSERT_TRUE(
        test_wait::waitFor([&] { return availabilityOf(core_).size() >= 2; }, kLoginTimeoutMs));
    EXPECT_EQ(availabilityOf(core_)[1], (Items{"false"}));
    // Both clean-ups ran (the login phase forgotten) and a retry is pending
    // within its doubled bound; they follow the report on the manager thread.
    EXPECT_TRUE(test_wait::waitFor([&] {
        return manager_->getState() != XmppState_Active && !manager_->isLoginRequestsDone() &&
               manager_->getRetryTimeout() == 4000;
    }));
    ASSERT_TRUE(live_->server->restart());
    ASSERT_TRUE(test_wait::waitFor([&] { return manager_->isActive(); }, 60000))
        << live_->server->log();
    EXPECT_EQ(availabilityOf(core_).back(), (Items{"true"}));
    logoutIdle();
}

// The layer's client alone against servers that offer no TLS or a
// certificate for another domain.
class XmppProsodyClient : public ::testing::Test {
protected:
    struct Outcome {
        bool connected = false;
        bool encrypted = false;
        std::optional<xmpp::ClientError> error;
        bool ended = false;
    };

    void SetUp() override {
        reason_ = live_.network.enter();
        if (!reason_.empty()) GTEST_SKIP() << reason_;
        if (!ProsodyServer::available()) GTEST_SKIP() << "prosody is not installed";
        ASSERT_TRUE(live_.pki.make());
    }

    bool startServer(ProsodyServer::Settings settings, const char* certificate) {
        live_.server.reset();
        if (certificate != nullptr) {
            settings.certificateFile = live_.pki.path(std::string(certificate) + ".pem");
            settings.keyFile = live_.pki.path(std::string(certificate) + ".key");
        }
        live_.server = std::make_unique<ProsodyServer>(settings);
        return live_.server->start();
    }

    // One connection attempt; waits for connected or disconnected. The
    // suite's CA is trusted unless another file of roots is given.
    Outcome attempt(xmpp::ClientOptions::UseTLS useTLS, bool allowPlain = false,
                    const std::string& rootsFile = "") {
        auto outcome = std::make_shared<Outcome>();
        std::unique_ptr<xmpp::Client> client;
        xmpp_live::LoopThread loop;
        loop.onCleanup([&] { client.reset(); });
        loop.run([&] {
            std::string password = kPassword;
            client = std::make_unique<xmpp::Client>(xmpp::JID(std::string(kUser) + "@localhost"),
                                                    password, loop.loop());
            client->onConnected = [&, outcome] {
                outcome->connected = true;
                outcome->encrypted = client->isTLSActive();
                outcome->ended = true;
            };
            client->onDisconnected = [outcome](std::optional<xmpp::ClientError> error) {
                outcome->error = error;
                outcome->ended = true;
            };
            xmpp::ClientOptions options;
            options.useTLS = useTLS;
            options.allowPLAINWithoutTLS = allowPlain;
            options.manualHostname = "127.0.0.1";
            options.trustedCAFile = rootsFile.empty() ? live_.pki.path("ca.pem") : rootsFile;
            client->connect(options);
        });
        test_wait::waitFor(
            [&] {
                bool ended = false;
                loop.run([&] { ended = outcome->ended; });
                return ended;
            },
            kLoginTimeoutMs);
        Outcome result;
        loop.run([&] { result = *outcome; });
        return result;
    }

    xmpp_live::LiveServer live_;
    std::string reason_;
};

TEST_F(XmppProsodyClient, ServerWithoutTlsScramWorksPlainRefused) {
    ASSERT_TRUE(startServer(serverSettings(), nullptr));
    // One warning per session in clear; none for attempts that end unconnected.
    LogCapture log("XmppClient", UniLogger::LEVEL_WARN);
    const Outcome clear = attempt(xmpp::ClientOptions::UseTLSWhenAvailable);
    EXPECT_TRUE(clear.connected) << live_.server->log();
    EXPECT_FALSE(clear.encrypted);
    EXPECT_NE(live_.server->log().find("SCRAM-SHA-1"), std::string::npos);
    EXPECT_EQ(log.count(kInClear, UniLogger::LEVEL_WARN), 1) << log.text();
    EXPECT_EQ(log.count("1001@localhost"), 1) << log.text();

    const Outcome required = attempt(xmpp::ClientOptions::RequireTLS);
    EXPECT_FALSE(required.connected);
    ASSERT_TRUE(required.error);
    EXPECT_EQ(required.error->type, xmpp::ClientError::TLSNotOfferedError);

    ProsodyServer::Settings plain = serverSettings();
    plain.plainOnly = true;
    ASSERT_TRUE(startServer(plain, nullptr));
    const Outcome refused = attempt(xmpp::ClientOptions::UseTLSWhenAvailable);
    EXPECT_FALSE(refused.connected) << "PLAIN was used without TLS";
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->type, xmpp::ClientError::NoSupportedAuthMechanismsError)
        << xmpp::ClientError::name(refused.error->type);
    // The server does take PLAIN: only our refusal kept the password back.
    EXPECT_TRUE(attempt(xmpp::ClientOptions::UseTLSWhenAvailable, true).connected)
        << live_.server->log();
    EXPECT_EQ(log.count(kInClear, UniLogger::LEVEL_WARN), 2) << log.text();
}

TEST_F(XmppProsodyClient, CertificateForAnotherDomainRefused) {
    ASSERT_TRUE(startServer(serverSettings(), "other"));
    for (auto useTLS :
         {xmpp::ClientOptions::RequireTLS, xmpp::ClientOptions::UseTLSWhenAvailable}) {
        const Outcome outcome = attempt(useTLS);
        EXPECT_FALSE(outcome.connected);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->type, xmpp::ClientError::ServerVerificationFailedError)
            << xmpp::ClientError::name(outcome.error->type);
    }
}

// A file of roots is read again when it changes, written in place or
// replaced: the CA trusted a moment ago is no anchor once the file holds
// only another certificate, and is one again once it is back.
TEST_F(XmppProsodyClient, RootsFileReadAgainWhenItChanges) {
    ASSERT_TRUE(startServer(serverSettings(), "localhost"));
    const std::string ca = test_files::readFile(live_.pki.path("ca.pem"));
    const std::string notAnchor = test_files::readFile(live_.pki.path("other.pem"));
    ASSERT_FALSE(ca.empty());
    ASSERT_FALSE(notAnchor.empty());
    ScratchFolder folder;
    const std::string roots = folder / "roots.pem";
    struct Way {
        const char* name;
        bool (*write)(const std::string&, const std::string&);
    };
    for (const Way& way :
         {Way{"in place", test_files::writeFile}, Way{"replaced", test_files::replaceFile}}) {
        SCOPED_TRACE(way.name);
        ASSERT_TRUE(way.write(roots, ca));
        EXPECT_TRUE(attempt(xmpp::ClientOptions::RequireTLS, false, roots).connected)
            << live_.server->log();
        ASSERT_TRUE(way.write(roots, notAnchor));
        const Outcome refused = attempt(xmpp::ClientOptions::RequireTLS, false, roots);
        EXPECT_FALSE(refused.connected) << "the roots read before were used";
        ASSERT_TRUE(refused.error);
        EXPECT_EQ(refused.error->type, xmpp::ClientError::ServerVerificationFailedError)
            << xmpp::ClientError::name(refused.error->type);
        ASSERT_TRUE(way.write(roots, ca));
        EXPECT_TRUE(attempt(xmpp::ClientOptions::RequireTLS, false, roots).connected);
    }
}

}  // namespace
