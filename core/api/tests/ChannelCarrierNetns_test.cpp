// The carrier start-up through the channel, with the real core on the file
// devices, against the fake carrier in a network namespace of the suite's
// own (skipped without one, that is without root): the user settings asked,
// then the credentials; a wrong password refused with the carrier's reason
// code; the right one authenticated, then "initCompleted" and the network
// notification, in this order. No password reaches the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ChannelTestSupport.h"
#include "api/json/TaveshCoreJSON.h"
#include "api/tests/support/CarrierDeployment.h"
#include "app/tests/support/AppTestFolders.h"
#include "devices/files/FileMediaDevices.h"
#include "testsupport/CarrierNetnsFixture.h"
#include "testsupport/LogCapture.h"
#include "testsupport/OpensslTool.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

namespace {

// What a start posts once the carrier took the sign-in, in order.
std::vector<std::string> signedInEvents() {
    // Each entry has the form flowEvents() builds: event name, a space, then the compact dump of
    // "details". The tests compare whole strings, so one more member in "details" would fail them.
    return {R"(authenticationNotification {"notification":"authenticationSuccessful"})",
            R"(applicationNotification {"notification":"initCompleted"})",
            R"(networkNotification {"networks":[]})"};
}

// The last 60 lines of the core's log, for a start that did not finish.
void printLogTail(const LogCapture& log) {
    // Taking the lines once keeps the size and the indexes consistent. The comparison comes before
    // the subtraction because size_t would wrap below zero: 75 lines start at index 15, 40 lines
    // at index 0.
    const std::vector<std::string> lines = log.lines();
    for (size_t i = lines.size() > 60 ? lines.size() - 60 : 0; i < lines.size(); ++i)
        std::fprintf(stderr, "LOG %s\n", lines[i].c_str());
}

using S = TaveshCoreJSONState;

constexpr const char* kLogin = "alice@example.com";
// Neither password contains the other, so a search for one in the log cannot be set off by the
// other.
constexpr const char* kPassword = "pa55-w0rd-9";
constexpr const char* kWrongPassword = "wr0ng-pa55";

// The carrier environment is static and shared by the tests of the suite, while folders, devices,
// log and channel are made anew in each test. Each test therefore scripts the carrier's answers
// itself before it starts its channel.
class ChannelCarrierNetns : public CarrierNetnsSuite<ChannelCarrierNetns> {
protected:
    static void SetUpTestSuite() {
        env_ = new CarrierNetns;
        // The steps depend on each other and stop at the first that fails, which leaves ready_
        // false.
        ready_ = env_->prepare() &&
                 env_->linkLocalAddress("vc0", "10.53.0.1", "vc1", "10.53.0.2") &&
                 env_->startNode("IP:127.0.0.2", true);
    }

    void writeDeployment(const AppTestFolders& folders) {
        // Has to run before the channel starts, since the start reads the deployment, including
        // the CA text for the carrier's certificate.
        carrier_deployment::write(folders, env_->caText());
    }
    // Takes the bare members of the answer, without the enclosing braces, and pastes them in
    // unescaped: "res":"ERR" becomes "fields":{"res":"ERR"}. The text must be valid JSON members
    // with no trailing comma.
    static void script(const std::string& fields) {
        env_->carrier.script(
            "{\"rules\":[{\"server\":\"127.0.0.2:443\",\"path\":\"/TaveshCarrierServer/"
            "provisioning\",\"fields\":{" +
            fields + "}}]}");
    }
};

std::vector<std::string> flowEvents(const RecordingListener& listener) {
    // Rebuilt from all deliveries at each call, in their order, so an index such as [2] keeps
    // meaning the same event while later ones arrive. Events of other names are dropped and do not
    // shift the indexes.
    std::vector<std::string> out;
    for (const auto& d : listener.deliveries()) {
        if (!d.isEvent ||
            (d.name != "applicationNotification" && d.name != "authenticationNotification" &&
             d.name != "networkNotification" && d.name != "logInTypesNotification"))
            continue;
        // The JSON library sorts object keys and dumps without spaces, so equal details give equal
        // text whatever order the core wrote them in.
        out.push_back(d.name + " " + nlohmann::json::parse(d.text)["details"].dump());
    }
    return out;
}

bool waitForEvents(const RecordingListener& listener, size_t count) {
    // The count runs from the listener's first event, not from the previous wait. One event too
    // many still passes here; the exact comparisons in the tests catch it.
    return test_wait::waitFor([&] { return flowEvents(listener).size() >= count; }, 30000);
}

std::string authenticate(const char* password) {
    // The values go in without JSON escaping, so a password holding a quote or a backslash would
    // break the command.
    return std::string(R"({"command":"performAuthentication","params":{"username":")") + kLogin +
           R"(","password":")" + password + R"(","authType":"TCS"}})";
}

TEST_F(ChannelCarrierNetns, CredentialsAskedRefusedThenAccepted) {
    AppTestFolders folders;
    writeDeployment(folders);
    FileMediaDevices devices;
    std::string why;
    ASSERT_TRUE(devices.open(folders.folder("resources"), &why)) << why;
    // Made before the channel so that the lines of the start itself are captured too.
    LogCapture log({"TaveshCoreJSON", "TaveshCore", "TaveshCfg"}, UniLogger::LEVEL_DEBUG);
    script(R"("res":"ERR","errorCode":"401","errorReasonCode":"INVALID_CREDENTIALS")");

    TaveshCoreJSON channel(1, "Tavesh", nullptr);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());
    ASSERT_TRUE(channel.start(0, nullptr));
    ASSERT_TRUE(channel.getCore()->isCarrierServerMode()) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(channel.getState(), S::WAITING_USERSETTINGS);
    channel.processCommand(std::string_view(
        R"({"command":"setUserSettings","params":{"userSettings":{"language":"en"}}})"));
    ASSERT_TRUE(waitForEvents(*listener, 2)) << ::testing::PrintToString(flowEvents(*listener));
    EXPECT_EQ(channel.getState(), S::WAITING_TCS_CREDENTIALS);
    const std::vector<std::string> asked = flowEvents(*listener);
    // rfind with position 0 can match only at the very beginning, which makes this a prefix test.
    EXPECT_EQ(asked[1].rfind(R"(authenticationNotification {)", 0), 0u) << asked[1];
    EXPECT_NE(asked[1].find(R"("notification":"credentialNotValid")"), std::string::npos);
    EXPECT_NE(asked[1].find(R"("requiredAuthType":"tcs")"), std::string::npos);
    EXPECT_NE(asked[1].find(R"("isServerRequired":false)"), std::string::npos);
    // A core without a login name asks for one (its result bit stalled the
    // start with "Core errors." and no event before).
    EXPECT_NE(asked[1].find(R"("errorReasonCode":"MISSING_CREDENTIALS")"), std::string::npos);
    EXPECT_FALSE(log.has("Core errors."));

    // The refusal is the third event, index 2. The state must still be waiting for credentials
    // afterwards, because the second attempt goes to the same channel without a new start.
    channel.processCommand(authenticate(kWrongPassword));
    ASSERT_TRUE(waitForEvents(*listener, 3)) << ::testing::PrintToString(flowEvents(*listener));
    const std::string refused = flowEvents(*listener)[2];
    EXPECT_NE(refused.find(R"("notification":"credentialNotValid")"), std::string::npos) << refused;
    EXPECT_NE(refused.find(R"("errorReasonCode":"INVALID_CREDENTIALS")"), std::string::npos)
        << refused << env_->carrier.log();
    EXPECT_EQ(channel.getState(), S::WAITING_TCS_CREDENTIALS);

    // The rule names no password: the second attempt succeeds because the carrier's answer is
    // changed here, before the command goes out.
    script(R"("res":"OK","versionTCS":"3.1.0","token":"tok-1",)"
           R"("defSIP_alias":"alice-sip@127.0.0.1","defSIP_useRegistrar":"0")");
    channel.processCommand(authenticate(kPassword));
    // Six events are two from the start, one refusal and the three of signedInEvents().
    if (!waitForEvents(*listener, 6)) {
        printLogTail(log);
        FAIL() << ::testing::PrintToString(flowEvents(*listener)) << env_->carrier.log();
    }
    const std::vector<std::string> done = flowEvents(*listener);
    // Compares everything from the fourth event to the end, so a missing, extra or reordered event
    // fails.
    EXPECT_EQ(std::vector<std::string>(done.begin() + 3, done.end()), signedInEvents());
    EXPECT_EQ(channel.getState(), S::INITIALIZED);
    // At least the refused and the accepted attempt must have reached the carrier; the last
    // request is the accepted one.
    const auto requests = env_->carrier.requestsTo("127.0.0.2:443");
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.back().param("userLogin"), kLogin);
    channel.stop();

    // Nor any file the core wrote (configuration, data, logs).
    for (const char* folder : {"config", "data", "state", "cache"}) {
        // The search runs after the stop, so anything written while stopping is covered as well.
        // The iterator throws on a folder that does not exist.
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(folders.folder(folder))) {
            if (!entry.is_regular_file()) continue;
            const std::string text = test_files::readFile(entry.path().string());
            EXPECT_EQ(text.find(kPassword), std::string::npos) << entry.path();
            // A search for the plain password would miss an encoded one, so its base64 text is
            // looked for too.
            EXPECT_EQ(text.find("cGE1NS13MHJkLTk"), std::string::npos) << entry.path();
        }
    }
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
        EXPECT_EQ(line.find(kWrongPassword), std::string::npos) << line;
        EXPECT_EQ(line.find("cGE1NS13MHJkLTk"), std::string::npos) << line;  // base64
    }
}

// Single sign-on through the channel: determineSupportedLoginTypes with the
// e-mail learns from the carrier that the account signs in through the
// login service; performSSOLogIn opens it in the browser (a fake xdg-open
// first on PATH: curl following the login page's redirect to the core's
// loopback server), the cookie comes back, and the start resumes with it:
// provisioning presents the cookie, no password, then "initCompleted". The
// cookie reaches no log line and no file but the enciphered "sso.db".
TEST_F(ChannelCarrierNetns, SingleSignOnThroughTheBrowser) {
    ScratchFolder browser;
    const std::string ca = openssl_tool::processTestPki()->path("ca.pem");
    // The script needs the execute bit to be started by name. The quotes around $1 keep the shell
    // from interpreting characters of the address such as "?" and "&", and --cacert lets curl
    // verify the login server's test certificate.
    chmod(browser
              .write("xdg-open", "#!/bin/sh\nexec curl -s -L --max-time 30 --cacert " + ca +
                                     " -o " + browser / "page.html" + " \"$1\"\n")
              .c_str(),
          0755);
    // Copied into a string at once, because the pointer from getenv may not survive the setenv
    // below.
    const std::string savedPath = getenv("PATH") != nullptr ? getenv("PATH") : "";
    // The old PATH stays behind the scratch folder, so that the script still finds curl.
    setenv("PATH", (browser.path() + ":" + savedPath).c_str(), 1);
    // A failed ASSERT returns from the test early, so a destructor restores PATH. Being declared
    // before the channel, it runs after the channel is gone.
    struct PathBack {
        std::string path;
        ~PathBack() { setenv("PATH", path.c_str(), 1); }
    } pathBack{savedPath};

    AppTestFolders folders;
    writeDeployment(folders);
    FileMediaDevices devices;
    std::string why;
    ASSERT_TRUE(devices.open(folders.folder("resources"), &why)) << why;
    LogCapture log({"TaveshCoreJSON", "TaveshCore", "TaveshCfg", "SSOFlowHandler"},
                   UniLogger::LEVEL_DEBUG);
    // Several values here are checked again below and must change together: the cookie
    // "CLIENT=cookie-xyz", the token "one-time-42" and the paths.
    env_->carrier.script(
        "{\"rules\":["
        "{\"server\":\"127.0.0.2:443\",\"api\":\"emailCheck\",\"fields\":{\"res\":\"OK\","
        "\"loginSupportType\":\"2\",\"loginServiceURL\":\"https://127.0.0.1/sso/?app=7\"}},"
        "{\"server\":\"127.0.0.2:443\",\"path\":\"/TaveshCarrierServer/provisioning\","
        "\"fields\":{\"res\":\"OK\",\"versionTCS\":\"3.1.0\",\"token\":\"tok-2\","
        "\"defSIP_alias\":\"alice-sip@127.0.0.1\",\"defSIP_useRegistrar\":\"0\"}},"
        "{\"server\":\"127.0.0.1:443\",\"path\":\"/sso/getcookie/\",\"headers\":[[\"Set-"
        "Cookie\",\"CLIENT=cookie-xyz; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Path=/\"]],"
        "\"fields\":{}},"
        "{\"server\":\"127.0.0.1:443\",\"path\":\"/sso/\",\"login_token\":\"one-time-42\"}"
        "]}");

    TaveshCoreJSON channel(1, "Tavesh", nullptr);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());
    ASSERT_TRUE(channel.start(0, nullptr));
    channel.processCommand(std::string_view(
        R"({"command":"setUserSettings","params":{"userSettings":{"language":"en"}}})"));
    ASSERT_TRUE(waitForEvents(*listener, 2)) << ::testing::PrintToString(flowEvents(*listener));
    EXPECT_EQ(channel.getState(), S::WAITING_TCS_CREDENTIALS);

    channel.processCommand(std::string(R"({"command":"determineSupportedLoginTypes","params":{)"
                                       R"("email":")") +
                           kLogin + R"(","authType":"tcs"}})");
    ASSERT_TRUE(waitForEvents(*listener, 3)) << ::testing::PrintToString(flowEvents(*listener));
    // The carrier's "loginSupportType" of "2" is expected to reach the interface as "ssoOnly".
    EXPECT_EQ(flowEvents(*listener)[2],
              R"(logInTypesNotification {"notification":"obtainedSupportedLogInTypes",)"
              R"("supportedLoginTypes":"ssoOnly"})")
        << env_->carrier.log();

    // The request checks below concern the sign-on alone, so what the carrier recorded up to the
    // e-mail check is dropped first. The scripted rules are still needed afterwards.
    env_->carrier.forget();
    channel.processCommand(std::string_view(R"({"command":"performSSOLogIn","params":{}})"));
    // Again six events, but the third is the login types notification instead of a refusal. On
    // failure the saved page shows how far the browser got.
    if (!waitForEvents(*listener, 6)) {
        printLogTail(log);
        FAIL() << ::testing::PrintToString(flowEvents(*listener)) << env_->carrier.log()
               << test_files::readFile(browser / "page.html");
    }
    const std::vector<std::string> done = flowEvents(*listener);
    EXPECT_EQ(std::vector<std::string>(done.begin() + 3, done.end()), signedInEvents());
    EXPECT_EQ(channel.getState(), S::INITIALIZED);
    EXPECT_NE(test_files::readFile(browser / "page.html").find("switch to the desktop app"),
              std::string::npos);
    const auto login = env_->carrier.requestsTo("127.0.0.1:443");
    // Exactly two requests: the login page, then the exchange of its one-time token for the
    // cookie.
    ASSERT_EQ(login.size(), 2u);
    EXPECT_EQ(login[1].param("token"), "one-time-42");
    const auto requests = env_->carrier.requestsTo("127.0.0.2:443");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().path, "/TaveshCarrierServer/provisioning");
    // Only the name and value go back to the carrier; "Expires" and "Path" are attributes of
    // Set-Cookie and do not belong in a Cookie header.
    EXPECT_EQ(requests.back().header("Cookie"), "CLIENT=cookie-xyz");
    EXPECT_TRUE(requests.back().param("userPassword").empty());
    channel.stop();

    // The one-time token is looked for as well as the cookie, since it is what the cookie was
    // obtained with.
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("cookie-xyz"), std::string::npos) << line;
        EXPECT_EQ(line.find("one-time-42"), std::string::npos) << line;
    }
    for (const char* folder : {"config", "data", "state", "cache"}) {
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(folders.folder(folder))) {
            if (!entry.is_regular_file()) continue;
            // No file is left out of the search, so a cookie stored in plain text in "sso.db"
            // would fail here too.
            EXPECT_EQ(test_files::readFile(entry.path().string()).find("cookie-xyz"),
                      std::string::npos)
                << entry.path();
        }
    }
}

}  // namespace
