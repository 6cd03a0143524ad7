// callprobe --chat against prosody in a private network: the manager logs in
// and out in every connection mode (BOSH also through tinyproxy with Basic
// credentials), the states, the login phase and the availability report
// printed; a wrong password ends in the reported authentication failure; the
// probe's own server in every mode; arguments that make no login are refused
// before any connection; on its own server the probe holds a conversation
// between two managers (messages both ways, a room, the archive).

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/XmppLiveSupport.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/PrivateNetwork.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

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
        // The service lets only admins make a node: the user's own node of
        // conversations, published on for --message.
        settings.admins = {std::string(kChatUser) + "@localhost"};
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

// BOSH through tinyproxy, which asks for Basic credentials: the user from
// --proxy-user, the password from CALLPROBE_PROXY_PASSWORD.
TEST_F(CallprobeChat, BoshThroughTheGivenProxy) {
    if (findProgram("tinyproxy").empty())
        GTEST_SKIP() << "tinyproxy is missing (scripts/install-deps.sh)";
    ScratchFolder folder;
    chmod(folder.path().c_str(), 0777);
    const int port = 8888;
    folder.write("tinyproxy.conf",
                 "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" +
                     folder / "tinyproxy.log" +
                     "\"\nLogLevel Info\nMaxClients 16\nAllow 127.0.0.1\nBasicAuth user1 "
                     "Secret1\n");
    ChildProcess tinyproxy;
    ASSERT_TRUE(tinyproxy.start({"tinyproxy", "-d", "-c", folder / "tinyproxy.conf"},
                                folder / "tinyproxy.out"));
    ASSERT_TRUE(loopback_test::waitListening(port, 10000));
    int status = -1;
    const std::string output = runChatProbe(
        "CALLPROBE_PASSWORD='" + std::string(kChatPassword) + "' CALLPROBE_PROXY_PASSWORD=Secret1",
        "--chat " + std::string(kChatUser) + "@localhost --ca " + live_->pki.path("ca.pem") +
            " --seconds 0.3 --xmpp-server localhost --bosh --xmpp-tls --proxy 127.0.0.1:" +
            std::to_string(port) + " --proxy-user user1",
        &status);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_EQ(lastLine(output), "PASS") << output;
    EXPECT_TRUE(hasLine(output, "through the proxy 127.0.0.1:" + std::to_string(port))) << output;
    EXPECT_FALSE(hasLine(output, "Secret1")) << output;
    // The tunnel went through the proxy.
    EXPECT_NE(test_files::readFile(folder / "tinyproxy.log").find("localhost:443"),
              std::string::npos)
        << test_files::readFile(folder / "tinyproxy.log");
}

// On a given server: the conversations listed, the conversation with the
// recipient opened and the message sent while the manager is active.
TEST_F(CallprobeChat, SendsTheGivenMessage) {
    int status = -1;
    const std::string output =
        probe(kChatPassword,
              "--xmpp-server 127.0.0.1 --xmpp-tls --message 1002@localhost \"$(printf 'hello "
              "from\\tthe probe')\"",
              &status);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output << live_->server->log();
    EXPECT_EQ(lastLine(output), "PASS") << output;
    for (const char* line : {"conversations synchronised", "conversation(s)",
                             "76 conversations: created 1002@localhost",
                             // Control characters are shown escaped.
                             "sent \"hello from\\x09the probe\" to 1002@localhost as "
                             "1001@localhost/"}) {
        EXPECT_TRUE(hasLine(output, line)) << line << "\n" << output;
    }
    EXPECT_EQ(output.find('\t'), std::string::npos) << output;
    // Sent before the logout.
    EXPECT_LT(output.find("sent \"hello from"),
              output.find("XmppState_Active->XmppState_LoggingOut"))
        << output;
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

// Without --xmpp-server the probe starts prosody of its own (the fixed ports
// in a namespace of the test's own), with a private CA and the account.
TEST(CallprobeChatOwnServer, StartsItsOwnServerInEveryMode) {
#ifndef UNI_CALLPROBE_PATH
    GTEST_SKIP() << "callprobe is not built with these tests";
#endif
    if (!ProsodyServer::available()) GTEST_SKIP() << "prosody is not installed";
    PrivateNetwork network;
    const std::string problem = network.enter();
    if (!problem.empty()) GTEST_SKIP() << problem;
    struct Case {
        const char* options;
        bool encrypted;
    };
    const std::string foldersBefore =
        loopback_test::runCommand("ls -d /tmp/callprobe-chat-* 2>/dev/null");
    for (const Case& c : {Case{"", true}, Case{"--bosh", false}, Case{"--bosh --xmpp-tls", true}}) {
        SCOPED_TRACE(c.options);
        int status = -1;
        // No password given: the probe draws one for the account it makes.
        const std::string output = runChatProbe(
            "CALLPROBE_PASSWORD=", std::string("--chat probe@localhost --seconds 0.2 ") + c.options,
            &status);
        ASSERT_TRUE(WIFEXITED(status)) << output;
        EXPECT_EQ(WEXITSTATUS(status), 0) << output;
        EXPECT_EQ(lastLine(output), "PASS") << output;
        EXPECT_TRUE(hasLine(output, "own server: prosody on 127.0.0.1")) << output;
        EXPECT_TRUE(hasLine(output, "availability: true")) << output;
        EXPECT_TRUE(hasLine(
            output, c.encrypted ? "the connection encrypted" : "the connection NOT encrypted"))
            << output;
    }
    // Its folder is gone with it.
    EXPECT_EQ(loopback_test::runCommand("ls -d /tmp/callprobe-chat-* 2>/dev/null"), foldersBefore);

    // The manager's port taken: refused before any login.
    const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(5222);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(taken, 4), 0);
    int status = -1;
    const std::string output =
        runChatProbe("CALLPROBE_PASSWORD=", "--chat probe@localhost", &status);
    close(taken);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 2) << output;
    EXPECT_EQ(lastLine(output),
              "FAIL: the probe's own server: port 5222 of 127.0.0.1 is in use: give "
              "--xmpp-server")
        << output;
}

// The conversation on the probe's own server: each message sent is reported
// on the other side (kind 75), the room is entered, its message heard and
// left (kind 77), and the archive read after the second login returns both
// one-to-one messages and its end marker.
TEST(CallprobeChatOwnServer, HoldsAConversation) {
#ifndef UNI_CALLPROBE_PATH
    GTEST_SKIP() << "callprobe is not built with these tests";
#endif
    if (!ProsodyServer::available()) GTEST_SKIP() << "prosody is not installed";
    PrivateNetwork network;
    const std::string problem = network.enter();
    if (!problem.empty()) GTEST_SKIP() << problem;
    // Direct, and over BOSH, where a stanza must be qualified by jabber:client
    // or its children (a message's body) take the BOSH body's namespace.
    for (const std::string mode : {"", " --bosh"}) {
        SCOPED_TRACE(mode.empty() ? "direct" : "BOSH");
        int status = -1;
        const std::string output =
            runChatProbe("CALLPROBE_PASSWORD=", "--chat alice@localhost" + mode, &status);
        ASSERT_TRUE(WIFEXITED(status)) << output;
        EXPECT_EQ(WEXITSTATUS(status), 0) << output;
        EXPECT_EQ(lastLine(output), "PASS") << output;
        const std::string room = "probe@conference.localhost";
        for (const std::string& line : {
                 // One to one, both ways, each as a kind-75 report of the receiver.
                 std::string("bob: 75 message: jid=alice@localhost body=\"hello bob, alice here\""),
                 std::string(
                     "alice: 75 message: jid=1002@localhost body=\"hello alice, bob here\""),
                 // The room: entered by both, alice's message heard by bob, left.
                 "alice: 77 participants: room=" + room + " event=selfJoined",
                 "bob: 77 participants: room=" + room + " event=selfJoined",
                 "bob: 75 message: jid=" + room + "/",
                 "alice: 77 participants: room=" + room + " event=selfLeft",
                 // The archive after the second login: both messages, then its end.
                 std::string("alice read the archive of 1002@localhost: 2 message(s) and its end"),
                 std::string(
                     "alice: 75 message: jid=1002@localhost body=\"\" at= id= outgoing=false "
                     "archived=true"),
             }) {
            EXPECT_TRUE(hasLine(output, line)) << line << "\n" << output;
        }
        const auto countOf = [&](const std::string& text) {
            size_t count = 0;
            for (size_t at = output.find(text); at != std::string::npos;
                 at = output.find(text, at + 1))
                ++count;
            return count;
        };
        // Each one-to-one message once live and once from the archive.
        EXPECT_EQ(countOf("body=\"hello bob, alice here\""), 2u) << output;
        EXPECT_EQ(countOf("body=\"hello alice, bob here\""), 2u) << output;
        EXPECT_TRUE(hasLine(output, "body=\"hello bob, alice here\" at=")) << output;
        EXPECT_TRUE(hasLine(output, "body=\"hello room, alice here\"")) << output;
        EXPECT_EQ(countOf("logged out"), 3u) << output;
    }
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
             Case{"CALLPROBE_PASSWORD=x", "--chat 1001@example.com",
                  "without --xmpp-server the probe's own server serves the domain localhost"},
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
             Case{"CALLPROBE_PASSWORD=x", "--chat 1001@localhost --message 1002@localhost hi",
                  "--message goes with --xmpp-server"},
             Case{"CALLPROBE_PASSWORD=x",
                  "--chat 1001@localhost --xmpp-server localhost --message x",
                  "--message needs a JID and a text"},
             Case{"CALLPROBE_PASSWORD=x",
                  "--chat 1001@localhost --xmpp-server localhost --message localhost hi",
                  "--message takes the recipient's JID"},
             Case{"CALLPROBE_PASSWORD=x",
                  "--chat 1001@localhost --xmpp-server localhost --message 1002@localhost ''",
                  "--message takes a text that is not empty"},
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
