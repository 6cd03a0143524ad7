// callprobe --chat against prosody in a private network: the manager logs in
// and out in every connection mode, the states, the login phase and the
// availability report printed; a wrong password ends in the reported
// authentication failure; arguments that make no login are refused before
// any connection.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>

#include "support/XmppLiveSupport.h"
#include "testsupport/LoopbackTestSupport.h"

namespace {

constexpr const char* kChatUser = "1001";
constexpr const char* kChatPassword = "Secret-1001";

std::string runChatProbe(const std::string& environment, const std::string& args, int* status) {
#ifdef UNI_CALLPROBE_PATH
    return loopback_test::runCommand(environment + " " UNI_CALLPROBE_PATH " " + args + " 2>&1",
                                     status);
#else
    (void)environment;
    (void)args;
    *status = -1;
    return "";
#endif
}

bool hasLine(const std::string& output, const std::string& text) {
    return output.find(text) != std::string::npos;
}

std::string lastLine(const std::string& output) {
    std::string text = output;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const size_t start = text.rfind('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

class CallprobeChat : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        live_ = new xmpp_live::LiveServer;
        ProsodyServer::Settings settings;
        settings.users = {{kChatUser, kChatPassword}};
        live_->problem = live_->start(settings, "localhost");
    }
    static void TearDownTestSuite() {
        delete live_;
        live_ = nullptr;
    }
    void SetUp() override {
#ifndef UNI_CALLPROBE_PATH
        GTEST_SKIP() << "callprobe is not built with these tests";
#endif
        if (!live_->problem.empty()) GTEST_SKIP() << live_->problem;
    }

    std::string probe(const std::string& password, const std::string& options, int* status) {
        return runChatProbe("CALLPROBE_PASSWORD='" + password + "'",
                            "--chat " + std::string(kChatUser) + "@localhost --ca " +
                                live_->pki.path("ca.pem") + " --seconds 0.3 " + options,
                            status);
    }

    static xmpp_live::LiveServer* live_;
};
xmpp_live::LiveServer* CallprobeChat::live_ = nullptr;

TEST_F(CallprobeChat, LogsInAndOutInEveryMode) {
    struct Case {
        const char* options;
        const char* mode;
        bool encrypted;
    };
    for (const Case& c : {
             Case{"--xmpp-server 127.0.0.1 --xmpp-tls", "direct TCP, TLS required", true},
             // TLS is taken when offered.
             Case{"--xmpp-server 127.0.0.1", "direct TCP, TLS when offered", true},
             Case{"--xmpp-server localhost --bosh", "BOSH over http", false},
             Case{"--xmpp-server localhost --bosh --xmpp-tls", "BOSH over https", true},
         }) {
        SCOPED_TRACE(c.options);
        int status = -1;
        const std::string output = probe(kChatPassword, c.options, &status);
        ASSERT_TRUE(WIFEXITED(status)) << output;
        EXPECT_EQ(WEXITSTATUS(status), 0) << output << live_->server->log();
        EXPECT_EQ(lastLine(output), "PASS") << output;
        EXPECT_TRUE(hasLine(output, std::string("mode: ") + c.mode)) << output;
        for (const char* line :
             {"XmppState_Idle->XmppState_LoggingIn", "XmppState_LoggingIn->XmppState_Active",
              "availability: true", "handleConnected", "login-phase requests answered",
              "XmppState_Active->XmppState_LoggingOut", "XmppState_LoggingOut->XmppState_Idle",
              "logged out"}) {
            EXPECT_TRUE(hasLine(output, line)) << line << "\n" << output;
        }
        EXPECT_TRUE(hasLine(
            output, c.encrypted ? "the connection encrypted" : "the connection NOT encrypted"))
            << output;
        // The logs and the reports never show the password.
        EXPECT_FALSE(hasLine(output, kChatPassword)) << output;
    }
}

TEST_F(CallprobeChat, WrongPasswordFailsWithTheReportedReason) {
    int status = -1;
    const std::string output = probe("wrong", "--xmpp-server 127.0.0.1 --xmpp-tls", &status);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_TRUE(hasLine(output, "availability: false AUTHENTICATION_FAILURE")) << output;
    EXPECT_EQ(lastLine(output), "FAIL: the login failed: AUTHENTICATION_FAILURE") << output;
    EXPECT_FALSE(hasLine(output, "->XmppState_Active")) << output;
    // The manager still went back to idle.
    EXPECT_TRUE(hasLine(output, "->XmppState_Idle")) << output;
}

// Refused before any connection: no server or namespace needed.
TEST(CallprobeChatArguments, RefusesWhatMakesNoLogin) {
#ifndef UNI_CALLPROBE_PATH
    GTEST_SKIP() << "callprobe is not built with these tests";
#endif
    struct Case {
        const char* environment;
        const char* args;
        const char* reason;
    };
    for (const Case& c : {
             Case{"CALLPROBE_PASSWORD=x", "--chat 1001@localhost",
                  "--chat needs --xmpp-server HOST"},
             // CR LF would split the CONNECT request and the BOSH URL.
             Case{"CALLPROBE_PASSWORD=x",
                  "--chat 1001@localhost --xmpp-server \"$(printf 'localhost\\r\\nX: y')\"",
                  "--xmpp-server takes a host name or an IP address"},
             Case{"CALLPROBE_PASSWORD=x", "--chat 1001@localhost --xmpp-server ::1",
                  "--xmpp-server takes a host name or an IP address"},
             Case{"CALLPROBE_PASSWORD=x", "--chat localhost --xmpp-server localhost",
                  "--chat takes the account's JID"},
             Case{"CALLPROBE_PASSWORD=x",
                  "--chat 1001@localhost --xmpp-server localhost --proxy 127.0.0.1:3128",
                  "--proxy goes with --bosh"},
             Case{"CALLPROBE_PASSWORD=x",
                  "--chat 1001@localhost --xmpp-server localhost --bosh --proxy 127.0.0.1",
                  "--proxy takes HOST:PORT"},
             Case{"CALLPROBE_PASSWORD=x", "--chat 1001@localhost --wait --xmpp-server localhost",
                  "--wait is not an option of --chat"},
             Case{"CALLPROBE_PASSWORD=x", "--chat 1001@localhost --xmpp-server",
                  "--xmpp-server needs a value"},
             Case{"CALLPROBE_PASSWORD=", "--chat 1001@localhost --xmpp-server localhost",
                  "no password: set CALLPROBE_PASSWORD"},
         }) {
        SCOPED_TRACE(c.args);
        int status = -1;
        const std::string output = runChatProbe(c.environment, c.args, &status);
        ASSERT_TRUE(WIFEXITED(status)) << output;
        EXPECT_EQ(WEXITSTATUS(status), 2) << output;
        EXPECT_EQ(lastLine(output).rfind(std::string("FAIL: ") + c.reason, 0), 0u) << output;
        EXPECT_FALSE(hasLine(output, "->XmppState_LoggingIn")) << output;
    }
}

}  // namespace
