// The sign-in state over the real core in this process in carrier mode: the
// fake carrier in a network namespace of the suite's own (skipped without
// one, that is without root) provisions the account, whose registrar is a
// loopback kamailio in the same namespace. The carrier's request for the
// credentials readies the core; each refusal gives its zunAuthStatus with the
// forced sign-out and a fresh core; the right password signs in (alice
// registered over TCP in kamailio's location table); the log-in types the carrier reports for the
// e-mail set zunLoginType.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <memory>
#include <string>

#include "api/json/TaveshCoreJSON.h"
#include "devices/files/FileMediaDevices.h"
#include "platform/foundation/KeyPathObserver.h"
#include "support/StateFixture.h"
#include "testbed/FreePorts.h"
#include "testsupport/CarrierNetnsFixture.h"
#include "testsupport/KamailioServer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/OpensslTool.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/bridge/hosting/CoreHosting.h"
#include "ui/state/FacadeSignInRole.h"

namespace {

constexpr const char* LOGIN = "alice@example.com";
constexpr const char* PASSWORD = "pa55-w0rd-9";
constexpr const char* SIP_PASSWORD = "sip-secret-7";

// A certificate's DER bytes as base64: the PEM's body on one line.
std::string certificateBody(const std::string& pem) {
    std::string body;
    size_t start = 0;
    while (start < pem.size()) {
        size_t end = pem.find('\n', start);
        if (end == std::string::npos) end = pem.size();
        const std::string line = pem.substr(start, end - start);
        if (!line.empty() && line[0] != '-') body += line;
        start = end + 1;
    }
    return body;
}

bool writeText(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

bool waitFor(const std::function<bool()>& done, int ms = 30000) {
    return state_test::runEventsUntil(done, ms);
}

// The carrier's answers: the e-mail check with the log-in type, and the
// provisioning's fields.
std::string carrierRules(const std::string& loginType, const std::string& provisioning) {
    return "{\"rules\":[{\"server\":\"127.0.0.2:443\",\"api\":\"emailCheck\",\"fields\":{\"res\":"
           "\"OK\",\"loginSupportType\":\"" +
           loginType +
           "\",\"loginServiceURL\":\"https://127.0.0.1/sso/?app=7\"}},{\"server\":\"127.0.0.2:"
           "443\",\"path\":\"/TaveshCarrierServer/provisioning\",\"fields\":{" +
           provisioning + "}}]}";
}

std::string refusal(const std::string& reason) {
    return "\"res\":\"ERR\",\"errorCode\":\"401\",\"errorReasonCode\":\"" + reason + "\"";
}

// alice's SIP account at the kamailio on port, over TCP.
std::string account(int port) {
    const std::string text = std::to_string(port);
    return "\"res\":\"OK\",\"versionTCS\":\"3.1.0\",\"token\":\"tok-1\",\"defSIP_alias\":\"alice@"
           "127.0.0.1\",\"defSIP_authUsername\":\"alice\",\"defSIP_authPassword\":\"" +
           std::string(SIP_PASSWORD) +
           "\",\"defSIP_useRegistrar\":\"1\",\"defSIP_registrar\":\"127.0.0.1\","
           "\"defSIP_customportRegistrar\":\"" +
           text + "\",\"defSIP_useUDP\":\"0\",\"defSIP_useTCP\":\"1\",\"defSIP_useTLS\":\"0\"";
}

class StateCarrierLiveNetns : public CarrierNetnsSuite<StateCarrierLiveNetns> {
protected:
    static void TearDownTestSuite() {
        // The process's other cores start without this configuration.
        QFile::remove(bridge::TaveshSDK::configurationFile());
        CarrierNetnsSuite::TearDownTestSuite();
    }
    static void SetUpTestSuite() {
        if (geteuid() != 0) return;
        env_ = new CarrierNetns;
        ready_ = env_->prepare() &&
                 env_->linkLocalAddress("vs0", "10.59.0.1", "vs1", "10.59.0.2") &&
                 env_->startNode("IP:127.0.0.2", true);
    }
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
        CarrierNetnsSuite::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The deployment that names the carrier and trusts its CA, the white
        // label, and the configuration naming the file devices; gone after
        // the test, so that the process's other cores start without them.
        resources_ = state_.folder.filePath("resources");
        const char* previous = getenv("UNI_RESOURCE_DIR");
        hadResources_ = previous != nullptr;
        previousResources_ = previous != nullptr ? previous : "";
        setenv("UNI_RESOURCE_DIR", resources_.toUtf8().constData(), 1);
        ASSERT_TRUE(writeText(resources_ + "/deployment.ini",
                              QByteArray("carrierProvisioning=1\nserverList=*127.0.0.2\n"
                                         "tcsCertificate=") +
                                  certificateBody(env_->caText()).c_str() + "\n"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(UNI_STATE_WHITELABEL), resources_ + "/whitelabel"));
        // Written once for the suite: the hosting renames its section at the
        // process's first start, and later cores read it renamed.
        if (!QFile::exists(bridge::TaveshSDK::configurationFile())) {
            ASSERT_TRUE(writeText(bridge::TaveshSDK::configurationFile(),
                                  QByteArray("[QUENBIT]\nenableAEC=0\nautostart=0\nmicDevice=") +
                                      FileMediaDevices::kMicrophone +
                                      "\nspeakerDevice=" + FileMediaDevices::kLoudspeaker +
                                      "\ncameraDevice=" + FileMediaDevices::kCamera +
                                      "\nringNotifications=[]\n"));
        }
        QDir().mkpath(bridge::TaveshSDK::baseFolder());
        const QString media = state_.folder.filePath("media");
        QDir().mkpath(media);
        std::string why;
        ASSERT_TRUE(devices_.open(media.toStdString() + "/", &why)) << why;
        state_.setUser(LOGIN);
    }
    void TearDown() override {
        if (sdk_) {
            state_.data->setSignInFacadeRole(nullptr);
            if (const auto hosted = bridge::TaveshSDK::getTaveshCoreSDK()) {
                TaveshCoreJSON* channel =
                    hosted->wrapper() ? hosted->wrapper()->getCoreJSON() : nullptr;
                if (channel != nullptr && channel->isStarted()) {
                    sdk_->listenerCore().quit();
                    waitFor([&] { return channel->isCoreUninitialized(); });
                }
            }
            bridge::TaveshSDK::uninitSDK();
            signIn_.reset();
            sdk_.reset();
        }
        devices_.close();
        // What the signed-in core kept (its provisioning, the single-sign-on
        // store): the next test's core starts signed out.
        QDir(bridge::TaveshSDK::baseFolder()).removeRecursively();
        if (!resources_.isEmpty()) {
            QDir(resources_).removeRecursively();
            if (hadResources_) {
                setenv("UNI_RESOURCE_DIR", previousResources_.c_str(), 1);
            } else {
                unsetenv("UNI_RESOURCE_DIR");
            }
        }
        if (HasFailure() && env_ != nullptr)
            std::fprintf(stderr, "carrier: %s\n", env_->carrier.log().c_str());
        CarrierNetnsSuite::TearDown();
    }

    // The facade and the state started, as the application starts them.
    void start() {
        bridge::SdkManager::Seams seams;
        seams.defaults = state_.defaults.get();
        sdk_ = std::make_unique<bridge::SdkManager>(seams);
        forFacade_ = std::make_unique<state::StateForFacade>(*state_.data);
        sdk_->setStateRole(forFacade_.get());
        sdk_->initialize();
        signIn_ = std::make_unique<state::FacadeSignInRole>(*sdk_);
        state_.data->setSignInFacadeRole(signIn_.get());
        state_.data->initialize();
    }
    // A fresh core after a forced sign-out, ready again.
    bool readyAgain() {
        return waitFor([&] { return !sdk_->restartPending(); }, 10000) &&
               waitFor([&] { return state_.data->zunCoreReady.get(); });
    }

    state_test::StateObjects state_;
    FileMediaDevices devices_;
    QString resources_;
    bool hadResources_ = false;
    std::string previousResources_;
    std::unique_ptr<state::StateForFacade> forFacade_;
    std::unique_ptr<bridge::SdkManager> sdk_;
    std::unique_ptr<state::FacadeSignInRole> signIn_;
};

}  // namespace

TEST_F(StateCarrierLiveNetns, EachRefusalHasItsStatusAndThePasswordSignsIn) {
    if (!KamailioServer::available()) GTEST_SKIP() << "kamailio is not installed";
    KamailioServer::Settings settings;
    settings.port = loopback_test::freeSignalingPort();
    settings.users = {{"alice", "127.0.0.1", SIP_PASSWORD}};
    KamailioServer kamailio(settings);
    ASSERT_TRUE(kamailio.start()) << kamailio.log();
    env_->carrier.script(carrierRules("0", refusal("INVALID_CREDENTIALS")));
    start();

    // The carrier's request for the credentials readies the core.
    ASSERT_TRUE(waitFor([&] { return state_.data->zunCoreReady.get(); })) << env_->carrier.log();
    EXPECT_EQ(sdk_->jsonHandler()->getRequiredAuthTypeString(), "tcs");
    EXPECT_EQ(state_.data->zunAuthStatus.get(), 0);
    EXPECT_FALSE(state_.data->zunAuthenticated.get());

    struct Row {
        const char* reason;
        int status;
    };
    const Row rows[] = {{"INVALID_CREDENTIALS", 1},
                        {"ACCOUNT_DISABLED", 3},
                        {"ACCOUNT_GROUP_DISABLED", 4},
                        {"ACCOUNT_EXPIRED", 5},
                        {"ACCOUNT_SERVICE_SUSPENDED", 8}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        env_->carrier.script(carrierRules("0", refusal(row.reason)));
        state_.data->login(QStringLiteral("not-the-password"));
        EXPECT_EQ(state_.data->zunLoginAttempts.get(), 1);
        ASSERT_TRUE(waitFor([&] { return !state_.data->zunCoreReady.get(); }))
            << env_->carrier.log();
        EXPECT_EQ(state_.data->zunAuthStatus.get(), row.status);
        EXPECT_FALSE(state_.data->zunAuthenticated.get());
        EXPECT_EQ(state_.data->zunLoginAttempts.get(), 0);
        ASSERT_TRUE(readyAgain()) << env_->carrier.log();
        EXPECT_EQ(state_.data->zunAuthStatus.get(), row.status) << "the failure's code stays";
    }

    // The right password: provisioned, registered, signed in.
    env_->carrier.script(carrierRules("0", account(settings.port)));
    state_.data->login(QString::fromLatin1(PASSWORD));
    ASSERT_TRUE(waitFor([&] { return state_.data->zunAuthenticated.get(); }))
        << "zunAuthStatus " << state_.data->zunAuthStatus.get() << ", core auth status "
        << sdk_->jsonHandler()->getAuthStatus() << ", endpoint "
        << sdk_->jsonHandler()->getEndPointStatus() << "\n"
        << kamailio.control("ul.dump");
    EXPECT_EQ(sdk_->jsonHandler()->getAuthStatus(), bridge::CoreListenerHandler::AUTHENTICATED);
    EXPECT_TRUE(state_.data->zunCoreReady.get());
    EXPECT_TRUE(waitFor([&] {
        return kamailio.control("ul.dump").find("AoR: alice") != std::string::npos;
    })) << kamailio.log();
    const auto requests = env_->carrier.requestsTo("127.0.0.2:443");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().param("userLogin"), LOGIN);
}

TEST_F(StateCarrierLiveNetns, TheCarriersLogInTypeForTheEmailSetsTheLoginType) {
    env_->carrier.script(carrierRules("1", refusal("INVALID_CREDENTIALS")));
    start();
    ASSERT_TRUE(waitFor([&] { return state_.data->zunCoreReady.get(); })) << env_->carrier.log();
    int answers = 0;
    fnd::KeyPathObserver watch;
    watch.observe(state_.data.get(), "zunLoginType", [&](const QVariant&) { ++answers; });

    // The carrier's number for the e-mail: 0 password only, 1 single
    // sign-on only; 2 (both) is taken as single sign-on only.
    // The core keeps the answer for an e-mail: each row asks for another.
    struct Row {
        const char* email;
        const char* carrierType;
        int loginType;
    };
    const Row rows[] = {
        {"ann@example.com", "1", 1}, {"bea@example.com", "0", 0}, {"cyd@example.com", "2", 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.email);
        state_.setUser(row.email);
        env_->carrier.script(carrierRules(row.carrierType, refusal("INVALID_CREDENTIALS")));
        const int before = answers;
        state_.data->determineLoginTypes();
        ASSERT_TRUE(waitFor([&] { return answers > before; })) << env_->carrier.log();
        EXPECT_EQ(state_.data->zunLoginType.get(), row.loginType);
        EXPECT_EQ(state_.data->zunAuthStatus.get(), 0);
    }
    // Each e-mail asked was the user's at the time.
    std::vector<std::string> asked;
    for (const auto& request : env_->carrier.requestsTo("127.0.0.2:443"))
        if (!request.param("email").empty()) asked.push_back(request.param("email"));
    EXPECT_EQ(asked,
              (std::vector<std::string>{"ann@example.com", "bea@example.com", "cyd@example.com"}));
}

TEST_F(StateCarrierLiveNetns, SingleSignOnThroughTheBrowserSignsIn) {
    if (!KamailioServer::available()) GTEST_SKIP() << "kamailio is not installed";
    // The browser: curl following the login page's redirect to the core's
    // loopback server.
    ScratchFolder browser;
    const std::string ca = openssl_tool::processTestPki()->path("ca.pem");
    chmod(browser
              .write("xdg-open", "#!/bin/sh\nexec curl -s -L --max-time 30 --cacert " + ca +
                                     " -o " + browser / "page.html" + " \"$1\"\n")
              .c_str(),
          0755);
    const std::string savedPath = getenv("PATH") != nullptr ? getenv("PATH") : "";
    setenv("PATH", (browser.path() + ":" + savedPath).c_str(), 1);
    struct PathBack {
        std::string path;
        ~PathBack() { setenv("PATH", path.c_str(), 1); }
    } pathBack{savedPath};

    KamailioServer::Settings settings;
    settings.port = loopback_test::freeSignalingPort();
    settings.users = {{"alice", "127.0.0.1", SIP_PASSWORD}};
    KamailioServer kamailio(settings);
    ASSERT_TRUE(kamailio.start()) << kamailio.log();
    const std::string rules = carrierRules("1", account(settings.port));
    env_->carrier.script(rules.substr(0, rules.size() - 2) +
                         ",{\"server\":\"127.0.0.1:443\",\"path\":\"/sso/getcookie/\","
                         "\"headers\":[[\"Set-Cookie\",\"CLIENT=cookie-xyz; Expires=Wed, 21 "
                         "Oct 2037 07:28:00 GMT; Path=/\"]],\"fields\":{}},{\"server\":\"127.0.0."
                         "1:443\",\"path\":\"/sso/\",\"login_token\":\"one-time-42\"}]}");
    start();
    ASSERT_TRUE(waitFor([&] { return state_.data->zunCoreReady.get(); })) << env_->carrier.log();
    state_.data->determineLoginTypes();
    ASSERT_TRUE(waitFor([&] { return state_.data->zunLoginType.get() == 1; }))
        << env_->carrier.log();

    LogCapture log({"TaveshCoreJSON", "TaveshCore", "SSOFlowHandler"}, UniLogger::LEVEL_DEBUG);
    env_->carrier.forget();
    state_.data->ssoLogin();
    EXPECT_EQ(state_.data->zunLoginAttempts.get(), 1);
    ASSERT_TRUE(waitFor([&] { return state_.data->zunAuthenticated.get(); }))
        << "zunAuthStatus " << state_.data->zunAuthStatus.get() << ", core auth status "
        << sdk_->jsonHandler()->getAuthStatus() << ", endpoint "
        << sdk_->jsonHandler()->getEndPointStatus() << ", carrier requests "
        << env_->carrier.requestsTo("127.0.0.2:443").size() << ", login service "
        << env_->carrier.requestsTo("127.0.0.1:443").size() << "\n"
        << test_files::readFile(browser / "page.html") << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(waitFor([&] {
        return kamailio.control("ul.dump").find("AoR: alice") != std::string::npos;
    })) << kamailio.log();
    // The login service was asked with the one-time token; the provisioning
    // presented the cookie and no password.
    const auto login = env_->carrier.requestsTo("127.0.0.1:443");
    ASSERT_EQ(login.size(), 2u);
    EXPECT_EQ(login[1].param("token"), "one-time-42");
    const auto requests = env_->carrier.requestsTo("127.0.0.2:443");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().path, "/TaveshCarrierServer/provisioning");
    EXPECT_EQ(requests.back().header("Cookie"), "CLIENT=cookie-xyz");
    EXPECT_TRUE(requests.back().param("userPassword").empty());
}
