#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TunnelTestSupport.h"
#include "log/json/JSON_object.h"
#include "net/socket/ReaderHandlerUDP.h"
#include "net/socket/ReaderHandlerUDPListener.h"
#include "net/tunnel/DSocketTCPClient_Tunneled.h"
#include "net/tunnel/DSocketUDP_Tunneled.h"
#include "net/tunnel/ReaderDSocket_Tunneled.h"
#include "net/tunnel/TunnelCommon.h"
#include "net/tunnel/WriterDSocket_Tunneled.h"

namespace {

using tunnel_test::FakeTunnelServer;
using tunnel_test::frame;
using tunnel_test::PairedTcpClient;
using tunnel_test::Server;

// A TunnelCommon on its own, for the setup text.
class Settings : public TunnelCommon {};

// A connected loopback TCP pair: client (ours) and server (the test's).
struct TcpPair {
    TcpPair(int clientSendBuffer = 0, int serverReceiveBuffer = 0) {
        int port = 0;
        const int listenFd = tunnel_test::listenLoopback(&port);
        if (serverReceiveBuffer > 0) {
            setsockopt(listenFd, SOL_SOCKET, SO_RCVBUF, &serverReceiveBuffer,
                       sizeof(serverReceiveBuffer));
        }
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (clientSendBuffer > 0) {
            setsockopt(client, SOL_SOCKET, SO_SNDBUF, &clientSendBuffer, sizeof(clientSendBuffer));
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        server = tunnel_test::acceptWithin(listenFd, 2000);
        close(listenFd);
    }
    ~TcpPair() { close(server); }  // the client end belongs to the socket object
    int client = -1;
    int server = -1;
};

// A socket of our side over the pair's client end, with its framed reader
// and writer.
struct Framed {
    explicit Framed(int fd) : socket(new PairedTcpClient(fd)) {
        reader = new ReaderDSocket_Tunneled(socket);
        writer = new WriterDSocket_Tunneled(socket);
    }
    ~Framed() {
        reader->release();
        writer->release();
        socket->release();
    }
    PairedTcpClient* socket;
    ReaderDSocket_Tunneled* reader;
    WriterDSocket_Tunneled* writer;
};

std::string readOne(ReaderDSocket_Tunneled* reader, int size = 70000, int tries = 400) {
    std::vector<char> buffer(static_cast<size_t>(size));
    for (int i = 0; i < tries; ++i) {
        const int n = reader->readFrame(buffer.data(), size, true);
        if (n > 0) return std::string(buffer.data(), static_cast<size_t>(n));
        if (n < 0) break;
    }
    return "<none>";
}

}  // namespace

TEST(TunnelSetup, MessageHasTheSevenMembersInOrder) {
    Settings settings;
    ASSERT_TRUE(settings.init("tunnel.example.com", 443, true, "SIP", "10.0.0.5", nullptr));
    UniStr text("old contents");
    settings.buildSetupMessage(text, "192.0.2.10", 5061, "TLS");
    EXPECT_STREQ(text.c_str(),
                 "{\"Event\":\"setup\",\"RemoteIP\":\"192.0.2.10\",\"RemotePort\":\"5061\","
                 "\"Transport\":\"TLS\",\"Type\":\"SIP\",\"LocalIP\":\"10.0.0.5\","
                 "\"LocalUser\":\"\"}");
}

TEST(TunnelSetup, HostileTextsCannotChangeTheDocument) {
    const char* user = "bob\",\"Event\":\"teardown";
    const char* type = "RTP-a\\\"}\n{";
    const char* remote = "x\"y\r\n\x01z";
    Settings settings;
    ASSERT_TRUE(settings.init("t", 443, false, type, "10.0.0.5", user));
    UniStr text;
    settings.buildSetupMessage(text, remote, 30000, "UDP");
    JSON_object parsed;
    ASSERT_TRUE(parsed.fromString(text)) << text.c_str();
    ASSERT_EQ(parsed.getCount(), 7) << text.c_str();
    const char* names[] = {"Event", "RemoteIP", "RemotePort", "Transport",
                           "Type",  "LocalIP",  "LocalUser"};
    const char* values[] = {"setup", remote, "30000", "UDP", type, "10.0.0.5", user};
    for (int i = 0; i < 7; ++i) {
        EXPECT_STREQ(parsed.getMemberAt(i)->getName().c_str(), names[i]);
        EXPECT_STREQ(parsed.getString(UniStr(names[i])).c_str(), values[i]) << names[i];
    }
}

TEST(TunnelSetup, OverLongTextsAreRefused) {
    Settings settings;
    const std::string fits(255, 'h');
    EXPECT_TRUE(settings.init(fits.c_str(), 443, false, "SIP", "", ""));
    EXPECT_EQ(settings.getTunnelHost().length(), 255);
    const std::string tooLong(256, 'h');
    EXPECT_FALSE(settings.init(tooLong.c_str(), 443, false, "SIP", "", ""));
    EXPECT_TRUE(settings.getTunnelHost().isEmpty());
}

TEST(TunnelFrameWriter, FrameSizesKindsAndBuffers) {
    TcpPair pair;
    Framed ours(pair.client);
    const struct {
        int length;
        bool setup;
        int result;
        bool inlineFrame;
    } cases[] = {
        {0, false, 0, true},        {5, true, 5, true},           {2044, false, 2044, true},
        {2045, false, 2045, false}, {65531, false, 65531, false}, {65532, false, -1, false},
    };
    for (const auto& k : cases) {
        const std::string data(static_cast<size_t>(k.length), 'd');
        EXPECT_EQ(ours.writer->writeFrame(data.data(), k.length, k.setup), k.result) << k.length;
        if (k.result < 0) continue;
        EXPECT_EQ(ours.writer->lastFrameWasInline(), k.inlineFrame) << k.length;
        const std::string header = tunnel_test::readExactly(pair.server, 4, 2000);
        ASSERT_EQ(header.size(), 4u);
        EXPECT_EQ(header[0], '\0');
        EXPECT_EQ(header[1], k.setup ? '\0' : '\1');
        EXPECT_EQ((static_cast<uint8_t>(header[2]) << 8) | static_cast<uint8_t>(header[3]),
                  k.length);
        EXPECT_EQ(tunnel_test::readExactly(pair.server, static_cast<size_t>(k.length), 2000), data);
    }
    // Nothing of the refused frame reached the stream.
    EXPECT_EQ(tunnel_test::readExactly(pair.server, 1, 50), "");
}

TEST(TunnelFrameReader, SplitCoalescedShortBufferAndPartialFrames) {
    TcpPair pair;
    Framed ours(pair.client);
    char buffer[300];
    auto read = [&](int size) { return ours.reader->readFrame(buffer, size, true); };

    // Two frames in one segment come out one by one.
    tunnel_test::sendAll(pair.server, frame("first") + frame("second!"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(read(300), 5);
    EXPECT_EQ(std::string(buffer, 5), "first");
    EXPECT_EQ(read(300), 7);
    EXPECT_EQ(std::string(buffer, 7), "second!");
    EXPECT_EQ(read(300), 0);
    EXPECT_EQ(ours.reader->getLastError(), -12);

    // A header in two parts, then a payload in two parts.
    const std::string whole = frame(std::string(200, 'p'));
    const size_t cuts[] = {2, 4, 150, whole.size()};
    size_t sent = 0;
    for (size_t cut : cuts) {
        tunnel_test::sendAll(pair.server, whole.substr(sent, cut - sent));
        sent = cut;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (cut < whole.size()) {
            EXPECT_EQ(read(300), 0) << cut;
            EXPECT_EQ(ours.reader->getLastError(), -12) << cut;
        }
    }
    // Too small a buffer leaves the frame for a larger one.
    EXPECT_EQ(read(100), 0);
    EXPECT_EQ(ours.reader->getLastError(), ReaderDSocket_Tunneled::ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(read(300), 200);
    EXPECT_EQ(std::string(buffer, 200), std::string(200, 'p'));

    // An empty frame, then the peer closes: the end shows as a negative.
    tunnel_test::sendAll(pair.server, frame(""));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(read(300), 0);
    EXPECT_EQ(ours.reader->getLastError(), 0);
    shutdown(pair.server, SHUT_WR);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LT(read(300), 0);
}

TEST(TunnelFrameWriter, APartlySentFrameGoesOutWholeBeforeTheNextOne) {
    TcpPair pair(4096, 4096);
    Framed ours(pair.client);
    ours.writer->setSendWaitMs(30);
    const std::string big(60000, 'A');
    // The peer reads nothing yet: the frame cannot go out whole.
    EXPECT_EQ(ours.writer->writeFrame(big.data(), static_cast<int>(big.size()), false), -1);
    ASSERT_TRUE(ours.writer->hasPendingFrame());

    std::vector<std::string> frames;
    std::thread peer([&] {
        for (int i = 0; i < 2; ++i) {
            int kind = -1;
            frames.push_back(tunnel_test::readFrame(pair.server, &kind, 5000));
        }
    });
    ours.writer->setSendWaitMs(5000);
    EXPECT_EQ(ours.writer->writeFrame("next", 4, false), 4);
    EXPECT_FALSE(ours.writer->hasPendingFrame());
    peer.join();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], big);
    EXPECT_EQ(frames[1], "next");
}

TEST(TunnelledTcpClient, OpensTheTunnelAndCarriesFrames) {
    // The first answer is not an acceptance and is only logged.
    FakeTunnelServer server(
        {"{\"ResponseCode\":403}", "{\"Event\":\"setup\",\"ResponseCode\":200}"});
    auto* client = new DSocketTCPClient_Tunneled("127.0.0.1", server.port(), false, "SIP",
                                                 "10.0.0.5", "alice", nullptr);
    EXPECT_TRUE(client->isTunnelled());
    ASSERT_TRUE(client->connect("sip.example.com", 5061, 2000)) << client->getLastError();
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(server.setupKind(), 0);
    EXPECT_EQ(
        server.setup(),
        std::string("{\"Event\":\"setup\",\"RemoteIP\":\"sip.example.com\",\"RemotePort\":"
                    "\"5061\",\"Transport\":\"TCP\",\"Type\":\"SIP\",\"LocalIP\":\"10.0.0.5\","
                    "\"LocalUser\":\"alice\"}") +
            '\0');
    EXPECT_TRUE(client->connect("sip.example.com", 5061, 2000));  // already connected
    WriterDSocket* writer = client->getWriter();
    ReaderDSocket* reader = client->getReader();
    ASSERT_NE(dynamic_cast<WriterDSocket_Tunneled*>(writer), nullptr);
    EXPECT_EQ(writer->writeBytes("REGISTER", 8), 8);
    EXPECT_EQ(readOne(static_cast<ReaderDSocket_Tunneled*>(reader)), "REGISTER");
    writer->release();
    reader->release();
    client->release();
}

TEST(TunnelledTcpClient, FailuresSetTheSocketError) {
    const int refusedPort = tunnel_test::closedPort();
    auto* refused =
        new DSocketTCPClient_Tunneled("127.0.0.1", refusedPort, false, "SIP", "", "", nullptr);
    EXPECT_FALSE(refused->connect("sip.example.com", 5061, 500));
    EXPECT_EQ(refused->getLastError(), DSocket::ERROR_CONNECT);
    refused->release();

    // Without a tunnel host the socket only asks a proxy, and none is set.
    auto* plain = new DSocketTCPClient_Tunneled(nullptr, 0, false, "HTTP", "", "", nullptr);
    EXPECT_FALSE(plain->isTunnelled());
    EXPECT_FALSE(plain->connect("www.example.com", 443, 500));
    EXPECT_EQ(plain->getLastError(), DSocket::ERROR_CONNECT);
    EXPECT_EQ(plain->HttpTunnel::getLastError(), -1);
    plain->release();
}

TEST(TunnelledUdp, FirstSendOpensTheTunnelWithItsDestination) {
    FakeTunnelServer server({"{\"ResponseCode\":200}"});
    auto* udp = new DSocketUDP_Tunneled("127.0.0.1", server.port(), false, "RTP-UNKNOWN",
                                        "10.0.0.5", "", nullptr);
    EXPECT_FALSE(udp->isTunnelEstablished());
    ReaderDSocket* reader = udp->getReader();
    WriterDSocket* writer = udp->getWriter();
    auto* framedReader = dynamic_cast<ReaderDSocket_Tunneled*>(reader);
    auto* framedWriter = dynamic_cast<WriterDSocket_Tunneled*>(writer);
    ASSERT_NE(framedReader, nullptr);
    ASSERT_NE(framedWriter, nullptr);
    char buffer[64];
    EXPECT_EQ(framedReader->readBytes(buffer, sizeof(buffer)), 0);  // not yet established
    EXPECT_EQ(framedReader->getLastError(), -12);
    // The datagram path says "nothing to read" by its answer alone: the
    // establishment's thread may rewrite the last-error code meanwhile.
    errno = 0;
    EXPECT_EQ(framedReader->readFrom(buffer, sizeof(buffer), nullptr, nullptr), -1);
    EXPECT_EQ(errno, EAGAIN);

    EXPECT_EQ(framedWriter->sendTo("rtp-1", 5, "192.0.2.20", 30000), 5);
    EXPECT_TRUE(udp->isTunnelEstablished());
    EXPECT_NE(server.setup().find("\"RemoteIP\":\"192.0.2.20\",\"RemotePort\":\"30000\","
                                  "\"Transport\":\"UDP\",\"Type\":\"RTP-UNKNOWN\""),
              std::string::npos)
        << server.setup();
    EXPECT_EQ(readOne(framedReader), "rtp-1");
    EXPECT_EQ(framedWriter->sendTo("rtp-2", 5, "192.0.2.20", 30000), 5);
    EXPECT_EQ(readOne(framedReader), "rtp-2");
    EXPECT_EQ(server.connections(), 1);
    writer->release();
    reader->release();
    udp->release();

    // A tunnel server that is not there: the send reports it.
    auto* lost = new DSocketUDP_Tunneled("127.0.0.1", tunnel_test::closedPort(), false,
                                         "RTCP-UNKNOWN", "", "", nullptr);
    WriterDSocket* lostWriter = lost->getWriter();
    EXPECT_EQ(static_cast<WriterDSocket_Tunneled*>(lostWriter)->sendTo("x", 1, "192.0.2.20", 30001),
              WriterDSocket_Tunneled::ERROR_TUNNEL_CONNECT);
    EXPECT_FALSE(lost->isTunnelEstablished());
    lostWriter->release();
    lost->release();
}

TEST(TunnelledUdpThreads, ConcurrentConnectAndSendOpenOneTunnel) {
    FakeTunnelServer server({"{\"ResponseCode\":200}"});
    auto* udp =
        new DSocketUDP_Tunneled("127.0.0.1", server.port(), false, "RTP-1", "", "", nullptr);
    WriterDSocket* writer = udp->getWriter();
    std::atomic<bool> connected{false};
    std::thread explicitConnect([&] { connected = udp->connect("192.0.2.20", 30000, 3000); });
    const int sent =
        static_cast<WriterDSocket_Tunneled*>(writer)->sendTo("first", 5, "192.0.2.20", 30000);
    explicitConnect.join();
    EXPECT_EQ(sent, 5);
    EXPECT_TRUE(connected.load());
    EXPECT_TRUE(udp->isTunnelEstablished());
    EXPECT_EQ(server.connections(), 1);
    writer->release();
    udp->release();
}

namespace {

// Counts every call the reader thread makes, and keeps the datagrams' text.
class TunnelReadListener : public ReaderHandlerUDPListener {
public:
    void onDatagram(DSocketUDP*, const unsigned char* data, int length,
                    const DSocketAddr&) override {
        ++calls;
        std::lock_guard<std::mutex> guard(mutex);
        texts.emplace_back(reinterpret_cast<const char*>(data), length);
    }
    void onReadError(DSocketUDP*, int, int) override { ++calls; }

    std::atomic<int> calls{0};
    std::mutex mutex;
    std::vector<std::string> texts;
};

}  // namespace

// A tunnelled socket is a stream socket that the reader may watch before its
// tunnel is up; the kernel reports such a socket as hung up on every wait.
TEST(TunnelledUdpThreads, ReaderNeitherSpinsNorDeliversBeforeTheTunnelIsUp) {
    FakeTunnelServer server({"{\"ResponseCode\":200}"});
    auto* udp = new DSocketUDP_Tunneled("127.0.0.1", server.port(), false, "RTP-UNKNOWN",
                                        "10.0.0.5", "", nullptr);
    DSocketAddr control;
    control.setLoopback(false, 0);
    auto* handler = new ReaderHandlerUDP(1, control);
    TunnelReadListener listener;
    ASSERT_TRUE(handler->addSocket(udp, &listener));

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Spinning on the hang-up made thousands of empty deliveries here.
    EXPECT_LT(listener.calls.load(), 20);
    {
        std::lock_guard<std::mutex> guard(listener.mutex);
        EXPECT_TRUE(listener.texts.empty());
    }

    // Once the tunnel is up its frames reach the listener.
    WriterDSocket* writer = udp->getWriter();
    auto* framedWriter = dynamic_cast<WriterDSocket_Tunneled*>(writer);
    ASSERT_NE(framedWriter, nullptr);
    ASSERT_EQ(framedWriter->sendTo("rtp-1", 5, "192.0.2.20", 30000), 5);
    bool received = false;
    for (int i = 0; i < 5000 && !received; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> guard(listener.mutex);
        received = !listener.texts.empty();
    }
    ASSERT_TRUE(received) << "calls " << listener.calls.load() << ", established "
                          << udp->isTunnelEstablished();
    {
        std::lock_guard<std::mutex> guard(listener.mutex);
        EXPECT_EQ(listener.texts.front(), "rtp-1") << listener.texts.size();
    }
    handler->removeSocket(udp);
    handler->release();
    writer->release();
    udp->release();
}
