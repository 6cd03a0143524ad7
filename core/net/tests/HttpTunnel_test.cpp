#include "net/tunnel/HttpTunnel.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NtlmTestSupport.h"
#include "TunnelTestSupport.h"
#include "net/socket/DSocketTCPClient.h"

namespace {

using tunnel_test::Server;

constexpr int kTimeoutMs = 1000;

// One answer of the scripted proxy: bytes to send ("|PAUSE|" sends the parts
// with a pause between them), then close or go on. After a 2xx the proxy
// echoes, standing in for the destination.
struct Step {
    std::string reply;
    bool close = false;
};

class ScriptedProxy {
public:
    using Script = std::function<Step(const std::string& request, int index)>;

    explicit ScriptedProxy(Script script)
        : script_(std::move(script)), server_([this](int fd, int) { serve(fd); }) {}

    int port() const { return server_.port(); }
    int connections() const { return server_.connections(); }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> guard(mutex_);
        return requests_;
    }

private:
    void serve(int fd) {
        for (;;) {
            const std::string request = tunnel_test::readHeader(fd, 3000);
            if (request.empty()) return;
            int index;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                requests_.push_back(request);
                index = static_cast<int>(requests_.size()) - 1;
            }
            const Step step = script_(request, index);
            std::string rest = step.reply;
            for (size_t pause; (pause = rest.find("|PAUSE|")) != std::string::npos;) {
                tunnel_test::sendAll(fd, rest.substr(0, pause));
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                rest = rest.substr(pause + 7);
            }
            tunnel_test::sendAll(fd, rest);
            if (step.close) return;
            if (rest.find(" 200 ") != std::string::npos) {
                tunnel_test::echo(fd, 0);
                return;
            }
        }
    }

    Script script_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    Server server_;
};

const std::string kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
const std::string kBasic407 =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
    "Content-Length: 0\r\n\r\n";

bool hasBasicCredentials(const std::string& request) {
    return request.find("Proxy-Authorization: Basic dXNlcjE6cHcx\r\n") != std::string::npos;
}

// Wrong or missing credentials get another 407.
Step basicProxy(const std::string& request, int) {
    return {hasBasicCredentials(request) ? kEstablished : kBasic407};
}

class HttpTunnelConnect : public ::testing::Test {
protected:
    void SetUp() override { socket_ = new DSocketTCPClient(); }
    void TearDown() override { socket_->release(); }

    int connect(ScriptedProxy& proxy, const char* user = "user1", const char* password = "pw1",
                const char* host = "sip.example.com") {
        tunnel_.setProxy(true, "127.0.0.1", proxy.port(), user, password);
        return tunnel_.httpTunnelConnect(socket_, host, 5061, kTimeoutMs);
    }
    // Sends through the tunnel and reads the echo.
    std::string roundTrip(const std::string& text) {
        const int fd = socket_->getDescriptor();
        EXPECT_TRUE(tunnel_test::sendAll(fd, text));
        return tunnel_test::readExactly(fd, text.size(), 2000);
    }

    DSocketTCPClient* socket_ = nullptr;
    HttpTunnel tunnel_;
};

}  // namespace

TEST(HttpTunnel, SettingsCopiesAndText) {
    HttpTunnel a;
    a.setProxy(true, "proxy.local", 3128, "CORP\\u", "p");
    EXPECT_STREQ(a.toString().c_str(), "httpTunnel = proxy.local:3128 : true, resolved: 0.0.0.0");
    HttpTunnel b(&a);
    EXPECT_TRUE(b.isEnabled());
    EXPECT_STREQ(b.getProxyHost().c_str(), "proxy.local");
    EXPECT_EQ(b.getProxyPort(), 3128);
    EXPECT_STREQ(b.getProxyUser().c_str(), "CORP\\u");
    b.copyProxyFrom(nullptr);
    EXPECT_FALSE(b.isEnabled());
    EXPECT_TRUE(b.getProxyHost().isEmpty());
    EXPECT_EQ(b.getProxyPort(), 0);
    EXPECT_STREQ(b.toString().c_str(), "httpTunnel = :0 : false, resolved: 0.0.0.0");
}

TEST_F(HttpTunnelConnect, DisabledProxyDoesNothing) {
    ScriptedProxy proxy(basicProxy);
    tunnel_.setProxy(false, "127.0.0.1", proxy.port(), "user1", "pw1");
    EXPECT_EQ(tunnel_.httpTunnelConnect(socket_, "sip.example.com", 5061, kTimeoutMs), -5);
    EXPECT_EQ(tunnel_.getLastError(), -1);
    EXPECT_EQ(proxy.connections(), 0);
}

TEST_F(HttpTunnelConnect, EstablishedReplyEndsAfterOnePassAndKeepsTheStreamBytes) {
    // The destination's first bytes come in the same segment as the reply.
    ScriptedProxy proxy([](const std::string&, int) { return Step{kEstablished + "HELLO"}; });
    ASSERT_EQ(connect(proxy, "", ""), 0);
    EXPECT_EQ(tunnel_.getLastError(), 0);
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0],
              "CONNECT sip.example.com:5061 HTTP/1.1\r\nHOST: sip.example.com:5061\r\n\r\n");
    EXPECT_TRUE(socket_->isBlocking());
    EXPECT_EQ(tunnel_test::readExactly(socket_->getDescriptor(), 5, 2000), "HELLO");
    EXPECT_EQ(roundTrip("ping"), "ping");
    EXPECT_EQ(tunnel_.getResolvedAddress(), htonl(INADDR_LOOPBACK));

    // The next call tries the remembered address first.
    LogCapture log({"dedizezuvozav.HttpTunnel"});
    DSocketTCPClient* second = new DSocketTCPClient();
    EXPECT_EQ(tunnel_.httpTunnelConnect(second, "sip.example.com", 5061, kTimeoutMs), 0);
    second->release();
    EXPECT_NE(log.text().find("Proxy Address is valid: IP Address = 127.0.0.1"), std::string::npos);
}

TEST_F(HttpTunnelConnect, ChallengeWithConnectionCloseReconnectsAndSendsBasicOnce) {
    LogCapture log({"dedizezuvozav.HttpTunnel", "dedizezuvozav.HttpAuth"});
    ScriptedProxy proxy([](const std::string& request, int) {
        if (hasBasicCredentials(request)) return Step{kEstablished};
        return Step{
            "HTTP/1.0 407 Proxy Authentication Required\r\n"
            "Proxy-Authenticate: Basic realm=\"p\"\r\nConnection:  Close \r\n\r\n<html/>",
            true};
    });
    proxyReconnectSeen = false;
    ASSERT_EQ(connect(proxy), 0) << log.text();
    EXPECT_EQ(proxy.connections(), 2);
    ASSERT_EQ(proxy.requests().size(), 2u);
    EXPECT_FALSE(hasBasicCredentials(proxy.requests()[0]));
    EXPECT_TRUE(hasBasicCredentials(proxy.requests()[1]));
    EXPECT_TRUE(proxyReconnectSeen.load());
    EXPECT_EQ(roundTrip("after reconnect"), "after reconnect");

    const std::string text = log.text();
    EXPECT_NE(text.find("Proxy-Authorization: Basic ***"), std::string::npos) << text;
    EXPECT_EQ(text.find("dXNlcjE6cHcx"), std::string::npos) << text;
    EXPECT_EQ(text.find("pw1"), std::string::npos) << text;
}

TEST_F(HttpTunnelConnect, RefusedAndMissingCredentialsTable) {
    const struct {
        const char* user;
        const char* password;
        int lastError;
        size_t requests;
    } cases[] = {
        {"user1", "wrong", -4, 2},  // sent once, refused, never retried
        {"", "", -3, 1},
        {"user1", "", -3, 1},
    };
    for (const auto& k : cases) {
        ScriptedProxy proxy(basicProxy);
        HttpTunnel tunnel;
        tunnel.setProxy(true, "127.0.0.1", proxy.port(), k.user, k.password);
        DSocketTCPClient* socket = new DSocketTCPClient();
        EXPECT_EQ(tunnel.httpTunnelConnect(socket, "sip.example.com", 5061, kTimeoutMs), -5);
        socket->release();
        EXPECT_EQ(tunnel.getLastError(), k.lastError) << k.user << "/" << k.password;
        EXPECT_EQ(proxy.requests().size(), k.requests) << k.user << "/" << k.password;
    }
}

TEST_F(HttpTunnelConnect, ReadsADeclaredBodyInPartsBeforeAnsweringOnTheSameConnection) {
    ScriptedProxy proxy([](const std::string& request, int) {
        if (hasBasicCredentials(request)) return Step{kEstablished};
        return Step{
            "HTTP/1.1 407 Proxy Authentication Required\r\n"
            "Proxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 10\r\n\r\n12345|PAUSE|"
            "67890"};
    });
    ASSERT_EQ(connect(proxy), 0);
    EXPECT_EQ(proxy.connections(), 1);
    EXPECT_EQ(proxy.requests().size(), 2u);
    EXPECT_EQ(roundTrip("x"), "x");
}

TEST_F(HttpTunnelConnect, BodyCutShortIsAConnectFailure) {
    ScriptedProxy proxy([](const std::string&, int) {
        return Step{
            "HTTP/1.1 407 Proxy Authentication Required\r\n"
            "Proxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 10\r\n\r\n123456",
            true};
    });
    EXPECT_EQ(connect(proxy), -5);
    EXPECT_EQ(tunnel_.getLastError(), -2);
}

TEST_F(HttpTunnelConnect, InterimRepliesAreReadWithoutSendingTheRequestAgain) {
    // 100 and 200 in one segment: one request.
    ScriptedProxy together([](const std::string&, int) {
        return Step{"HTTP/1.1 100 Continue\r\n\r\n" + kEstablished};
    });
    ASSERT_EQ(connect(together), 0);
    EXPECT_EQ(together.requests().size(), 1u);
    EXPECT_EQ(roundTrip("y"), "y");

    // 100 and then a challenge: the credentials still go out.
    socket_->release();
    socket_ = new DSocketTCPClient();
    ScriptedProxy challenged([](const std::string& request, int) {
        if (hasBasicCredentials(request)) return Step{kEstablished};
        return Step{"HTTP/1.1 100 Continue\r\n\r\n|PAUSE|" + kBasic407};
    });
    ASSERT_EQ(connect(challenged), 0);
    EXPECT_EQ(challenged.requests().size(), 2u);
}

TEST_F(HttpTunnelConnect, EndlessNtlmChallengesAreBounded) {
    const ntlm_test::Bytes serverChallenge{1, 2, 3, 4, 5, 6, 7, 8};
    ntlm_test::Bytes info = ntlm_test::avPair(2, ntlm_test::unicode("CORP"));
    const ntlm_test::Bytes eol = ntlm_test::avPair(0, {});
    info.insert(info.end(), eol.begin(), eol.end());
    const std::string challenge =
        ntlm_test::base64(ntlm_test::challengeMessage(serverChallenge, info)).c_str();
    ScriptedProxy proxy([&](const std::string& request, int) {
        const bool ntlm = request.find("Proxy-Authorization: NTLM") != std::string::npos;
        return Step{"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM" +
                    (ntlm ? " " + challenge : std::string()) + "\r\nContent-Length: 0\r\n\r\n"};
    });
    EXPECT_EQ(connect(proxy, "CORP\\bob", "pw"), -5);
    EXPECT_EQ(tunnel_.getLastError(), -5);
    EXPECT_EQ(proxy.requests().size(), static_cast<size_t>(HttpTunnel::MAX_CONNECT_PASSES));
}

TEST_F(HttpTunnelConnect, SilentRefusedUnresolvableAndUnsafeDestinations) {
    // A proxy that never answers: the reply wait is bounded.
    Server silent([](int fd, int) { tunnel_test::readExactly(fd, 1 << 20, 2500); });
    tunnel_.setProxy(true, "127.0.0.1", silent.port(), "user1", "pw1");
    const int64_t start = MillisecondClock::monotonicNowMs64();
    EXPECT_EQ(tunnel_.httpTunnelConnect(socket_, "sip.example.com", 5061, 200), -5);
    EXPECT_EQ(tunnel_.getLastError(), -5);  // an empty reply has no status line
    EXPECT_LT(MillisecondClock::monotonicNowMs64() - start, 10000);

    HttpTunnel refused;
    refused.setProxy(true, "127.0.0.1", tunnel_test::closedPort(), "", "");
    DSocketTCPClient* other = new DSocketTCPClient();
    EXPECT_EQ(refused.httpTunnelConnect(other, "sip.example.com", 5061, kTimeoutMs), -5);
    EXPECT_EQ(refused.getLastError(), -2);
    other->release();

    HttpTunnel unnamed;
    unnamed.setProxy(true, "", 3128, "", "");
    other = new DSocketTCPClient();
    EXPECT_EQ(unnamed.httpTunnelConnect(other, "sip.example.com", 5061, kTimeoutMs), -5);
    EXPECT_EQ(unnamed.getLastError(), -1);
    other->release();

    // A destination that would add header lines is never sent.
    ScriptedProxy proxy(basicProxy);
    for (const char* host : {"evil\r\nX-Injected: 1", "a b", ""}) {
        other = new DSocketTCPClient();
        HttpTunnel tunnel;
        tunnel.setProxy(true, "127.0.0.1", proxy.port(), "user1", "pw1");
        EXPECT_EQ(tunnel.httpTunnelConnect(other, host, 5061, kTimeoutMs), -5);
        EXPECT_EQ(tunnel.getLastError(), -2);
        other->release();
    }
    EXPECT_EQ(proxy.connections(), 0);
}

TEST(HttpTunnelReadResponse, TruncatesAReplyThatFillsTheBuffer) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_TRUE(tunnel_test::sendAll(pair[1], std::string(100, 'a')));
    char buffer[64];
    EXPECT_EQ(HttpTunnel::readResponse(pair[0], buffer, sizeof(buffer), 500,
                                       UniLogger::getLogger("dedizezuvozav.HttpTunnel")),
              63);
    EXPECT_EQ(std::string(buffer), std::string(63, 'a'));
    close(pair[0]);
    close(pair[1]);
}
