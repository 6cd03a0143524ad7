// The tunnelled RTP endpoint: its sessions run over tunnelled UDP sockets to a
// local tunnel server that relays each tunnel's frames as UDP datagrams to the
// far end (a plain UDP endpoint) and back.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/thread/UniThread.h"
#include "net/socket/DSocketUDP.h"
#include "net/tests/TunnelTestSupport.h"
#include "rtp/packet/PacketRtcp.h"
#include "rtp/session/RtpEndpointDSocket.h"
#include "rtp/session/RtpEndpointDSocket_Tunneled.h"
#include "rtp/session/RtpSessionDSocket.h"
#include "rtp/srtp/SrtpProcessor.h"
#include "support/FakeRtpSessionListener.h"
#include "support/RtpTestPackets.h"
#include "support/SrtpTestKeys.h"
#include "testbed/FreePorts.h"

namespace {

// The ports of each endpoint.
constexpr int kEndpointPorts = 40;

DSocketAddr loopback(int port) {
    DSocketAddr address;
    address.setLoopback(false, port);
    return address;
}

// The text of a string member of the setup message.
std::string member(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    const size_t start = json.find(key);
    if (start == std::string::npos) return std::string();
    const size_t end = json.find('"', start + key.size());
    return end == std::string::npos ? std::string()
                                    : json.substr(start + key.size(), end - start - key.size());
}

// A tunnel server that relays: after the setup exchange, each data frame of a
// tunnel leaves a UDP socket of its own towards the setup's RemoteIP and
// RemotePort, and what comes back to that socket returns as a data frame.
class RelayingTunnelServer {
public:
    RelayingTunnelServer() : server_([this](int fd, int) { serve(fd); }) {}
    ~RelayingTunnelServer() { stop(); }

    int port() const { return server_.port(); }
    std::vector<std::string> setups() {
        std::lock_guard<std::mutex> guard(mutex_);
        return setups_;
    }
    void stop() {
        stopping_ = true;
        server_.stop();
    }

private:
    void serve(int fd) {
        int kind = -1;
        const std::string setup = tunnel_test::readFrame(fd, &kind, 3000);
        if (kind != 0) return;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            setups_.push_back(setup);
        }
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port =
            htons(static_cast<uint16_t>(std::stoi("0" + member(setup, "RemotePort"))));
        inet_pton(AF_INET, member(setup, "RemoteIP").c_str(), &remote.sin_addr);
        if (!tunnel_test::sendAll(fd, tunnel_test::frame("{\"ResponseCode\":200}", 0))) return;

        const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        while (!stopping_) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {udp, POLLIN, 0}};
            if (poll(fds, 2, 20) <= 0) continue;
            if (fds[0].revents != 0) {
                const std::string data = tunnel_test::readFrame(fd, &kind, 1000);
                if (kind != 1) break;
                sendto(udp, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&remote),
                       sizeof(remote));
            }
            if (fds[1].revents != 0) {
                char buffer[2048];
                const ssize_t got = recv(udp, buffer, sizeof(buffer), 0);
                if (got > 0 &&
                    !tunnel_test::sendAll(fd, tunnel_test::frame(std::string(buffer, got), 1))) {
                    break;
                }
            }
        }
        close(udp);
    }

    std::mutex mutex_;
    std::vector<std::string> setups_;
    std::atomic<bool> stopping_{false};
    tunnel_test::Server server_;
};

RtpTunnelSettings tunnelTo(int port) {
    RtpTunnelSettings settings;
    settings.enabled = true;
    settings.server = UniStr("127.0.0.1");
    settings.port = port;
    settings.tls = false;
    settings.user = UniStr("alice");
    return settings;
}

// Endpoints on free loopback ports of their own; null when none could be had.
RtpEndpointDSocket_Tunneled* newTunnelEndpoint(const RtpTunnelSettings* settings) {
    const loopback_test::LoopbackPortRange ports = loopback_test::freeLoopbackRange(kEndpointPorts);
    if (!ports.found()) return nullptr;
    return new RtpEndpointDSocket_Tunneled(loopback(0), ports.first, ports.last, 0, 1, 1,
                                           loopback(0), settings);
}

RtpEndpointDSocket* newPlainEndpoint() {
    const loopback_test::LoopbackPortRange ports = loopback_test::freeLoopbackRange(kEndpointPorts);
    if (!ports.found()) return nullptr;
    return new RtpEndpointDSocket(loopback(0), ports.first, ports.last, 0, 1, 1, loopback(0));
}

int localPort(RtpSessionDSocket* session, int protocol) {
    DSocketAddr address;
    session->getAddress(RtpSession::SITE_LOCAL, RtpSession::DIR_DST, protocol,
                        RtpSession::CTX_CURRENT, address);
    return address.getPort();
}

// The receive buffer a stream socket reports after asking for bytes.
int tcpReceiveBufferFor(int bytes) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
    int value = 0;
    socklen_t length = sizeof(value);
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, &length);
    close(fd);
    return value;
}

void sendStream(RtpSession* session, uint32_t ssrc, int count) {
    for (int i = 0; i < count; ++i) {
        auto bytes = rtp_test::makeRtp(static_cast<uint16_t>(i), static_cast<uint32_t>(i) * 160u,
                                       ssrc, 0, 160);
        PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
        rtp.decode();
        EXPECT_EQ(RtpSession::ERROR_NO_ERROR, rtp_test::sendRtpWaitingForRoom(session, rtp));
        if (i % 2 == 1) UniThread::sleepMs(1);
    }
}

TEST(RtpEndpointTunnelThreads, DisabledSettingsOpenNoSession) {
    auto* none = newTunnelEndpoint(nullptr);
    ASSERT_NE(nullptr, none);
    EXPECT_FALSE(none->isTunnelEnabled());
    EXPECT_EQ(nullptr, none->openSession("AUDIO"));
    none->release();

    RtpTunnelSettings disabled = tunnelTo(443);
    disabled.enabled = false;
    auto* off = newTunnelEndpoint(&disabled);
    ASSERT_NE(nullptr, off);
    EXPECT_EQ(nullptr, off->openSession("AUDIO"));
    EXPECT_EQ(0, off->getTunnelServer().length());
    off->release();

    RtpTunnelSettings overlong = tunnelTo(443);
    overlong.server = UniStr(std::string(256, 'h').c_str());
    auto* refused = newTunnelEndpoint(&overlong);
    ASSERT_NE(nullptr, refused);
    EXPECT_FALSE(refused->isTunnelEnabled());
    EXPECT_EQ(nullptr, refused->openSession("AUDIO"));
    refused->release();
}

TEST(RtpEndpointTunnelThreads, AudioGetsSmallSocketBuffers) {
    const RtpTunnelSettings settings = tunnelTo(tunnel_test::closedPort());
    auto* endpoint = newTunnelEndpoint(&settings);
    ASSERT_NE(nullptr, endpoint);
    auto* audio = static_cast<RtpSessionDSocket*>(endpoint->openSession("AUDIO"));
    auto* video = static_cast<RtpSessionDSocket*>(endpoint->openSession("VIDEO"));
    ASSERT_NE(nullptr, audio);
    ASSERT_NE(nullptr, video);
    EXPECT_TRUE(audio->getRtpSocket()->isTunnelled());
    EXPECT_EQ(tcpReceiveBufferFor(8192), audio->getRtpSocket()->getReceiveBufferSize());
    EXPECT_EQ(tcpReceiveBufferFor(65536), video->getRtpSocket()->getReceiveBufferSize());
    EXPECT_EQ(localPort(audio, RtpSession::PROTO_RTP) + 1,
              localPort(audio, RtpSession::PROTO_RTCP));
    for (RtpSessionDSocket* session : {audio, video}) {
        session->close();
        session->release();
    }
    endpoint->release();
}

// A tunnelled session and a plain one exchange SRTP through the tunnel
// server; the plain side answers to the relay's addresses it learnt.
TEST(RtpEndpointTunnelThreads, SessionsTalkThroughTheTunnel) {
    constexpr int kEachWay = 400;
    RelayingTunnelServer server;
    const RtpTunnelSettings settings = tunnelTo(server.port());
    auto* tunnelled = newTunnelEndpoint(&settings);
    auto* plain = newPlainEndpoint();
    ASSERT_TRUE(tunnelled != nullptr && plain != nullptr);
    // Video sessions: their buffer pool takes a stream at full pace.
    auto* a = static_cast<RtpSessionDSocket*>(tunnelled->openSession("VIDEO"));
    auto* b = static_cast<RtpSessionDSocket*>(plain->openSession("VIDEO"));
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    FakeRtpSessionListener listenerA;
    FakeRtpSessionListener listenerB;
    a->setListener(&listenerA);
    b->setListener(&listenerB);
    SrtpProfileInfo info;
    ASSERT_TRUE(a->setKeyEncrypt(rtp_test::makeSrtpContext(true, 1, &info), &info, true));
    ASSERT_TRUE(b->setKeyDecrypt(rtp_test::makeSrtpContext(false, 1, &info), &info, true));
    ASSERT_TRUE(b->setKeyEncrypt(rtp_test::makeSrtpContext(true, 2, &info), &info, true));
    ASSERT_TRUE(a->setKeyDecrypt(rtp_test::makeSrtpContext(false, 2, &info), &info, true));
    ASSERT_TRUE(b->switchContext(RtpSession::CTX_REFLECTIVE));

    const int rtpB = localPort(b, RtpSession::PROTO_RTP);
    const int rtcpB = localPort(b, RtpSession::PROTO_RTCP);
    ASSERT_TRUE(a->setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTP,
                              RtpSession::CTX_SIGNALING, loopback(rtpB)));
    ASSERT_TRUE(a->setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_ALL, RtpSession::PROTO_RTCP,
                              RtpSession::CTX_SIGNALING, loopback(rtcpB)));
    // The burst after new addresses opens both tunnels.
    a->sendKeepAlives(1, true, true);

    std::thread senderA(sendStream, a, 0xA, kEachWay);
    ASSERT_TRUE(listenerB.waitForRtp(1, 5000));
    std::thread senderB(sendStream, b, 0xB, kEachWay);
    senderA.join();
    senderB.join();
    // The relay hands a stream's frames on as UDP bursts, which a slow
    // receiver (a sanitizer build) may partly lose; B could answer only once
    // it had learnt where A's media came from.
    EXPECT_TRUE(listenerB.waitForRtp(kEachWay * 9 / 10, 5000));
    EXPECT_TRUE(listenerA.waitForRtp(kEachWay * 9 / 10, 5000));
    for (const FakeRtpSessionListener* listener : {&listenerA, &listenerB}) {
        const auto packets = listener->rtp();
        for (size_t i = 1; i < packets.size(); ++i) {
            EXPECT_LT(packets[i - 1].sequenceNumber, packets[i].sequenceNumber);
        }
    }
    // Reports travel the RTCP tunnel, and back to its learnt address.
    EXPECT_TRUE(listenerB.waitForRtcp(PacketRtcp::PT_SR, 4000));
    EXPECT_TRUE(listenerA.waitForRtcp(PacketRtcp::PT_SR, 4000));

    const std::vector<std::string> setups = server.setups();
    ASSERT_EQ(2u, setups.size());
    bool sawRtp = false;
    bool sawRtcp = false;
    for (const std::string& setup : setups) {
        EXPECT_EQ("127.0.0.1", member(setup, "RemoteIP")) << setup;
        EXPECT_EQ("UDP", member(setup, "Transport")) << setup;
        EXPECT_EQ("alice", member(setup, "LocalUser")) << setup;
        EXPECT_EQ("127.0.0.1", member(setup, "LocalIP")) << setup;
        if (member(setup, "Type") == "RTP-VIDEO") {
            sawRtp = true;
            EXPECT_EQ(std::to_string(rtpB), member(setup, "RemotePort"));
        }
        if (member(setup, "Type") == "RTCP-VIDEO") {
            sawRtcp = true;
            EXPECT_EQ(std::to_string(rtcpB), member(setup, "RemotePort"));
        }
    }
    EXPECT_TRUE(sawRtp);
    EXPECT_TRUE(sawRtcp);
    // B learnt the relay's socket, never A's own port.
    DSocketAddr learnt;
    ASSERT_TRUE(b->getAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTP,
                              RtpSession::CTX_CURRENT, learnt));
    EXPECT_NE(localPort(a, RtpSession::PROTO_RTP), learnt.getPort());
    EXPECT_EQ(1, listenerB.reflectiveRtp());

    for (RtpSessionDSocket* session : {a, b}) {
        session->close();
        session->release();
    }
    server.stop();
    tunnelled->release();
    plain->release();
}

}  // namespace
