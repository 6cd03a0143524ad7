// The single-sign-on flow with a scripted login service, a recording browser
// and channel and a manual clock: the login type from the e-mail check and
// its cache, the system-browser login through the loopback server to the
// cookie and its hand-over, transaction numbers that cannot be guessed, the
// time-out, the held cookie and the expiry marker, the embedded browser's
// results, and signing out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "base/thread/UniThread.h"
#include "platform/launchservices/UrlOpener.h"
#include "services/host/ConnectionSettings.h"
#include "services/provisioning/CarrierCertificate.h"
#include "services/secret/ProtectedValues.h"
#include "services/sso/SSOCookieDB.h"
#include "services/sso/SSOFlowHandler.h"
#include "services/sso/SSOTokenFetchTimer.h"
#include "support/RecordingChannel.h"
#include "support/ScriptedRunner.h"
#include "support/TestCarrierCertificate.h"
#include "testsupport/LogCapture.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/ManualClock.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/WaitFor.h"

namespace {

constexpr const char* kEmail = "alice@example.com";
constexpr const char* kLoginUrl = "https://login.example/sso/?app=7";

struct Flow {
    ScratchFolder scratch;
    std::string folder = scratch / "config";
    CapturingLogger keyLog;
    ProtectedValues keys{UniStr((folder + "/secret.key").c_str()), keyLog.logger()};
    ScriptedRunner runner;
    RecordingUrlOpener browser;
    ManualClock clock;
    RecordingChannel channel;
    ConnectionSettings connection;
    CarrierCertificate certificate;
    std::unique_ptr<SSOFlowHandler> flow;

    explicit Flow(bool withCertificate = true)
        : certificate(withCertificate ? testCarrierCertificatePem() : UniStr(), nullptr) {
        mkdir(folder.c_str(), 0700);
        SSOFlowHandler::Settings settings;
        settings.connection = &connection;
        settings.certificate = &certificate;
        settings.cookieStorePath = UniStr((folder + "/sso/sso.db").c_str());
        settings.keys = &keys;
        settings.browser = &browser;
        settings.runner = &runner;
        settings.clock = &clock;
        settings.timerCheckMs = 10;
        flow = std::make_unique<SSOFlowHandler>(settings);
        flow->setCoreJson(&channel);
        runner.answer("api=emailCheck", ScriptedRunner::ok({{"loginSupportType", "2"},
                                                            {"loginServiceURL", kLoginUrl}}));
    }
    std::string markerPath() const { return folder + "/sso/sendCookieExpired"; }
    int fetch(const char* server = "tcs.example", UniStr* error = nullptr) {
        int type = -2;
        UniStr text;
        const int result = flow->fetchLoginType(UniStr(server), UniStr("192.0.2.7"), UniStr(kEmail),
                                                type, error ? *error : text);
        return result == 0 ? type : result * 100;
    }
    void login(const char* interaction = "") {
        flow->postCommand(UniStr("fetchSSOLogInCookie"),
                          UniStr((std::string("{\"username\":\"") + kEmail +
                                  "\",\"logInServerInteraction\":\"" + interaction + "\"}")
                                     .c_str()));
    }
    // Until a transaction waits and the browser has had its n-th URL: the
    // flow publishes the transaction before it starts the browser.
    bool waitForBrowser(size_t n = 1) const {
        return test_wait::waitFor([&] { return flow->isWaiting() && browser.urls().size() >= n; },
                                  10000);
    }
    // The transaction number of the browser's last URL.
    std::string lastTxnId() const {
        const std::string url = browser.urls().back();
        return url.substr(url.rfind("/txnId=") + 7);
    }
};

HttpResponse cookieReply(const char* setCookie) {
    HttpResponse reply = ScriptedRunner::ok();
    reply.setHeaderText(
        UniStr((std::string("HTTP/1.1 200 OK\r\n") + setCookie + "\r\n\r\n").c_str()));
    return reply;
}

TEST(SSOFlow, LoginTypeFromTheEmailCheckAndItsCache) {
    Flow f;
    EXPECT_EQ(f.fetch(), 1) << "ssoAndPassword is kept as ssoOnly";
    ASSERT_EQ(f.runner.sent().size(), 1u);
    EXPECT_EQ(f.runner.sent()[0].url,
              "https://192.0.2.7:443/TaveshCarrierServer/useragentapi?api=emailCheck&email="
              "alice%40example.com");
    EXPECT_EQ(f.runner.sent()[0].peerName, "tcs.example");
    EXPECT_TRUE(f.runner.sent()[0].certificate);
    EXPECT_EQ(f.fetch(), 1);
    EXPECT_EQ(f.runner.sent().size(), 1u) << "the second answer comes from the cache";
    SSOLoginTypeInfo info;
    ASSERT_TRUE(f.flow->getLoginTypeInfo(info));
    EXPECT_STREQ(info.loginServiceURL.c_str(), kLoginUrl);
    EXPECT_STREQ(f.flow->loginServiceHost().c_str(), "login.example");

    // A cookie held for the cache's server is dropped when another server is
    // asked about.
    f.flow->postCommand(UniStr("processCookieFetchResp"),
                        UniStr("{\"ssoContext\":{\"email\":\"alice@example.com\"},\"response\":{"
                               "\"succeeded\":true,\"cookieInfo\":{\"cookie\":\"C1\",\"maxAge\":"
                               "60}}}"));
    ASSERT_EQ(f.channel.waitFor(1).size(), 1u);
    EXPECT_TRUE(f.flow->getHeldCookie().valid);
    EXPECT_EQ(f.fetch("other.example"), 1);
    EXPECT_EQ(f.runner.sent().size(), 2u);
    EXPECT_FALSE(f.flow->getHeldCookie().valid);
}

TEST(SSOFlow, EmailCheckFailures) {
    struct Case {
        const char* label;
        HttpResponse reply;
        int proxyError;
        int expected;  // the type, or the result * 100
        const char* error;
    };
    const Case cases[] = {
        {"500 even when it says it cannot connect",
         ScriptedRunner::error(
             {{"errorNumber", "500"}, {"errorDescription", "Cannot connect to server ErrNo=111"}}),
         0, -100, ""},
        {"no connection, the proxy's reason", ScriptedRunner::unreachable(), -3, -400,
         "HTTP_PROXY_MISSING_CREDENTIALS"},
        {"another error", ScriptedRunner::error({{"errorNumber", "404"}}), 0, -500, ""},
        {"no login type", ScriptedRunner::ok({{"loginServiceURL", kLoginUrl}}), 0, -500, ""},
        {"a login page over http",
         ScriptedRunner::ok(
             {{"loginSupportType", "1"}, {"loginServiceURL", "http://login.example/"}}),
         0, -500, ""},
        {"password only", ScriptedRunner::ok({{"loginSupportType", "0"}}), 0, 0, ""},
    };
    for (const Case& c : cases) {
        Flow f;
        f.runner.clear();
        if (c.proxyError == 0) f.runner.answer("api=emailCheck", c.reply);
        f.runner.setProxyError(c.proxyError);
        UniStr error;
        EXPECT_EQ(f.fetch("tcs.example", &error), c.expected) << c.label;
        EXPECT_STREQ(error.c_str(), c.error) << c.label;
    }
    // Without the carrier certificate the check is not made at all.
    Flow bare(false);
    EXPECT_EQ(bare.fetch(), -500);
    EXPECT_TRUE(bare.runner.sent().empty());
}

TEST(SSOFlow, SystemBrowserLoginToTheCookieThroughTheLoopbackServer) {
    Flow f;
    f.runner.answer("getcookie/",
                    cookieReply("Set-Cookie: CLIENT=Cookie42; Expires=Wed, 21 Oct 2026 07:28:00 "
                                "GMT; Path=/"));
    ASSERT_EQ(f.fetch(), 1);
    f.login();
    ASSERT_TRUE(test_wait::waitFor([&] { return !f.browser.urls().empty(); }, 10000));
    const std::string url = f.browser.urls()[0];
    const int port = f.flow->getServerPort();
    ASSERT_GE(port, SSOFlowHandler::FIRST_PORT);
    const std::string prefix =
        std::string(kLoginUrl) +
        "&source=korvanta.zun.thickclient&next=http://127.0.0.1:" + std::to_string(port) +
        "/success/txnId=";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    const unsigned long txn = std::stoul(f.lastTxnId());
    EXPECT_NE(txn, 0u);
    EXPECT_NE(txn, 0xFFFFFFFFul);
    EXPECT_TRUE(f.flow->isWaiting());

    // The login service sends the browser back with the one-time token.
    int rc = -1;
    const std::string page = loopback_test::runCommand(
        "curl -s --max-time 10 'http://127.0.0.1:" + std::to_string(port) +
            "/success/txnId=" + f.lastTxnId() + "?token=One%20Time'",
        &rc);
    EXPECT_NE(page.find("switch to the desktop app"), std::string::npos) << page;
    const auto reports = f.channel.waitFor(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "resume type=1 fetched=1 cookie=Cookie42");
    EXPECT_EQ(f.runner.count(
                  "https://login.example:443/sso/getcookie/?token=One+Time&source=korvanta.zun."
                  "thickclient"),
              1)
        << f.runner.urls().back();
    EXPECT_FALSE(f.flow->isWaiting());

    // The record is saved: a new flow of another run has the cookie from the
    // cache it fills.
    f.flow.reset();
    CapturingLogger log;
    ProtectedValues keys(UniStr((f.folder + "/secret.key").c_str()), log.logger());
    SSOCookieDB store(UniStr((f.folder + "/sso/sso.db").c_str()), keys, log.logger());
    SSOAuthoInfo record;
    ASSERT_TRUE(store.readAuthoInfo(UniStr(kEmail), record));
    EXPECT_STREQ(record.cookie.c_str(), "Cookie42");
    EXPECT_STREQ(record.serverUrl.c_str(), "tcs.example");
    EXPECT_STREQ(record.loginServerUrl.c_str(), kLoginUrl);
}

TEST(SSOFlow, WrongTransactionNumbersAreRefusedAndEndTheWait) {
    Flow f;
    ASSERT_EQ(f.fetch(), 1);
    f.login();
    ASSERT_TRUE(f.waitForBrowser());
    const uint32_t waiting = static_cast<uint32_t>(std::stoul(f.lastTxnId()));
    const std::string wrong = std::to_string(waiting == 1 ? 2u : waiting - 1);
    EXPECT_FALSE(f.flow->receivedToken(true, UniStr("forged"), UniStr(wrong.c_str())));
    EXPECT_FALSE(f.flow->receivedToken(true, UniStr("forged"), UniStr("1")));
    EXPECT_TRUE(f.flow->isWaiting()) << "the waiting transaction still waits";
    EXPECT_TRUE(f.channel.reports().empty());
    EXPECT_FALSE(f.flow->receivedToken(true, UniStr("forged"), UniStr("x7")));
    EXPECT_FALSE(f.flow->isWaiting());
    ASSERT_EQ(f.channel.waitFor(1).size(), 1u);
    EXPECT_EQ(f.channel.reports()[0], std::string("credentials ") + kEmail +
                                          " couldNotDoSSOLogIn "
                                          "SSO_SERVER_RETURNED_FAILURE_WHILE_TOKEN_FETCHING");
    // The right number is too late now.
    EXPECT_FALSE(
        f.flow->receivedToken(true, UniStr("late"), UniStr(std::to_string(waiting).c_str())));
    EXPECT_EQ(f.runner.count("getcookie"), 0);
}

TEST(SSOFlow, TimeOutOnTheClock) {
    Flow f;
    ASSERT_EQ(f.fetch(), 1);
    f.login();
    ASSERT_TRUE(f.waitForBrowser());
    f.clock.advance(SSOTokenFetchTimer::PERIOD_MS - 1);
    UniThread::sleepMs(100);
    EXPECT_TRUE(f.flow->isWaiting());
    f.clock.advance(1);
    ASSERT_EQ(f.channel.waitFor(1).size(), 1u);
    EXPECT_EQ(f.channel.reports()[0], std::string("credentials ") + kEmail +
                                          " couldNotDoSSOLogIn SSO_DID_NOT_COMPLETE_IN_TIME");
    EXPECT_FALSE(f.flow->receivedToken(true, UniStr("late"), UniStr(f.lastTxnId().c_str())));

    // A new login replaces the transaction: the old number is refused, the
    // new one is taken, and only one of token and time-out counts.
    f.login();
    ASSERT_TRUE(test_wait::waitFor([&] { return f.browser.urls().size() == 2; }, 10000));
    EXPECT_FALSE(f.flow->receivedToken(false, UniStr(), UniStr(f.lastTxnId().c_str())));
    f.clock.advance(SSOTokenFetchTimer::PERIOD_MS);
    ASSERT_EQ(f.channel.waitFor(2).size(), 2u);
    UniThread::sleepMs(100);
    EXPECT_EQ(f.channel.reports().size(), 2u);
    EXPECT_EQ(f.channel.reports()[1], std::string("credentials ") + kEmail +
                                          " couldNotDoSSOLogIn "
                                          "SSO_SERVER_RETURNED_FAILURE_WHILE_TOKEN_FETCHING");
}

TEST(SSOFlow, HeldCookieAndTheExpiryMarker) {
    Flow f;
    ASSERT_EQ(f.fetch(), 1);
    f.flow->postCommand(UniStr("processCookieFetchResp"),
                        UniStr("{\"ssoContext\":{\"email\":\"alice@example.com\"},\"response\":{"
                               "\"succeeded\":true,\"cookieInfo\":{\"cookie\":\"Held\","
                               "\"expires\":\"soon\"}}}"));
    ASSERT_EQ(f.channel.waitFor(1).size(), 1u);
    // Held and not marked: handed over without the browser.
    f.login();
    ASSERT_EQ(f.channel.waitFor(2).size(), 2u);
    EXPECT_EQ(f.channel.reports()[1], "resume type=1 fetched=1 cookie=Held");
    EXPECT_TRUE(f.browser.urls().empty());
    EXPECT_FALSE(f.flow->isCookieMarkedExpired());

    // The marker in the private folder (never in /tmp) makes it count as
    // expired: the browser is sent instead.
    test_files::writeFile("/tmp/sendCookieExpired", "");
    f.login();
    ASSERT_EQ(f.channel.waitFor(3).size(), 3u);
    std::remove("/tmp/sendCookieExpired");
    test_files::writeFile(f.markerPath(), "");
    EXPECT_TRUE(f.flow->isCookieMarkedExpired());
    f.login();
    ASSERT_TRUE(test_wait::waitFor([&] { return f.browser.urls().size() == 1; }, 10000));
    EXPECT_FALSE(f.flow->getHeldCookie().valid);
    EXPECT_EQ(f.channel.reports().size(), 3u);
}

TEST(SSOFlow, EmbeddedBrowserResults) {
    struct Case {
        const char* label;
        const char* parameters;
        const char* report;
        bool held;
    };
    const Case cases[] = {
        {"a cookie with maxAge",
         "{\"ssoContext\":{\"email\":\"a@x\"},\"response\":{\"succeeded\":"
         "true,\"cookieInfo\":{\"cookie\":\"K\",\"maxAge\":5}}}",
         "resume type=1 fetched=1 cookie=K", true},
        {"unreachable DNS",
         "{\"ssoContext\":{\"email\":\"a@x\"},\"response\":{\"succeeded\":"
         "false,\"logInServInteractionError\":\"unreachableDNS\"}}",
         "credentials a@x unreachableDNS ", false},
        {"no expiry",
         "{\"ssoContext\":{\"email\":\"a@x\"},\"response\":{\"succeeded\":true,"
         "\"cookieInfo\":{\"cookie\":\"K\"}}}",
         "credentials a@x couldNotDoSSOLogIn UNDEFINED", false},
        {"the service's reason",
         "{\"ssoContext\":{\"email\":\"a@x\"},\"response\":{\"succeeded\":"
         "false,\"logInServInteractionError\":\"ACCOUNT_LOCKED\"}}",
         "credentials a@x couldNotDoSSOLogIn ACCOUNT_LOCKED", false},
        {"not JSON", "{", "credentials  couldNotDoSSOLogIn UNDEFINED", false},
    };
    for (const Case& c : cases) {
        Flow f;
        f.flow->postCommand(UniStr("processCookieFetchResp"), UniStr(c.parameters));
        ASSERT_EQ(f.channel.waitFor(1).size(), 1u) << c.label;
        EXPECT_EQ(f.channel.reports()[0], c.report) << c.label;
        EXPECT_EQ(f.flow->getHeldCookie().valid, c.held) << c.label;
    }

    Flow f;
    ASSERT_EQ(f.fetch(), 1);
    f.login("embeddedBrowser");
    ASSERT_EQ(f.channel.waitFor(1).size(), 1u);
    const std::string report = f.channel.reports()[0];
    const std::string prefix =
        std::string("interact ") + kEmail + " " + kLoginUrl + "&source=korvanta.zun.mobileclient ";
    EXPECT_EQ(report.rfind(prefix, 0), 0u) << report;
    EXPECT_TRUE(f.browser.urls().empty());
    EXPECT_FALSE(f.flow->isWaiting());
}

TEST(SSOFlow, DispatchAndFailures) {
    Flow f;
    LogCapture log("TaveshCore", UniLogger::LEVEL_DEBUG);
    // No login type known: the login fails at once.
    f.login();
    ASSERT_EQ(f.channel.waitFor(1).size(), 1u);
    EXPECT_EQ(f.channel.reports()[0], std::string("credentials ") + kEmail +
                                          " couldNotDoSSOLogIn "
                                          "SSO_SERVER_RETURNED_FAILURE_WHILE_TOKEN_FETCHING");
    f.flow->postCommand(UniStr("noSuchCommand"), UniStr("{\"token\":\"Secr3t\"}"));
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return log.has("Failed to process item: <noSuchCommand>."); }, 10000));
    EXPECT_TRUE(log.has("onDequeue: Could not process the CMD[noSuchCommand]"));
    EXPECT_EQ(log.text().find("Secr3t"), std::string::npos);

    // The login service refuses the token: the browser saw the failure page
    // and the channel hears it.
    ASSERT_EQ(f.fetch(), 1);
    f.runner.answer("getcookie/", cookieReply("Set-Cookie: CLIENT=abc; Path=/"));
    f.login();
    ASSERT_TRUE(f.waitForBrowser());
    // The browser's URL carries the waiting number, the transaction's secret;
    // the log line of the launch shows it masked.
    EXPECT_TRUE(log.has("Launching browser for SSO with URL:("));
    EXPECT_TRUE(log.has("/txnId=***)"));
    EXPECT_FALSE(log.has("txnId=" + f.lastTxnId()));
    EXPECT_TRUE(f.flow->receivedToken(true, UniStr("T"), UniStr(f.lastTxnId().c_str())));
    ASSERT_EQ(f.channel.waitFor(2).size(), 2u);
    EXPECT_EQ(f.channel.reports()[1],
              std::string("credentials ") + kEmail + " couldNotDoSSOLogIn ");
}

TEST(SSOFlow, JunkingAndSigningOutEmptyTheStore) {
    Flow f;
    ASSERT_EQ(f.fetch(), 1);
    f.flow->postCommand(UniStr("processCookieFetchResp"),
                        UniStr("{\"ssoContext\":{\"email\":\"alice@example.com\"},\"response\":{"
                               "\"succeeded\":true,\"cookieInfo\":{\"cookie\":\"Keep\","
                               "\"expires\":\"e\"}}}"));
    ASSERT_EQ(f.channel.waitFor(1).size(), 1u);
    const std::string db = f.folder + "/sso/sso.db";
    EXPECT_GT(test_files::readFile(db).size(), 35u);

    // Destroyed without signing out: the record stays for the next run.
    f.flow.reset();
    EXPECT_GT(test_files::readFile(db).size(), 35u);

    Flow g;
    g.flow.reset();
    SSOFlowHandler::Settings settings;
    settings.connection = &g.connection;
    settings.certificate = &g.certificate;
    settings.cookieStorePath = UniStr(db.c_str());
    settings.keys = &f.keys;
    settings.browser = &g.browser;
    settings.runner = &g.runner;
    auto reopened = std::make_unique<SSOFlowHandler>(settings);
    int type = -2;
    UniStr error;
    // The record fills the cache and the held cookie: no e-mail check.
    EXPECT_EQ(reopened->fetchLoginType(UniStr("tcs.example"), UniStr("192.0.2.7"), UniStr(kEmail),
                                       type, error),
              0);
    EXPECT_EQ(type, 1);
    EXPECT_TRUE(g.runner.sent().empty());
    EXPECT_STREQ(reopened->getHeldCookie().cookie.c_str(), "Keep");

    reopened->junkTheStoredCookieForUser(UniStr(kEmail));
    EXPECT_FALSE(reopened->getHeldCookie().valid);
    EXPECT_EQ(test_files::readFile(db).size(), 0u);

    // Signing out: destroying the flow empties the store.
    test_files::replaceFile(db, "x");
    reopened->setSigningOut(true);
    reopened.reset();
    EXPECT_EQ(test_files::readFile(db).size(), 0u);
}

}  // namespace
