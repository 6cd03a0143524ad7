// Sessions of UDP endpoints on 127.0.0.1, on the endpoints' processing and
// reader threads: the endpoint's port pairs, an SRTP exchange each way, loss
// repaired by NACK through a lossy relay, round trips from the reports, and
// an off-path sender that cannot take over a reflective session.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/thread/UniThread.h"
#include "net/socket/DSocketUDP.h"
#include "net/socket/PortManager.h"
#include "rtp/packet/PacketRtcp.h"
#include "rtp/session/RtpEndpointDSocket.h"
#include "rtp/session/RtpSessionDSocket.h"
#include "rtp/shared/RtpStats.h"
#include "rtp/srtp/SrtpProcessor.h"
#include "support/FakeRtpSessionListener.h"
#include "support/RtpTestPackets.h"
#include "support/SrtpTestKeys.h"
#include "testbed/FreePorts.h"
#include "testbed/UdpLossRelay.h"
#include "testsupport/LogCapture.h"
#include "testsupport/SideBySideRuns.h"

namespace {

constexpr const char* kEndpointLogger = "libquenbitrtp.RtpEndpoint";
// ThreadSanitizer runs every thread several times slower: the streams then
// go at a fraction of the pace, with as many fewer packets.
#if defined(__SANITIZE_THREAD__)
constexpr int kSlowdown = 4;
#else
constexpr int kSlowdown = 1;
#endif
// How often each of two side-by-side runs repeats the port tests, so that
// the runs overlap.
constexpr int kSideBySideRepeats = 20;
// The ports of an endpoint that these tests do not count.
constexpr int kEndpointPorts = 40;

DSocketAddr loopback(int port) {
    DSocketAddr address;
    address.setLoopback(false, port);
    return address;
}

RtpEndpointDSocket* newEndpoint(int firstPort, int lastPort, int diffServ = 0) {
    return new RtpEndpointDSocket(loopback(0), firstPort, lastPort, diffServ, 1, 1, loopback(0));
}

// An endpoint on free loopback ports of its own; null when none could be had.
RtpEndpointDSocket* newEndpoint() {
    const loopback_test::LoopbackPortRange ports = loopback_test::freeLoopbackRange(kEndpointPorts);
    return ports.found() ? newEndpoint(ports.first, ports.last) : nullptr;
}

int socketOption(DSocket* socket, int level, int name) {
    int value = -1;
    socklen_t length = sizeof(value);
    getsockopt(socket->getDescriptor(), level, name, &value, &length);
    return value;
}

// What the kernel reports for a UDP socket's buffer after asking for bytes.
int udpBufferFor(int name, int bytes) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    setsockopt(fd, SOL_SOCKET, name, &bytes, sizeof(bytes));
    int value = -1;
    socklen_t length = sizeof(value);
    getsockopt(fd, SOL_SOCKET, name, &value, &length);
    close(fd);
    return value;
}

RtpSessionDSocket* openSession(RtpEndpoint* endpoint, const char* logId = "VIDEO") {
    return static_cast<RtpSessionDSocket*>(endpoint->openSession(logId));
}

void closeSession(RtpSessionDSocket* session) {
    session->close();
    session->release();
}

int localPort(RtpSessionDSocket* session, int protocol) {
    DSocketAddr address;
    session->getAddress(RtpSession::SITE_LOCAL, RtpSession::DIR_DST, protocol,
                        RtpSession::CTX_CURRENT, address);
    return address.getPort();
}

// Tells the session where the peer's RTP and RTCP ports are.
void pointAt(RtpSessionDSocket* session, int rtpPort, int rtcpPort) {
    ASSERT_TRUE(session->setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST,
                                    RtpSession::PROTO_RTP, RtpSession::CTX_SIGNALING,
                                    loopback(rtpPort)));
    ASSERT_TRUE(session->setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_ALL,
                                    RtpSession::PROTO_RTCP, RtpSession::CTX_SIGNALING,
                                    loopback(rtcpPort)));
}

// Keys both ways through the sessions' key operations, and the 90 kHz clock of
// the test stream's payload type 96.
void prepareSrtpVideo(RtpSession* a, RtpSession* b) {
    rtp_test::installKeyPair(a, b);
    for (RtpSession* session : {a, b}) {
        session->setInputClockRate(96, 90000);
        session->setOutputClockRate(96, 90000);
    }
}

// count packets at the session's own pace (two per millisecond; slower under
// ThreadSanitizer).
void sendStream(RtpSession* session, uint32_t ssrc, int count, int first = 0) {
    for (int i = first; i < first + count; ++i) {
        auto bytes = rtp_test::makeRtp(static_cast<uint16_t>(i), static_cast<uint32_t>(i) * 3000u,
                                       ssrc, 96, 200);
        PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
        rtp.decode();
        EXPECT_EQ(RtpSession::ERROR_NO_ERROR, rtp_test::sendRtpWaitingForRoom(session, rtp));
        if (i % 2 == 1) UniThread::sleepMs(kSlowdown);
    }
}

// Strictly increasing sequence numbers and intact payloads; how many arrived.
size_t checkInOrder(const FakeRtpSessionListener& listener) {
    const auto packets = listener.rtp();
    for (size_t i = 1; i < packets.size(); ++i) {
        EXPECT_LT(packets[i - 1].sequenceNumber, packets[i].sequenceNumber) << i;
        if (packets[i - 1].sequenceNumber >= packets[i].sequenceNumber) break;
    }
    for (const auto& packet : packets) {
        EXPECT_EQ(200u, packet.payload.size());
        if (packet.payload.empty()) break;
        EXPECT_EQ(static_cast<unsigned char>(packet.sequenceNumber), packet.payload[0]);
    }
    EXPECT_FALSE(listener.overlapped());
    return packets.size();
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (done()) return true;
        UniThread::sleepMs(10);
    }
    return done();
}

// A raw UDP socket of a sender off the media path.
void sprayFrom(int targetPort, const std::vector<std::vector<unsigned char>>& datagrams) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(static_cast<uint16_t>(targetPort));
    for (const auto& datagram : datagrams) {
        sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&target),
               sizeof(target));
    }
    close(fd);
}

// The SRTP library's set-up, seen from a process in which nothing has set it
// up yet: the endpoint leaves it alone (its self-tests take milliseconds that
// the program's start does not need), the first session starts it, and the
// first contexts, asked for from several threads at once, find it done,
// once; the packets they protect go through. The failures, one a line; none
// when the contract holds.
std::string srtpSetUpContractFailures() {
    std::string failures;
    const auto check = [&](bool holds, const char* what) {
        if (!holds) failures += std::string(what) + "\n";
    };
    LogCapture log("libquenbitrtp.SrtpProcessor", UniLogger::LEVEL_INFO);
    auto* endpoint = newEndpoint();
    if (endpoint == nullptr) return "no free loopback ports\n";
    check(!SrtpProcessor::librarySetUpStarted(), "set up with the endpoint");
    RtpSessionDSocket* session = openSession(endpoint);
    check(session != nullptr, "no session");
    check(SrtpProcessor::librarySetUpStarted(), "the first session did not start the set-up");

    constexpr int kKeyers = 4;
    unsigned char key[30];
    for (int i = 0; i < 30; ++i) key[i] = static_cast<unsigned char>(7 * i + 1);
    SrtpContext contexts[kKeyers] = {};
    SrtpProfileInfo infos[kKeyers];
    bool created[kKeyers] = {};
    std::vector<std::thread> keyers;
    for (int k = 0; k < kKeyers; ++k) {
        keyers.emplace_back([&, k] {
            // Even keyers protect, odd ones unprotect.
            created[k] = SrtpProcessor::createSrtpContext(
                SrtpProcessor::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, k % 2 == 0, 0, key, 30,
                &contexts[k], &infos[k]);
        });
    }
    for (auto& keyer : keyers) keyer.join();
    for (int k = 0; k < kKeyers; ++k) check(created[k], "a context was refused");
    check(log.count("SRTP initialized.") == 1, "not set up exactly once");
    check(!SrtpProcessor::prepareLibrary(), "set up again");

    SrtpProcessor sender(nullptr, nullptr);
    SrtpProcessor receiver(nullptr, nullptr);
    check(sender.setEncryptContext(contexts[0], &infos[0]), "no sending keys");
    check(receiver.setDecryptContext(contexts[1], &infos[1]), "no receiving keys");
    for (int k = 2; k < kKeyers; ++k) SrtpProcessor::freeSrtpContext(contexts[k], &infos[k]);
    const std::vector<unsigned char> plain = rtp_test::makeRtp(1, 3000, 0x1234, 96, 200);
    std::vector<unsigned char> packet = plain;
    packet.resize(plain.size() + 64);
    int length = static_cast<int>(plain.size());
    const int capacity = static_cast<int>(packet.size());
    check(sender.protectRtp(packet.data(), &length, capacity) == SrtpProcessor::CRYPTO_RES_OK,
          "the packet was not protected");
    check(length > static_cast<int>(plain.size()), "sent without its tag");
    check(receiver.unprotectRtp(packet.data(), &length, capacity) == SrtpProcessor::CRYPTO_RES_OK,
          "the packet was not unprotected");
    check(std::vector<unsigned char>(packet.begin(), packet.begin() + length) == plain,
          "the packet changed on the way");

    if (session != nullptr) closeSession(session);
    endpoint->release();
    return failures;
}

// In a process of its own (the death test re-runs the program for this test
// alone), so that no earlier test has set the library up.
TEST(RtpEndpointDSocketThreads, TheSrtpLibraryIsSetUpOnceBeforeTheFirstProtectedPacket) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string failures = srtpSetUpContractFailures();
            std::fputs(failures.empty() ? "contract holds\n" : failures.c_str(), stderr);
            std::exit(failures.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "contract holds");
}

TEST(RtpEndpointDSocketThreads, PortPairsComeFromTheRangeAndGoBack) {
    {
        LogCapture log(kEndpointLogger, UniLogger::LEVEL_INFO);
        auto* invalid = newEndpoint(5000, 5000);
        EXPECT_EQ(nullptr, invalid->openSession("AUDIO"));
        EXPECT_EQ(1, log.count("Invalid RtpEnpdoint initialization. Initialization aborted."));
        invalid->release();
    }

    // Ten ports: five pairs, each an even RTP port and the next for RTCP.
    LogCapture log(kEndpointLogger, UniLogger::LEVEL_INFO);
    const loopback_test::LoopbackPortRange ports = loopback_test::freeLoopbackRange(10);
    ASSERT_TRUE(ports.found());
    auto* endpoint = newEndpoint(ports.first, ports.last);
    std::vector<RtpSessionDSocket*> sessions;
    for (int i = 0; i < 5; ++i) {
        RtpSessionDSocket* session = openSession(endpoint, "AUDIO");
        ASSERT_NE(nullptr, session) << i;
        const int rtp = localPort(session, RtpSession::PROTO_RTP);
        EXPECT_EQ(0, rtp % 2);
        EXPECT_GE(rtp, ports.first);
        EXPECT_LE(rtp, ports.last - 1);
        EXPECT_EQ(rtp + 1, localPort(session, RtpSession::PROTO_RTCP));
        sessions.push_back(session);
    }
    EXPECT_EQ(3, endpoint->getRunnableCount());
    EXPECT_EQ(nullptr, endpoint->openSession("AUDIO"));
    EXPECT_EQ(1, log.count("Failed creation of an RTP session. Num ports free before loop [0], "
                           "num ports free after loop [0], logID [AUDIO]"));

    // Closing gives the pair back; closing the last stops the threads.
    closeSession(sessions.back());
    sessions.pop_back();
    EXPECT_EQ(2, endpoint->getPortManager()->getFreePortCount());
    RtpSessionDSocket* again = openSession(endpoint, "AUDIO");
    ASSERT_NE(nullptr, again);
    sessions.push_back(again);
    for (RtpSessionDSocket* session : sessions) closeSession(session);
    EXPECT_EQ(10, endpoint->getPortManager()->getFreePortCount());
    EXPECT_TRUE(waitUntil([&] { return endpoint->getRunnableCount() == 0; }, 2000));
    RtpSessionDSocket* restarted = openSession(endpoint, "AUDIO");
    ASSERT_NE(nullptr, restarted);
    EXPECT_EQ(1, endpoint->getRunningCount(RtpSession::WORK_RECEIVE));
    closeSession(restarted);
    endpoint->release();
}

TEST(RtpEndpointDSocketThreads, TakenEvenPortMovesTheSessionToTheNextPair) {
    // Another program holds the even port of one of the two pairs.
    const loopback_test::LoopbackPortRange ports = loopback_test::freeLoopbackRange(4);
    ASSERT_TRUE(ports.found());
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in taken{};
    taken.sin_family = AF_INET;
    taken.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    taken.sin_port = htons(static_cast<uint16_t>(ports.first));
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&taken), sizeof(taken)));

    LogCapture log(kEndpointLogger, UniLogger::LEVEL_INFO);
    auto* endpoint = newEndpoint(ports.first, ports.last, 46);
    RtpSessionDSocket* session = openSession(endpoint, "AUDIO");
    ASSERT_NE(nullptr, session);
    EXPECT_EQ(ports.first + 2, localPort(session, RtpSession::PROTO_RTP));
    // The RTP socket: low-delay type of service and its buffer sizes; no QoS
    // manager on this platform.
    EXPECT_EQ(16, socketOption(session->getRtpSocket(), IPPROTO_IP, IP_TOS));
    EXPECT_EQ(udpBufferFor(SO_RCVBUF, 65536),
              socketOption(session->getRtpSocket(), SOL_SOCKET, SO_RCVBUF));
    EXPECT_EQ(udpBufferFor(SO_SNDBUF, 8192),
              socketOption(session->getRtpSocket(), SOL_SOCKET, SO_SNDBUF));
    EXPECT_EQ(1, log.count("Failed getting QoS Manager for address 127.0.0.1:0, QoS not applied"));
    EXPECT_EQ(nullptr, endpoint->openSession("AUDIO"));
    EXPECT_GE(log.count("Failed bind RTP port to 127.0.0.1:0:" + std::to_string(ports.first) +
                        ", DSocketError -4"),
              1);
    closeSession(session);
    endpoint->release();
    close(fd);
}

// 10,000 SRTP packets, 5,000 each way, all in order; meanwhile one side runs
// on learnt addresses and an off-path sender tries to take them over.
// Two runs of the endpoint port tests at once, as two runs of the suite on
// one host: each takes ports of its own. On one fixed range the second found
// the port it was to hold bound already, and fewer pairs than it counted.
TEST(RtpEndpointDSocketSideBySide, TwoRunsOfThePortTestsPassTogether) {
    const std::vector<side_by_side::CopyResult> copies =
        side_by_side::runCopies("RtpEndpointDSocketThreads.*", 2, kSideBySideRepeats, 120000);
    for (size_t i = 0; i < copies.size(); ++i) {
        const std::string& output = copies[i].output;
        EXPECT_EQ(copies[i].exitCode, 0)
            << "copy " << i << ":\n"
            << output.substr(output.size() > 6000 ? output.size() - 6000 : 0);
    }
}

TEST(RtpUdpLoopbackThreads, SrtpExchangeArrivesInOrderDespiteOffPathSender) {
    constexpr int kEachWay = 5000 / kSlowdown;
    auto* endpointA = newEndpoint();
    auto* endpointB = newEndpoint();
    ASSERT_TRUE(endpointA != nullptr && endpointB != nullptr);
    RtpSessionDSocket* a = openSession(endpointA);
    RtpSessionDSocket* b = openSession(endpointB);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    FakeRtpSessionListener listenerA;
    FakeRtpSessionListener listenerB;
    a->setListener(&listenerA);
    b->setListener(&listenerB);
    prepareSrtpVideo(a, b);
    // A reader thread held up on a loaded machine may let its socket
    // overflow now and then; NACK repairs that.
    a->setNackEnabled(true);
    b->setNackEnabled(true);
    pointAt(a, localPort(b, RtpSession::PROTO_RTP), localPort(b, RtpSession::PROTO_RTCP));

    // B answers to where A's authenticated packets come from.
    sendStream(a, 0xA, 2);
    ASSERT_TRUE(waitUntil([&] { return listenerB.reflectiveRtp() == 1; }, 5000));
    ASSERT_TRUE(b->switchContext(RtpSession::CTX_REFLECTIVE));
    DSocketAddr learnt;
    ASSERT_TRUE(b->getAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTP,
                              RtpSession::CTX_CURRENT, learnt));
    EXPECT_EQ(localPort(a, RtpSession::PROTO_RTP), learnt.getPort());

    std::vector<unsigned char> forged = rtp_test::makeRtp(100, 0, 0xA, 96, 200);
    forged.resize(forged.size() + 10, 0x55);  // a made-up authentication tag
    sprayFrom(localPort(b, RtpSession::PROTO_RTP),
              {forged, rtp_test::makeRtp(101, 0, 0xA, 96, 200), std::vector<unsigned char>(4, 0)});
    ASSERT_TRUE(
        waitUntil([&] { return b->getLearnCount(RtpSessionDSocket::REFUSED_AUTH) >= 2; }, 5000));
    EXPECT_EQ(1u, b->getLearnCount(RtpSessionDSocket::REFUSED_KEEPALIVE));

    std::thread senderA(sendStream, a, 0xA, kEachWay - 2, 2);
    std::thread senderB(sendStream, b, 0xB, kEachWay, 0);
    senderA.join();
    senderB.join();
    // Generous: a sanitized build on a loaded two-core machine.
    EXPECT_TRUE(listenerB.waitForRtp(kEachWay, 30000));
    EXPECT_TRUE(listenerA.waitForRtp(kEachWay, 30000));
    EXPECT_EQ(static_cast<size_t>(kEachWay), checkInOrder(listenerA));
    EXPECT_EQ(static_cast<size_t>(kEachWay), checkInOrder(listenerB));
    EXPECT_EQ(1, listenerB.reflectiveRtp());
    EXPECT_TRUE(b->getAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTP,
                              RtpSession::CTX_CURRENT, learnt));
    EXPECT_EQ(localPort(a, RtpSession::PROTO_RTP), learnt.getPort());

    closeSession(a);
    EXPECT_TRUE(listenerB.waitForRtcp(PacketRtcp::PT_BYE, 5000));
    closeSession(b);
    endpointA->release();
    endpointB->release();
}

// 2% of the RTP datagrams lost each way: NACK brings them back; the reports
// over the relay's 5 ms each way give a round trip.
TEST(RtpUdpLoopbackThreads, NackRepairsRelayLossAndReportsGiveRoundTrip) {
    constexpr int kEachWay = 2500 / kSlowdown;
    constexpr int kDelayMs = 5;
    auto* endpointA = newEndpoint();
    auto* endpointB = newEndpoint();
    ASSERT_TRUE(endpointA != nullptr && endpointB != nullptr);
    RtpSessionDSocket* a = openSession(endpointA);
    RtpSessionDSocket* b = openSession(endpointB);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    UdpLossRelay rtpRelay(localPort(a, RtpSession::PROTO_RTP), localPort(b, RtpSession::PROTO_RTP),
                          20, 777, kDelayMs);
    UdpLossRelay rtcpRelay(localPort(a, RtpSession::PROTO_RTCP),
                           localPort(b, RtpSession::PROTO_RTCP), 0, 1, kDelayMs);
    ASSERT_TRUE(rtpRelay.isReady());
    ASSERT_TRUE(rtcpRelay.isReady());
    FakeRtpSessionListener listenerA;
    FakeRtpSessionListener listenerB;
    a->setListener(&listenerA);
    b->setListener(&listenerB);
    prepareSrtpVideo(a, b);
    a->setNackEnabled(true);
    b->setNackEnabled(true);
    pointAt(a, rtpRelay.portForA(), rtcpRelay.portForA());
    pointAt(b, rtpRelay.portForB(), rtcpRelay.portForB());

    std::thread senderA(sendStream, a, 0xA, kEachWay, 0);
    std::thread senderB(sendStream, b, 0xB, kEachWay, 0);
    senderA.join();
    senderB.join();
    // A loss at the very end has no successor to reveal it.
    EXPECT_TRUE(listenerB.waitForRtp(kEachWay - 2, 10000));
    EXPECT_TRUE(listenerA.waitForRtp(kEachWay - 2, 10000));
    checkInOrder(listenerA);
    checkInOrder(listenerB);
    EXPECT_GT(rtpRelay.getDropped(), static_cast<uint64_t>(40 / kSlowdown));

    for (RtpSessionDSocket* session : {a, b}) {
        const RtpStats stats = session->getCurrentStats();
        EXPECT_GT(stats.rxRtpPacketsLostCount, 10 / kSlowdown);
        // Most losses come back. A repair that a loaded machine delays past
        // the session's wait stays lost, so the bar is half of what was
        // lost, well clear of no repair at all.
        EXPECT_LT(stats.rxRtpPacketsLostCountAfterNack, stats.rxRtpPacketsLostCount / 2)
            << stats.rxRtpPacketsLostCountAfterNack << " of " << stats.rxRtpPacketsLostCount;
        EXPECT_EQ(0, stats.rxSrtpDecryptErrors);
    }
    EXPECT_GT(a->getCurrentStats().txNackResentCount + b->getCurrentStats().txNackResentCount,
              20 / kSlowdown);

    // The first sender report goes out at the first tick, the answer at the
    // peer's next one.
    EXPECT_TRUE(
        waitUntil([&] { return a->getRoundTripMs() > 0 && b->getRoundTripMs() > 0; }, 4000));
    for (RtpSessionDSocket* session : {a, b}) {
        EXPECT_GE(session->getRoundTripMs(), 2 * kDelayMs - 1);
        EXPECT_LT(session->getRoundTripMs(), 500);
    }

    closeSession(a);
    closeSession(b);
    endpointA->release();
    endpointB->release();
}

// Normal jitter (10 ms about 30 ms) on the way from a to b: packets overtake
// each other, nothing is lost. b holds gaps as video does (the reorder wait
// of a 200 ms playout delay) with NACK on: every packet from the stream's
// first arrival on is delivered, in order, none counts lost or lost after
// repair, and the NACKs, which wait for the reordering window, name few of
// them. (Packets sent before the first one to arrive but arriving after it
// are behind the stream's start, and dropped.) The receive work, its NACK
// timer and the reader threads run as in a call.
TEST(RtpUdpLoopbackThreads, ReorderingIsNeitherLostNorLateAndFewAreNacked) {
    constexpr int kPackets = 1200 / kSlowdown;
    auto* endpointA = newEndpoint();
    auto* endpointB = newEndpoint();
    RtpSessionDSocket* a = openSession(endpointA);
    RtpSessionDSocket* b = openSession(endpointB);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    UdpLossRelay rtpRelay(localPort(a, RtpSession::PROTO_RTP), localPort(b, RtpSession::PROTO_RTP),
                          0, 31);
    UdpLossRelay rtcpRelay(localPort(a, RtpSession::PROTO_RTCP),
                           localPort(b, RtpSession::PROTO_RTCP), 0, 32);
    rtpRelay.setNetwork(netem::NetworkSettings::normalJitter(10, 30),
                        UdpLossRelay::Direction::A_TO_B);
    ASSERT_TRUE(rtpRelay.isReady());
    ASSERT_TRUE(rtcpRelay.isReady());
    FakeRtpSessionListener listenerA;
    FakeRtpSessionListener listenerB;
    a->setListener(&listenerA);
    b->setListener(&listenerB);
    prepareSrtpVideo(a, b);
    a->setNackEnabled(true);
    b->setNackEnabled(true);
    b->setReorderWaitMs(180);
    pointAt(a, rtpRelay.portForA(), rtcpRelay.portForA());
    pointAt(b, rtpRelay.portForB(), rtcpRelay.portForB());

    sendStream(a, 0xA, kPackets);
    // The stream started with one of the first packets sent.
    constexpr int kStartsWithin = 40 / kSlowdown;
    EXPECT_TRUE(listenerB.waitForRtp(kPackets - kStartsWithin, 10000));
    const size_t arrived = checkInOrder(listenerB);
    ASSERT_GT(arrived, 0u);
    const int first = listenerB.rtp().front().sequenceNumber;
    EXPECT_LT(first, kStartsWithin);
    EXPECT_TRUE(listenerB.waitForRtp(static_cast<size_t>(kPackets - first), 2000));
    EXPECT_EQ(static_cast<size_t>(kPackets - first), checkInOrder(listenerB));
    closeSession(a);
    // Closed first: what is still missing then counts as never arrived.
    b->close();
    const RtpStats stats = b->getCurrentStats();
    b->release();
    EXPECT_GT(stats.rxRtpOooPacketsCount, kPackets / 10);
    EXPECT_EQ(0, stats.rxRtpPacketsLostCount);
    EXPECT_EQ(0, stats.rxRtpPacketsLostCountAfterNack);
    EXPECT_LE(stats.rxRtpOooPacketsCountRejected, first);
    // Each NACK goes out in two copies.
    EXPECT_LE(stats.rxNackRequestsCount / 2, kPackets / 20);
    endpointA->release();
    endpointB->release();
}

}  // namespace
