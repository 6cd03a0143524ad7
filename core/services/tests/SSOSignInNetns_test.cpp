// Single sign-on end to end, in a namespace of its own: the e-mail check at
// the carrier, a fake xdg-open first on PATH that acts as the browser and
// follows the login page's redirect to our loopback server, "getcookie"
// answering Set-Cookie, the sign-in request reaching the channel, and the
// exchange presenting the cookie; "sso.db" as md5sum sees it; and a local
// client that knows the port but not the waiting number cannot deliver a
// token of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "services/host/CoreResult.h"
#include "services/sso/SSOFlowHandler.h"
#include "support/RecordingChannel.h"
#include "support/StoreFixture.h"
#include "testsupport/CarrierNetnsFixture.h"
#include "testsupport/LogCapture.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/WaitFor.h"

namespace {

constexpr const char* kEmail = "carol@sso.example";
constexpr const char* kLoginPage = "https://127.0.0.1/sso/?app=7";

class SSOSignInNetns : public CarrierNetnsSuite<SSOSignInNetns> {
protected:
    static void SetUpTestSuite() {
        env_ = new CarrierNetns;
        ready_ = env_->prepare() && env_->startNode("DNS:tcs.sso.test", true);
    }
    void SetUp() override {
        CarrierNetnsSuite::SetUp();
        savedPath_ = getenv("PATH") != nullptr ? getenv("PATH") : "";
    }
    void TearDown() override {
        setenv("PATH", savedPath_.c_str(), 1);
        CarrierNetnsSuite::TearDown();
    }

    // A fake xdg-open first on PATH: with follow, the browser (curl follows
    // the login page's redirect); without, it only writes the URL down.
    void fakeBrowser(const ScratchFolder& folder, bool follow) {
        const std::string ca = openssl_tool::processTestPki()->path("ca.pem");
        const std::string script = follow ? "#!/bin/sh\nexec curl -s -L --max-time 30 --cacert " +
                                                ca + " -o " + folder / "page.html" + " \"$1\"\n"
                                          : "#!/bin/sh\nprintf '%s' \"$1\" > " +
                                                folder / "url.part" + " && mv " +
                                                folder / "url.part" + " " + folder / "url.txt\n";
        chmod(folder.write("xdg-open", script).c_str(), 0755);
        setenv("PATH", (folder.path() + ":" + savedPath_).c_str(), 1);
    }

    std::unique_ptr<StoreFixture> store() {
        DeploymentSettings deployment;
        deployment.carrierProvisioning = true;
        deployment.serverList = "*tcs.sso.test";
        deployment.tcsCertificate = env_->caText().c_str();
        auto fixture = std::make_unique<StoreFixture>("manual.ini", deployment);
        fixture->network().name("tcs.sso.test", "127.0.0.2");
        TaveshCfg& cfg = fixture->openWithSeams(TaveshCfgSeams());
        cfg.setUserLogin(UniStr(kEmail));
        cfg.getSSOFlow()->setCoreJson(&channel_);
        return fixture;
    }
    static void script(const std::string& provisioningFields) {
        env_->carrier.script(
            "{\"rules\":["
            "{\"server\":\"127.0.0.2:443\",\"api\":\"emailCheck\",\"fields\":{\"res\":\"OK\","
            "\"loginSupportType\":\"2\",\"loginServiceURL\":\"" +
            std::string(kLoginPage) +
            "\"}},"
            "{\"server\":\"127.0.0.2:443\",\"path\":\"/TaveshCarrierServer/provisioning\","
            "\"fields\":{" +
            provisioningFields +
            "}},"
            "{\"server\":\"127.0.0.1:443\",\"path\":\"/sso/getcookie/\",\"headers\":[[\"Set-"
            "Cookie\",\"CLIENT=cookie-xyz; Expires=Wed, 21 Oct 2026 07:28:00 GMT; Path=/\"]],"
            "\"fields\":{}},"
            "{\"server\":\"127.0.0.1:443\",\"path\":\"/sso/\",\"login_token\":\"one-time-42\"}"
            "]}");
    }
    void login() {
        channelReports_ = channel_.reports().size();
        ASSERT_TRUE(cfg_->getSSOFlow()->postCommand(
            UniStr("fetchSSOLogInCookie"),
            UniStr((std::string("{\"username\":\"") + kEmail + "\"}").c_str())));
    }

    std::string savedPath_;
    RecordingChannel channel_;
    TaveshCfg* cfg_ = nullptr;
    size_t channelReports_ = 0;
};

TEST_F(SSOSignInNetns, BrowserLoginToCookieToProvisioning) {
    ScratchFolder browser;
    fakeBrowser(browser, true);
    script("\"res\":\"OK\",\"versionTCS\":\"3.1.0\",\"token\":\"tok\"");
    auto fixture = store();
    cfg_ = &fixture->store();

    LogInRequest determine;
    determine.determineSupportedLogInTypes = true;
    ASSERT_EQ(cfg_->internal_performTCSProvisioningPhase(&determine, false, false),
              CoreResult::GOT_AUTH_TYPE)
        << env_->carrier.log();
    EXPECT_EQ(determine.supportedLogInType, SupportedLogInTypes::SSO_ONLY);

    login();
    const auto reports = channel_.waitFor(1, 60000);
    ASSERT_EQ(reports.size(), 1u) << env_->carrier.log();
    EXPECT_EQ(reports[0], "resume type=1 fetched=1 cookie=cookie-xyz");
    EXPECT_NE(test_files::readFile(browser / "page.html").find("switch to the desktop app"),
              std::string::npos)
        << "the browser ended on our success page";

    // The login page was asked with our loopback server as "next", and the
    // token went to "getcookie" at the login service.
    const auto page = env_->carrier.requestsTo("127.0.0.1:443");
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].path, "/sso/");
    EXPECT_EQ(page[0].param("source"), "korvanta.zun.thickclient");
    EXPECT_EQ(page[0].param("next").rfind("http://127.0.0.1:", 0), 0u) << page[0].param("next");
    EXPECT_EQ(page[1].path, "/sso/getcookie/");
    EXPECT_EQ(page[1].param("token"), "one-time-42");

    // "sso.db": the e-mail's md5sum, " | ", the enciphered record.
    const std::string db = test_files::readFile(fixture->folder() + "/sso/sso.db");
    int rc = -1;
    const std::string md5 = loopback_test::runCommand(
        std::string("printf '%s' '") + kEmail + "' | md5sum | cut -c1-32", &rc);
    ASSERT_GT(db.size(), 35u);
    EXPECT_EQ(db.substr(0, 32) + "\n", md5);
    EXPECT_EQ(db.substr(32, 3), " | ");
    EXPECT_EQ(db.find("cookie-xyz"), std::string::npos);

    // The channel resumes the start-up with the request: the exchange presents
    // the cookie, not a password.
    LogInRequest request;
    request.attemptedLogInType = LogInType::SSO;
    request.cookieFetched = true;
    request.cookie = "cookie-xyz";
    env_->carrier.forget();
    ASSERT_EQ(cfg_->internal_performTCSProvisioningPhase(&request, false, false), 0u);
    const auto provisioning = env_->carrier.requestsTo("127.0.0.2:443");
    ASSERT_EQ(provisioning.size(), 1u);
    EXPECT_EQ(provisioning[0].header("Cookie"), "CLIENT=cookie-xyz");
    EXPECT_TRUE(provisioning[0].param("userPassword").empty());

    // Refused later, the cookie is forgotten, in memory and in "sso.db".
    script("\"res\":\"ERR\",\"errorCode\":\"401\",\"errorReasonCode\":\"INVALID_CREDENTIALS\"");
    EXPECT_EQ(cfg_->internal_performTCSProvisioningPhase(nullptr, false, false),
              CoreResult::ERR_PROV_AUTH_REQUIRED);
    EXPECT_STREQ(cfg_->getProvisioningValues().errorReasonCode.c_str(), "SSO_COOKIE_EXPIRED");
    EXPECT_FALSE(cfg_->getSSOFlow()->getHeldCookie().valid);
    EXPECT_EQ(test_files::readFile(fixture->folder() + "/sso/sso.db").size(), 0u);
}

TEST_F(SSOSignInNetns, ALocalClientCannotDeliverAToken) {
    ScratchFolder browser;
    fakeBrowser(browser, false);
    script("\"res\":\"OK\",\"versionTCS\":\"3.1.0\"");
    auto fixture = store();
    cfg_ = &fixture->store();
    LogInRequest determine;
    determine.determineSupportedLogInTypes = true;
    ASSERT_EQ(cfg_->internal_performTCSProvisioningPhase(&determine, false, false),
              CoreResult::GOT_AUTH_TYPE);
    login();
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return !test_files::readFile(browser / "url.txt").empty(); }, 20000));
    const std::string url = test_files::readFile(browser / "url.txt");
    const std::string next = url.substr(url.find("next=") + 5);
    const std::string port = next.substr(17, next.find('/', 17) - 17);
    ASSERT_TRUE(cfg_->getSSOFlow()->isWaiting());

    // The port is no secret; the waiting number is. Guesses get the failure
    // page, and after a few the waiting transaction fails.
    for (const char* guess : {"1", "2", "4294967294"}) {
        int rc = -1;
        const std::string page =
            loopback_test::runCommand("curl -s --max-time 10 'http://127.0.0.1:" + port +
                                          "/success/txnId=" + guess + "?token=forged&next=%2F'",
                                      &rc);
        EXPECT_NE(page.find("Failed!!"), std::string::npos) << guess << ": " << page;
    }
    const auto reports = channel_.waitFor(1, 20000);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::string("credentials ") + kEmail +
                              " couldNotDoSSOLogIn "
                              "SSO_SERVER_RETURNED_FAILURE_WHILE_TOKEN_FETCHING");
    EXPECT_FALSE(cfg_->getSSOFlow()->isWaiting());
    EXPECT_TRUE(env_->carrier.requestsTo("127.0.0.1:443").empty()) << "no token was exchanged";
}

}  // namespace
