// callprobe as a carrier-provisioned client, in a network namespace of its
// own: --provision signs in at the fake carrier with the password and prints
// the result by name, the server's version, the SIP account received (never
// a secret) and the server that answered, and with --register registers that
// account at kamailio; a refusal is a failed run naming the result; --sso
// signs in through the fake xdg-open as the browser and provisions with the
// cookie it brought back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "testsupport/CallprobeDataHome.h"
#include "testsupport/CarrierNetnsFixture.h"
#include "testsupport/KamailioServer.h"
#include "testsupport/LoopbackTestSupport.h"

namespace {

constexpr const char* kLogin = "alice@example.com";
constexpr const char* kPassword = "pa55 w0rd";
constexpr const char* kSipPassword = "sip-secret-9";
constexpr int kSipPort = 5060;

class CallprobeSignInNetns : public CarrierNetnsSuite<CallprobeSignInNetns> {
protected:
    static void SetUpTestSuite() {
#ifndef UNI_CALLPROBE_PATH
        return;
#endif
        env_ = new CarrierNetns;
        ready_ = env_->prepare() &&
                 env_->linkLocalAddress("vp0", "10.52.0.1", "vp1", "10.52.0.2") &&
                 env_->startNode("IP:127.0.0.2", true);
    }
    void SetUp() override {
#ifndef UNI_CALLPROBE_PATH
        GTEST_SKIP() << "callprobe is not built with these tests";
#endif
        CarrierNetnsSuite::SetUp();
    }

    // callprobe with the arguments after the carrier's, its output and
    // status; the variables before it (VAR=value ...) go to its environment.
    static std::string probe(const std::string& environment, const std::string& args, int* status) {
#ifdef UNI_CALLPROBE_PATH
        return loopback_test::runCommand(callprobe_test::shellDataHome() + environment +
                                             " " UNI_CALLPROBE_PATH
                                             " --provision '*127.0.0.2' --ca " +
                                             env_->pki.ca() + " " + args + " 2>&1",
                                         status);
#else
        (void)environment;
        (void)args;
        *status = -1;
        return "";
#endif
    }
    static std::string provisioning(const std::string& fields) {
        return "{\"server\":\"127.0.0.2:443\",\"path\":\"/TaveshCarrierServer/provisioning\","
               "\"fields\":{" +
               fields + "}}";
    }
    static std::string has(const std::string& out, const std::string& line) {
        return out.find(line) != std::string::npos ? "" : "missing \"" + line + "\" in\n" + out;
    }
};

TEST_F(CallprobeSignInNetns, PasswordSignInPrintsTheAccountAndRegistersIt) {
    if (!KamailioServer::available()) GTEST_SKIP() << "kamailio is not installed";
    KamailioServer::Settings settings;
    settings.port = kSipPort;
    settings.users = {{"alice-sip", "127.0.0.1", kSipPassword}};
    KamailioServer kamailio(settings);
    ASSERT_TRUE(kamailio.start()) << kamailio.log();
    env_->carrier.script(
        "{\"rules\":[" +
        provisioning("\"res\":\"OK\",\"versionTCS\":\"3.1.0\",\"token\":\"tok-1\","
                     "\"defSIP_alias\":\"alice-sip@127.0.0.1\",\"defSIP_authUsername\":\"alice-"
                     "sip\",\"defSIP_authPassword\":\"" +
                     std::string(kSipPassword) +
                     "\",\"defSIP_useRegistrar\":\"1\",\"defSIP_registrar\":\"127.0.0.1\","
                     "\"defSIP_customportRegistrar\":\"" +
                     std::to_string(kSipPort) + "\"") +
        "]}");

    int status = -1;
    const std::string out = probe(std::string("CALLPROBE_PASSWORD='") + kPassword + "'",
                                  std::string("--user ") + kLogin + " --register --quiet", &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out << env_->carrier.log();
    for (const std::string line :
         {"signin result: CORE_RESULT_OK", "signin server version: 3.1.0",
          "signin registered server: 127.0.0.2",
          "signin SIP account: alice-sip@127.0.0.1 at registrar 127.0.0.1:5060, password ***",
          " registration REGISTERED", " registration UNREGISTERED"}) {
        EXPECT_EQ(has(out, line), "") << kamailio.log();
    }
    EXPECT_EQ(out.substr(out.size() - 5), "PASS\n") << out;
    // Neither password reaches the output; the login's travels Base64 in
    // the request, as the carrier expects.
    EXPECT_EQ(out.find(kSipPassword), std::string::npos) << out;
    EXPECT_EQ(out.find(kPassword), std::string::npos) << out;
    const auto requests = env_->carrier.requestsTo("127.0.0.2:443");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].param("userLogin"), kLogin);
    EXPECT_EQ(requests[0].param("userPassword"),
              loopback_test::runCommand(std::string("printf '%s' '") + kPassword +
                                        "' | base64 | tr -d '\\n'"));
}

TEST_F(CallprobeSignInNetns, ARefusedSignInFailsNamingTheResult) {
    env_->carrier.script(
        "{\"rules\":[" +
        provisioning("\"res\":\"ERR\",\"errorCode\":\"401\",\"errorReasonCode\":\"INVALID_"
                     "CREDENTIALS\"") +
        "]}");
    int status = -1;
    const std::string out =
        probe("CALLPROBE_PASSWORD=wrong", std::string("--user ") + kLogin, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
    EXPECT_EQ(has(out, "signin reason: INVALID_CREDENTIALS"), "");
    EXPECT_EQ(has(out, "FAIL: the sign-in failed: CORE_RESULT_ERR_PROV_AUTH_REQUIRED\n"), "");
}

TEST_F(CallprobeSignInNetns, SingleSignOnThroughTheBrowser) {
    // The browser: curl following the login page's redirect to the probe's
    // loopback server, trusting the login service's CA as a system would.
    ScratchFolder browser;
    const std::string ca = openssl_tool::processTestPki()->path("ca.pem");
    chmod(browser
              .write("xdg-open", "#!/bin/sh\nexec curl -s -L --max-time 30 --cacert " + ca +
                                     " -o " + browser / "page.html" + " \"$1\"\n")
              .c_str(),
          0755);
    env_->carrier.script(
        "{\"rules\":["
        "{\"server\":\"127.0.0.2:443\",\"api\":\"emailCheck\",\"fields\":{\"res\":\"OK\","
        "\"loginSupportType\":\"2\",\"loginServiceURL\":\"https://127.0.0.1/sso/?app=7\"}}," +
        provisioning("\"res\":\"OK\",\"versionTCS\":\"3.1.0\",\"defSIP_registrar\":\"127.0.0.1\"") +
        ",{\"server\":\"127.0.0.1:443\",\"path\":\"/sso/getcookie/\",\"headers\":[[\"Set-"
        "Cookie\",\"CLIENT=cookie-xyz; Expires=Wed, 21 Oct 2037 07:28:00 GMT; "
        "Path=/\"]],\"fields\":{}},"
        "{\"server\":\"127.0.0.1:443\",\"path\":\"/sso/\",\"login_token\":\"one-time-42\"}"
        "]}");
    const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    int status = -1;
    const std::string out = probe("PATH='" + browser.path() + ":" + path + "' SSL_CERT_FILE=" + ca,
                                  "--sso carol@sso.example", &status);
    std::string loginRequests;
    for (const auto& r : env_->carrier.requestsTo("127.0.0.1:443")) {
        loginRequests += r.path + "?" + r.query + "\n";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << out << "the login service's requests:\n"
        << loginRequests << "the browser's page:\n"
        << test_files::readFile(browser / "page.html");
    for (const std::string line :
         {"signin the account signs in with single sign-on: waiting for the browser",
          "signin a login cookie came back; provisioning with it", "signin result: CORE_RESULT_OK",
          "signin registered server: 127.0.0.2"}) {
        EXPECT_EQ(has(out, line), "");
    }
    EXPECT_EQ(out.find("cookie-xyz"), std::string::npos) << out;
    EXPECT_NE(test_files::readFile(browser / "page.html").find("switch to the desktop app"),
              std::string::npos);
    const auto requests = env_->carrier.requestsTo("127.0.0.2:443");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().path, "/TaveshCarrierServer/provisioning");
    EXPECT_EQ(requests.back().header("Cookie"), "CLIENT=cookie-xyz");
    EXPECT_TRUE(requests.back().param("userPassword").empty());
}

}  // namespace
