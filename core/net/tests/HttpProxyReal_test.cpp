// CONNECT through real proxies started by the test on loopback ports:
// tinyproxy with Basic authentication and squid with Digest authentication
// (its digest_file_auth helper over a password file the test writes).

#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "TunnelTestSupport.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/tunnel/DSocketTCPClient_Tunneled.h"
#include "net/tunnel/DSocketUDP_Tunneled.h"
#include "net/tunnel/HttpTunnel.h"
#include "net/tunnel/ReaderDSocket_Tunneled.h"
#include "net/tunnel/WriterDSocket_Tunneled.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

namespace {

using tunnel_test::Server;

constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";
constexpr const char* kSquid = "/usr/sbin/squid";
constexpr const char* kDigestHelper = "/usr/lib/squid/digest_file_auth";
constexpr int kTimeoutMs = 3000;

// A proxy process with its own configuration, pid and log files in a
// temporary folder, in the foreground, stopped when the suite ends.
struct RealProxy {
    ScratchFolder folder;
    ChildProcess process;
    int port = 0;
    bool ready = false;
    std::string problem;

    // Listening within timeoutMs, and the process still running.
    bool waitListening(int timeoutMs) {
        const int64_t deadline = MillisecondClock::monotonicNowMs64() + timeoutMs;
        while (process.running() && MillisecondClock::monotonicNowMs64() < deadline) {
            if (tunnel_test::waitListening(port, 100)) return true;
        }
        return false;
    }
    std::string log(const char* name) const { return test_files::readFile(folder / name); }
};

// A CONNECT through the proxy to the echo server, then a round trip.
struct Attempt {
    int result;
    int lastError;
    std::string echoed;
};

Attempt connectThrough(int proxyPort, int targetPort, const char* user, const char* password) {
    HttpTunnel tunnel;
    tunnel.setProxy(true, "127.0.0.1", proxyPort, user, password);
    DSocketTCPClient* socket = new DSocketTCPClient();
    Attempt attempt{tunnel.httpTunnelConnect(socket, "127.0.0.1", targetPort, kTimeoutMs),
                    tunnel.getLastError(), ""};
    if (attempt.result == 0) {
        tunnel_test::sendAll(socket->getDescriptor(), "hello through the proxy");
        attempt.echoed = tunnel_test::readExactly(socket->getDescriptor(), 23, kTimeoutMs);
    }
    socket->release();
    return attempt;
}

class TinyproxyBasic : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        proxy_ = new RealProxy;
        echo_ = new Server(tunnel_test::echo);
        if (!tunnel_test::programExists(kTinyproxy)) {
            proxy_->problem = "tinyproxy is not installed (scripts/install-deps.sh)";
            return;
        }
        proxy_->port = tunnel_test::closedPort();
        proxy_->folder.write("tinyproxy.conf",
                             "Port " + std::to_string(proxy_->port) +
                                 "\nListen 127.0.0.1\nTimeout 30\nPidFile \"" +
                                 proxy_->folder / "tinyproxy.pid" + "\"\nLogFile \"" +
                                 proxy_->folder / "tinyproxy.log" +
                                 "\"\nLogLevel Info\nMaxClients 16\nAllow 127.0.0.1\n"
                                 "BasicAuth user1 Secret1\n");
        proxy_->process.start({kTinyproxy, "-d", "-c", proxy_->folder / "tinyproxy.conf"},
                              proxy_->folder / "stdout.log");
        proxy_->ready = proxy_->waitListening(5000);
        if (!proxy_->ready)
            proxy_->problem = "tinyproxy did not start: " + proxy_->log("stdout.log");
    }
    static void TearDownTestSuite() {
        delete proxy_;
        delete echo_;
    }
    void SetUp() override { ASSERT_TRUE(proxy_->ready) << proxy_->problem; }

    static RealProxy* proxy_;
    static Server* echo_;
};
RealProxy* TinyproxyBasic::proxy_ = nullptr;
Server* TinyproxyBasic::echo_ = nullptr;

class SquidDigest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        proxy_ = new RealProxy;
        echo_ = new Server(tunnel_test::echo);
        if (!tunnel_test::programExists(kSquid) || !tunnel_test::programExists(kDigestHelper)) {
            proxy_->problem = "squid is not installed (scripts/install-deps.sh)";
            return;
        }
        // Run as root, squid works as its own unprivileged user: it must be
        // able to write its pid and log files and read the password file.
        chmod(proxy_->folder.path().c_str(), 0777);
        const std::string passwords = proxy_->folder.write("digest.pw", "Mufasa:Circle Of Life\n");
        chmod(passwords.c_str(), 0644);
        proxy_->port = tunnel_test::closedPort();
        const std::string dir = proxy_->folder.path();
        proxy_->folder.write(
            "squid.conf",
            "http_port 127.0.0.1:" + std::to_string(proxy_->port) + "\npid_filename " + dir +
                "/squid.pid\ncache_log " + dir +
                "/cache.log\naccess_log none\ncache deny all\n"
                "cache_mem 8 MB\ncoredump_dir " +
                dir +
                "\nnetdb_filename none\n"
                "pinger_enable off\nshutdown_lifetime 0 seconds\n"
                "auth_param digest program " +
                kDigestHelper + " " + passwords +
                "\n"
                "auth_param digest children 1\nauth_param digest realm tunnel-test\n"
                "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n");
        chmod((proxy_->folder / "squid.conf").c_str(), 0644);
        proxy_->process.start({kSquid, "-N", "-f", dir + "/squid.conf"}, dir + "/stdout.log");
        proxy_->ready = proxy_->waitListening(15000);
        if (!proxy_->ready) proxy_->problem = "squid did not start: " + proxy_->log("cache.log");
    }
    static void TearDownTestSuite() {
        delete proxy_;
        delete echo_;
    }
    void SetUp() override { ASSERT_TRUE(proxy_->ready) << proxy_->problem; }

    static RealProxy* proxy_;
    static Server* echo_;
};
RealProxy* SquidDigest::proxy_ = nullptr;
Server* SquidDigest::echo_ = nullptr;

// The first frame the tunnelled reader delivers; empty when none came.
std::string firstFrame(ReaderDSocket* reader) {
    char buffer[64];
    int n = 0;
    for (int i = 0; i < 400 && n == 0; ++i) {
        n = static_cast<ReaderDSocket_Tunneled*>(reader)->readFrame(buffer, sizeof(buffer), true);
    }
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

TEST_F(TinyproxyBasic, ConnectsWithTheRightPasswordOnly) {
    LogCapture log({"dedizezuvozav.HttpTunnel", "dedizezuvozav.HttpAuth"});
    const Attempt good = connectThrough(proxy_->port, echo_->port(), "user1", "Secret1");
    EXPECT_EQ(good.result, 0) << proxy_->log("tinyproxy.log");
    EXPECT_EQ(good.lastError, 0);
    EXPECT_EQ(good.echoed, "hello through the proxy");

    const Attempt wrong = connectThrough(proxy_->port, echo_->port(), "user1", "Secret2");
    EXPECT_EQ(wrong.result, -5);
    // tinyproxy refuses wrong credentials with 401 rather than 407: reason
    // NOT_PROXY_AUTH, an authentication failure.
    EXPECT_EQ(wrong.lastError, HttpTunnel::TUNNEL_ERROR_AUTH);
    EXPECT_NE(log.text().find("Reason:HTTP_AUTH_FAILURE_REASON_NOT_PROXY_AUTH"), std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find("Secret"), std::string::npos);

    const Attempt none = connectThrough(proxy_->port, echo_->port(), "", "");
    EXPECT_EQ(none.result, -5);
    EXPECT_EQ(none.lastError, HttpTunnel::TUNNEL_ERROR_NO_CREDENTIALS);
}

TEST_F(TinyproxyBasic, TunnelledClientReachesTheTunnelServerThroughTheProxy) {
    tunnel_test::FakeTunnelServer tunnelServer({"{\"ResponseCode\":200}"});
    HttpTunnel settings;
    settings.setProxy(true, "127.0.0.1", proxy_->port, "user1", "Secret1");
    auto* client = new DSocketTCPClient_Tunneled("127.0.0.1", tunnelServer.port(), false, "SIP",
                                                 "10.0.0.5", "bob", &settings);
    ASSERT_TRUE(client->connect("sip.example.com", 5061, kTimeoutMs))
        << client->getLastError() << " " << client->HttpTunnel::getLastError();
    EXPECT_NE(tunnelServer.setup().find("\"RemoteIP\":\"sip.example.com\""), std::string::npos);
    WriterDSocket* writer = client->getWriter();
    ReaderDSocket* reader = client->getReader();
    EXPECT_EQ(writer->writeBytes("OPTIONS", 7), 7);
    EXPECT_EQ(firstFrame(reader), "OPTIONS");
    writer->release();
    reader->release();
    client->release();
}

TEST_F(TinyproxyBasic, UdpSocketPreConnectsOnceAReconnectWasSeen) {
    tunnel_test::FakeTunnelServer tunnelServer({"{\"ResponseCode\":200}"});
    HttpTunnel settings;
    settings.setProxy(true, "127.0.0.1", proxy_->port, "user1", "Secret1");
    // tinyproxy closes the connection after its challenge, so a first
    // connection has to reconnect: from then on UDP sockets pre-connect.
    proxyReconnectSeen = false;
    auto* first = new DSocketTCPClient_Tunneled("127.0.0.1", tunnelServer.port(), false, "SIP", "",
                                                "", &settings);
    ASSERT_TRUE(first->connect("sip.example.com", 5061, kTimeoutMs));
    first->release();
    ASSERT_TRUE(proxyReconnectSeen.load());

    auto* udp = new DSocketUDP_Tunneled("127.0.0.1", tunnelServer.port(), false, "RTP-2", "", "",
                                        &settings);
    EXPECT_TRUE(udp->wasPreConnected());
    EXPECT_EQ(udp->getPreConnectResult(), 0);
    WriterDSocket* writer = udp->getWriter();
    ReaderDSocket* reader = udp->getReader();
    EXPECT_EQ(static_cast<WriterDSocket_Tunneled*>(writer)->sendTo("rtp", 3, "192.0.2.20", 30000),
              3);
    EXPECT_EQ(firstFrame(reader), "rtp");
    writer->release();
    reader->release();
    udp->release();
}

TEST_F(SquidDigest, ConnectsWithTheRightPasswordOnly) {
    LogCapture log({"dedizezuvozav.HttpTunnel", "dedizezuvozav.HttpAuth"});
    const Attempt good = connectThrough(proxy_->port, echo_->port(), "Mufasa", "Circle Of Life");
    EXPECT_EQ(good.result, 0) << proxy_->log("cache.log");
    EXPECT_EQ(good.lastError, 0);
    EXPECT_EQ(good.echoed, "hello through the proxy");
    EXPECT_NE(log.text().find("performDigestAuth - returning status 3"), std::string::npos);
    EXPECT_EQ(log.text().find("Circle Of Life"), std::string::npos);

    const Attempt wrong = connectThrough(proxy_->port, echo_->port(), "Mufasa", "Circle of life");
    EXPECT_EQ(wrong.result, -5);
    EXPECT_EQ(wrong.lastError, HttpTunnel::TUNNEL_ERROR_CREDENTIALS);

    const Attempt unknown = connectThrough(proxy_->port, echo_->port(), "Simba", "Circle Of Life");
    EXPECT_EQ(unknown.lastError, HttpTunnel::TUNNEL_ERROR_CREDENTIALS);
}
