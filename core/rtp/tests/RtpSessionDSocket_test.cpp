// A session over a real UDP socket pair on 127.0.0.1, fed by hand (as a reader
// thread would) on a fake clock: peer addresses and their contexts, the
// classification of datagrams, the learning of reflective addresses (only from
// packets that prove their sender), keep-alives and the receive timeout.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "net/socket/DSocketUDP.h"
#include "rtp/packet/PacketRtcp.h"
#include "rtp/session/RtpSessionDSocket.h"
#include "rtp/shared/RtpStats.h"
#include "rtp/srtp/SrtpProcessor.h"
#include "support/FakeRtpSessionListener.h"
#include "support/RtpTestPackets.h"
#include "support/SettableClock.h"
#include "support/SrtpTestKeys.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr uint32_t kPeerSsrc = 0x1234;
constexpr uint32_t kOtherSsrc = 0x9999;

// A session whose clock the test moves. It starts at the real clock, which
// the constructors have read.
class ClockedSession : private SettableClockHolder, public RtpSessionDSocket {
public:
    ClockedSession(DSocketUDP* rtp, DSocketUDP* rtcp)
        : RtpSessionDSocket(nullptr, rtp, rtcp, "AUDIO", &sessionClock) {
        sessionClock.set(MillisecondClock::monotonicNowMs());
    }
    void advance(uint32_t ms) { sessionClock.advance(ms); }

private:
    ~ClockedSession() override = default;
};

class CountingListener : public FakeRtpSessionListener {
public:
    void onFecModeChanged(RtpSession*, int mode) override {
        if (mode == 0) ++fecResets;
    }
    void onRtcpDtlsData(RtpSession*, const unsigned char*, int, uint32_t) override {
        ++rtcpPortDtls;
    }
    std::atomic<int> fecResets{0};
    std::atomic<int> rtcpPortDtls{0};
};

// A raw UDP socket on 127.0.0.1: the peer (or an attacker) on the wire.
class RawPeer {
public:
    RawPeer() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        address_.setLoopback(false, ntohs(address.sin_port));
    }
    ~RawPeer() { close(fd_); }
    const DSocketAddr& address() const { return address_; }
    // One datagram within timeoutMs; empty when none came. fromPort (when
    // given) gets the sender's port.
    Bytes receive(int timeoutMs, int* fromPort = nullptr) {
        pollfd entry{fd_, POLLIN, 0};
        if (poll(&entry, 1, timeoutMs) <= 0) return {};
        unsigned char buffer[2048];
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t got = recvfrom(fd_, buffer, sizeof(buffer), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (fromPort != nullptr) *fromPort = ntohs(from.sin_port);
        return got > 0 ? Bytes(buffer, buffer + got) : Bytes();
    }

private:
    int fd_ = -1;
    DSocketAddr address_;
};

DSocketAddr loopback(int port) {
    DSocketAddr address;
    address.setLoopback(false, port);
    return address;
}

DSocketUDP* boundSocket() {
    auto* socket = new DSocketUDP();
    EXPECT_TRUE(socket->bind(loopback(0)));
    return socket;
}

// The RTCP of a peer: an RR without blocks, or an SR, from the SSRC.
Bytes makeReport(uint32_t ssrc, bool sender) {
    Bytes bytes = sender ? Bytes(28, 0) : Bytes(8, 0);
    bytes[0] = 0x80;
    bytes[1] = sender ? PacketRtcp::PT_SR : PacketRtcp::PT_RR;
    bytes[3] = static_cast<unsigned char>(bytes.size() / 4 - 1);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<unsigned char>(ssrc >> (24 - 8 * i));
    return bytes;
}

class RtpSessionDSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        DSocketUDP* rtp = boundSocket();
        DSocketUDP* rtcp = boundSocket();
        session_ = new ClockedSession(rtp, rtcp);
        rtp->release();
        rtcp->release();
        session_->setListener(&listener_);
    }
    void TearDown() override {
        session_->close();
        session_->release();
    }

    // Runs every claimable work at the session's time, as the endpoint would.
    void pump() {
        for (int round = 0; round < 8; ++round) {
            bool ran = false;
            for (int kind :
                 {RtpSession::WORK_TRANSMIT, RtpSession::WORK_RECEIVE, RtpSession::WORK_DELIVERY}) {
                if (session_->claimWork(kind, session_->nowMs())) {
                    session_->processWork(kind, session_->nowMs());
                    ran = true;
                }
            }
            if (!ran) return;
        }
    }
    // Lets the gap wait pass so that queued packets are delivered.
    void settle() {
        for (int i = 0; i < 30; ++i) {
            session_->advance(10);
            pump();
        }
    }

    void rtpIn(const Bytes& bytes, const DSocketAddr& from) {
        session_->onDatagram(session_->getRtpSocket(), bytes.data(), static_cast<int>(bytes.size()),
                             from);
    }
    void rtcpIn(const Bytes& bytes, const DSocketAddr& from) {
        session_->onDatagram(session_->getRtcpSocket(), bytes.data(),
                             static_cast<int>(bytes.size()), from);
    }
    void datagramIn(bool rtcpSocket, const Bytes& bytes, const DSocketAddr& from) {
        if (rtcpSocket) {
            rtcpIn(bytes, from);
        } else {
            rtpIn(bytes, from);
        }
    }
    // One datagram of a reflective-learning table: what it teaches (its
    // outcome counted once) and the reflective addresses afterwards.
    struct Step {
        const char* name;
        Bytes bytes;
        bool rtcpSocket;
        DSocketAddr from;
        RtpSessionDSocket::LearnOutcome outcome;
        DSocketAddr rtpAfter;
        DSocketAddr rtcpAfter;
    };
    void runLearnSteps(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            const uint32_t before = session_->getLearnCount(step.outcome);
            datagramIn(step.rtcpSocket, step.bytes, step.from);
            EXPECT_EQ(before + 1, session_->getLearnCount(step.outcome)) << step.name;
            EXPECT_TRUE(reflective(RtpSession::PROTO_RTP).equals(step.rtpAfter)) << step.name;
            EXPECT_TRUE(reflective(RtpSession::PROTO_RTCP).equals(step.rtcpAfter)) << step.name;
        }
    }
    DSocketAddr reflective(int protocol) {
        DSocketAddr address;
        session_->getAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, protocol,
                             RtpSession::CTX_REFLECTIVE, address);
        return address;
    }
    void installDecryptKeys() {
        SrtpProfileInfo info;
        ASSERT_TRUE(
            session_->setKeyDecrypt(rtp_test::makeSrtpContext(false, 7, &info), &info, true));
        ASSERT_TRUE(peer_.setEncryptContext(rtp_test::makeSrtpContext(true, 7, &info), &info));
    }
    Bytes protectedRtp(uint16_t sequenceNumber, uint32_t ssrc = kPeerSsrc) {
        Bytes bytes = rtp_test::makeRtp(sequenceNumber, sequenceNumber * 160u, ssrc, 0, 160);
        int length = static_cast<int>(bytes.size());
        bytes.resize(bytes.size() + 64);
        EXPECT_EQ(SrtpProcessor::CRYPTO_RES_OK,
                  peer_.protectRtp(bytes.data(), &length, static_cast<int>(bytes.size())));
        bytes.resize(static_cast<size_t>(length));
        return bytes;
    }
    Bytes protectedRtcp(uint32_t ssrc) {
        Bytes bytes = makeReport(ssrc, true);
        int length = static_cast<int>(bytes.size());
        bytes.resize(bytes.size() + 64);
        EXPECT_EQ(SrtpProcessor::CRYPTO_RES_OK,
                  peer_.protectRtcp(bytes.data(), &length, static_cast<int>(bytes.size())));
        bytes.resize(static_cast<size_t>(length));
        return bytes;
    }
    static Bytes forged(Bytes bytes) {
        bytes.back() ^= 0x5A;  // the authentication tag no longer matches
        return bytes;
    }

    ClockedSession* session_ = nullptr;
    CountingListener listener_;
    SrtpProcessor peer_{nullptr, nullptr};
    const DSocketAddr peerA_ = loopback(40000);
    const DSocketAddr peerMoved_ = loopback(40100);
    const DSocketAddr offPath_ = loopback(41000);
};

TEST_F(RtpSessionDSocketTest, AddressesAreKeptPerSiteDirectionProtocolAndContext) {
    DSocketAddr address;
    // Local addresses come from the sockets.
    EXPECT_TRUE(session_->getAddress(RtpSession::SITE_LOCAL, RtpSession::DIR_DST,
                                     RtpSession::PROTO_RTP, RtpSession::CTX_CURRENT, address));
    EXPECT_TRUE(address.isLoopback());
    EXPECT_EQ(-1, session_->isReflectiveDifferent());

    const DSocketAddr rtcp = loopback(5001);
    EXPECT_TRUE(session_->setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_ALL,
                                     RtpSession::PROTO_RTCP, RtpSession::CTX_SIGNALING, rtcp));
    for (int direction : {RtpSession::DIR_SRC, RtpSession::DIR_DST}) {
        EXPECT_TRUE(session_->getAddress(RtpSession::SITE_REMOTE, direction, RtpSession::PROTO_RTCP,
                                         RtpSession::CTX_SIGNALING, address));
        EXPECT_TRUE(address.equals(rtcp));
    }
    // No RTCP address for the other directions, nothing reflective yet.
    EXPECT_FALSE(session_->getAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_ANY,
                                      RtpSession::PROTO_RTCP, RtpSession::CTX_SIGNALING, address));
    EXPECT_FALSE(session_->getAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST,
                                      RtpSession::PROTO_RTCP, RtpSession::CTX_REFLECTIVE, address));
    // Learnt addresses cannot be set from outside.
    EXPECT_FALSE(session_->setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST,
                                      RtpSession::PROTO_RTP, RtpSession::CTX_REFLECTIVE, rtcp));
    EXPECT_FALSE(session_->setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_ALL,
                                      RtpSession::PROTO_RTCP, RtpSession::CTX_CURRENT, rtcp));

    // Only a new RTCP address restarts the FEC negotiation.
    pump();
    const int resets = listener_.fecResets.load();
    EXPECT_GE(resets, 1);
    EXPECT_TRUE(session_->setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_SRC,
                                     RtpSession::PROTO_RTCP, RtpSession::CTX_SIGNALING, rtcp));
    pump();
    EXPECT_EQ(resets, listener_.fecResets.load());
    EXPECT_TRUE(session_->setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST,
                                     RtpSession::PROTO_RTCP, RtpSession::CTX_SIGNALING,
                                     loopback(5003)));
    pump();
    EXPECT_EQ(resets + 1, listener_.fecResets.load());

    // Signalled against learnt RTP address.
    EXPECT_TRUE(session_->setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST,
                                     RtpSession::PROTO_RTP, RtpSession::CTX_SIGNALING, peerA_));
    EXPECT_EQ(-1, session_->isReflectiveDifferent());
    rtpIn(rtp_test::makeRtp(1, 0, kPeerSsrc), peerA_);
    EXPECT_EQ(0, session_->isReflectiveDifferent());
    // Signalling moves the peer; the learnt address follows its packets.
    EXPECT_TRUE(session_->setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST,
                                     RtpSession::PROTO_RTP, RtpSession::CTX_SIGNALING, peerMoved_));
    EXPECT_EQ(1, session_->isReflectiveDifferent());
    rtpIn(rtp_test::makeRtp(2, 160, kPeerSsrc), peerMoved_);
    EXPECT_EQ(0, session_->isReflectiveDifferent());
}

TEST_F(RtpSessionDSocketTest, WritesGoToTheCurrentContextsAddresses) {
    RawPeer rtpPeer;
    RawPeer rtcpSource;
    const Bytes payload = rtp_test::makeRtp(7, 0, 1);
    const int length = static_cast<int>(payload.size());
    EXPECT_EQ(-1, session_->sendRtp(nullptr, 10));
    EXPECT_EQ(-11, session_->sendRtp(payload.data(), length));
    ASSERT_TRUE(session_->setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST,
                                     RtpSession::PROTO_RTP, RtpSession::CTX_SIGNALING,
                                     rtpPeer.address()));
    EXPECT_EQ(length, session_->sendRtp(payload.data(), length));
    EXPECT_EQ(payload, rtpPeer.receive(2000));

    // Only the source RTCP address: DIR_ANY falls back to it, DIR_DST does not.
    ASSERT_TRUE(session_->setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_SRC,
                                     RtpSession::PROTO_RTCP, RtpSession::CTX_SIGNALING,
                                     rtcpSource.address()));
    const Bytes report = makeReport(1, false);
    const int reportLength = static_cast<int>(report.size());
    struct Case {
        int direction;
        int result;
    };
    for (const Case& c :
         {Case{RtpSession::DIR_DST, -11}, Case{RtpSession::DIR_ALL, -11},
          Case{RtpSession::DIR_SRC, reportLength}, Case{RtpSession::DIR_ANY, reportLength},
          Case{RtpSession::DIR_ANY_DST, reportLength}}) {
        EXPECT_EQ(c.result, session_->sendRtcp(report.data(), reportLength, c.direction))
            << c.direction;
        if (c.result > 0) {
            EXPECT_EQ(report, rtcpSource.receive(2000)) << c.direction;
        }
    }

    // In the reflective context nothing is known until the peer has spoken.
    ASSERT_TRUE(session_->switchContext(RtpSession::CTX_REFLECTIVE));
    EXPECT_EQ(-11, session_->sendRtp(payload.data(), length));
    rtpIn(rtp_test::makeRtp(1, 0, kPeerSsrc), rtpPeer.address());
    EXPECT_EQ(length, session_->sendRtp(payload.data(), length));
    EXPECT_EQ(payload, rtpPeer.receive(2000));
}

// RFC 5761: RTCP on the RTP port is taken as RTCP once multiplexing is
// accepted (RTP otherwise), and goes out of the RTP socket once it is agreed;
// DTLS on the RTCP port goes to the listener as the RTCP component's.
TEST_F(RtpSessionDSocketTest, RtcpMultiplexedOnTheRtpPortBothWays) {
    RawPeer peer;
    for (int protocol : {RtpSession::PROTO_RTP, RtpSession::PROTO_RTCP}) {
        ASSERT_TRUE(session_->setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_ALL, protocol,
                                         RtpSession::CTX_SIGNALING, peer.address()));
    }
    DSocketAddr localRtp;
    DSocketAddr localRtcp;
    session_->getAddress(RtpSession::SITE_LOCAL, RtpSession::DIR_SRC, RtpSession::PROTO_RTP,
                         RtpSession::CTX_SIGNALING, localRtp);
    session_->getAddress(RtpSession::SITE_LOCAL, RtpSession::DIR_SRC, RtpSession::PROTO_RTCP,
                         RtpSession::CTX_SIGNALING, localRtcp);
    ASSERT_NE(localRtp.getPort(), localRtcp.getPort());
    const Bytes report = makeReport(kPeerSsrc, false);
    struct Case {
        const char* name;
        bool accept;
        bool send;
        int rtcpTaken;     // the report sent to the RTP port counted as RTCP
        bool fromRtpPort;  // our RTCP leaves from the RTP port
    };
    const Case cases[] = {
        {"off", false, false, 0, false},
        {"accepted after the offer", true, false, 1, false},
        {"agreed", true, true, 1, true},
        {"off again", false, false, 0, false},
    };
    for (const Case& c : cases) {
        session_->setRtcpMux(c.accept, c.send);
        EXPECT_EQ(c.send, session_->isRtcpMuxSending()) << c.name;
        const int before = listener_.countRtcp(PacketRtcp::PT_RR);
        rtpIn(report, peer.address());
        pump();
        EXPECT_EQ(before + c.rtcpTaken, listener_.countRtcp(PacketRtcp::PT_RR)) << c.name;
        int fromPort = 0;
        ASSERT_EQ(static_cast<int>(report.size()),
                  session_->sendRtcp(report.data(), static_cast<int>(report.size()),
                                     RtpSession::DIR_DST));
        EXPECT_EQ(report, peer.receive(2000, &fromPort)) << c.name;
        EXPECT_EQ(c.fromRtpPort ? localRtp.getPort() : localRtcp.getPort(), fromPort) << c.name;
    }
    Bytes dtls(13, 0);
    dtls[0] = 22;
    rtcpIn(dtls, peer.address());
    pump();
    EXPECT_EQ(1, listener_.rtcpPortDtls.load());
    EXPECT_EQ(0, listener_.dtlsCount());
}

// Every datagram is length-checked before it is classified and queued.
TEST_F(RtpSessionDSocketTest, DatagramsAreClassifiedOnlyWhenTheirLengthFits) {
    Bytes csrcOverrun = rtp_test::makeRtp(1, 0, kPeerSsrc, 0, 0);
    csrcOverrun[0] = 0x8F;  // 15 CSRCs announced, none there
    Bytes extensionOverrun = rtp_test::makeRtp(1, 0, kPeerSsrc, 0, 4);
    extensionOverrun[0] = 0x90;
    extensionOverrun[14] = 0xFF;  // 255 words of extension in 4 bytes
    const Bytes oversized(RtpSessionDSocket::kMaxDatagram + 1, 0x80);
    Bytes shortDtls(11, 0);
    shortDtls[0] = 22;
    Bytes dtls(13, 0);
    dtls[0] = 22;

    struct Case {
        const char* name;
        Bytes bytes;
        bool rtcpSocket;
        uint32_t malformed;
        int dtls;
    };
    const std::vector<Case> cases = {
        {"CSRC list past the end", csrcOverrun, false, 1, 0},
        {"extension past the end", extensionOverrun, false, 1, 0},
        {"oversized RTP", oversized, false, 1, 0},
        {"oversized RTCP", oversized, true, 1, 0},
        {"three bytes of RTCP", Bytes(3, 0x80), true, 1, 0},
        {"DTLS shorter than its record header", shortDtls, false, 0, 0},
        {"DTLS record", dtls, false, 0, 1},
        {"RTP keep-alive", Bytes(4, 0), false, 0, 0},
        {"RTCP keep-alive", Bytes(4, 0), true, 0, 0},
    };
    for (const Case& c : cases) {
        const uint32_t malformedBefore = session_->getMalformedCount();
        const int dtlsBefore = listener_.dtlsCount();
        const int udpBefore = session_->getCurrentStats().rxUdpPacketsCount;
        datagramIn(c.rtcpSocket, c.bytes, peerA_);
        pump();
        EXPECT_EQ(malformedBefore + c.malformed, session_->getMalformedCount()) << c.name;
        EXPECT_EQ(dtlsBefore + c.dtls, listener_.dtlsCount()) << c.name;
        // Nothing here reached the RTP entry point.
        EXPECT_EQ(udpBefore, session_->getCurrentStats().rxUdpPacketsCount) << c.name;
    }
    EXPECT_TRUE(reflective(RtpSession::PROTO_RTP).isNull());
    EXPECT_TRUE(reflective(RtpSession::PROTO_RTCP).isNull());
}

// With SRTP keys only authenticated packets teach an address; keep-alives,
// forgeries, clear packets and DTLS never do.
TEST_F(RtpSessionDSocketTest, ProtectedMediaTeachesOnlyAuthenticatedSenders) {
    installDecryptKeys();
    // A packet index is protected once only.
    const Bytes p1 = protectedRtp(1);
    const Bytes p2 = protectedRtp(2);
    const Bytes p3 = protectedRtp(3);
    const Bytes p4 = protectedRtp(4);
    Bytes dtls(13, 0);
    dtls[0] = 22;
    const DSocketAddr none;
    const std::vector<Step> steps = {
        {"RTP keep-alive", Bytes(4, 0), false, peerA_, RtpSessionDSocket::REFUSED_KEEPALIVE, none,
         none},
        {"forged SRTP", forged(p1), false, offPath_, RtpSessionDSocket::REFUSED_AUTH, none, none},
        {"clear RTP of the stream", rtp_test::makeRtp(1, 0, kPeerSsrc), false, offPath_,
         RtpSessionDSocket::REFUSED_AUTH, none, none},
        {"authentic SRTP", p1, false, peerA_, RtpSessionDSocket::LEARNT, peerA_, none},
        {"forged SRTP after learning", forged(p2), false, offPath_, RtpSessionDSocket::REFUSED_AUTH,
         peerA_, none},
        {"replayed SRTP", p1, false, offPath_, RtpSessionDSocket::REFUSED_AUTH, peerA_, none},
        {"DTLS", dtls, false, offPath_, RtpSessionDSocket::REFUSED_NOT_MEDIA, peerA_, none},
        {"authentic SRTP after a move", p3, false, peerMoved_, RtpSessionDSocket::LEARNT,
         peerMoved_, none},
        {"RTCP keep-alive", Bytes(4, 0), true, peerA_, RtpSessionDSocket::REFUSED_KEEPALIVE,
         peerMoved_, none},
        {"forged SRTCP", forged(protectedRtcp(kPeerSsrc)), true, offPath_,
         RtpSessionDSocket::REFUSED_AUTH, peerMoved_, none},
        {"clear RTCP", makeReport(kPeerSsrc, true), true, offPath_, RtpSessionDSocket::REFUSED_AUTH,
         peerMoved_, none},
        {"authentic SRTCP", protectedRtcp(kPeerSsrc), true, peerA_, RtpSessionDSocket::LEARNT,
         peerMoved_, peerA_},
    };
    runLearnSteps(steps);
    // From the learnt sender too the intake unprotects.
    rtpIn(p4, peerMoved_);
    settle();

    EXPECT_EQ(2, listener_.reflectiveRtp());
    EXPECT_EQ(1, listener_.reflectiveRtcp());
    const auto delivered = listener_.rtp();
    ASSERT_EQ(3u, delivered.size());
    for (size_t i = 0; i < delivered.size(); ++i) {
        const uint16_t expected = i == 0 ? 1 : static_cast<uint16_t>(i + 2);
        EXPECT_EQ(expected, delivered[i].sequenceNumber);
        ASSERT_EQ(160u, delivered[i].payload.size());
        EXPECT_EQ(static_cast<unsigned char>(expected), delivered[i].payload[0]);
    }
    EXPECT_EQ(listener_.countRtcp(PacketRtcp::PT_SR), 1);
}

// Without keys the peer's stream (its SSRC) is the proof; once the peer's RTP
// address is learnt, clear RTP from any other address is refused, whatever
// SSRC it carries, and moves nothing.
TEST_F(RtpSessionDSocketTest, ClearMediaTeachesOnlyThePeersStream) {
    const DSocketAddr none;
    const std::vector<Step> steps = {
        {"first RTP", rtp_test::makeRtp(1, 0, kPeerSsrc), false, peerA_, RtpSessionDSocket::LEARNT,
         peerA_, none},
        {"RTP of another stream", rtp_test::makeRtp(2, 160, kOtherSsrc), false, offPath_,
         RtpSessionDSocket::REFUSED_ADDRESS, peerA_, none},
        {"RTP keep-alive", Bytes(4, 0), false, offPath_, RtpSessionDSocket::REFUSED_KEEPALIVE,
         peerA_, none},
        {"unclassified bytes", Bytes(8, 0x41), false, offPath_,
         RtpSessionDSocket::REFUSED_NOT_MEDIA, peerA_, none},
        {"RTP of the stream from another address", rtp_test::makeRtp(3, 320, kPeerSsrc), false,
         peerMoved_, RtpSessionDSocket::REFUSED_ADDRESS, peerA_, none},
        {"RR of another stream", makeReport(kOtherSsrc, false), true, offPath_,
         RtpSessionDSocket::REFUSED_SSRC, peerA_, none},
        {"RTCP keep-alive", Bytes(4, 0), true, offPath_, RtpSessionDSocket::REFUSED_KEEPALIVE,
         peerA_, none},
        {"five zero bytes", Bytes(5, 0), true, offPath_, RtpSessionDSocket::REFUSED_NOT_MEDIA,
         peerA_, none},
        {"SR of the stream", makeReport(kPeerSsrc, true), true, peerA_, RtpSessionDSocket::LEARNT,
         peerA_, peerA_},
    };
    runLearnSteps(steps);
    // From the peer's address another stream meets the session's source
    // check; the stream goes on.
    rtpIn(rtp_test::makeRtp(4, 480, kOtherSsrc), peerA_);
    rtpIn(rtp_test::makeRtp(5, 640, kPeerSsrc), peerA_);
    settle();
    EXPECT_EQ(1, listener_.reflectiveRtp());
    EXPECT_EQ(1, listener_.reflectiveRtcp());
    const auto delivered = listener_.rtp();
    ASSERT_EQ(2u, delivered.size());
    EXPECT_EQ(1, delivered[0].sequenceNumber);
    EXPECT_EQ(5, delivered[1].sequenceNumber);
    const RtpStats stats = session_->getCurrentStats();
    EXPECT_EQ(1, stats.rxRtpRefusedSourceCount);
    EXPECT_EQ(2, stats.rxRtpRefusedAddressCount);
}

// Signalling decides where the peer's RTP may come from: a move it announces
// (a re-INVITE) moves the source and retires the old address, and a medium
// signalled without port (not negotiated) takes nothing on either socket
// until it is negotiated again.
TEST_F(RtpSessionDSocketTest, SignallingMovesTheSourceAndAnUnnegotiatedMediumTakesNothing) {
    const auto signal = [this](const DSocketAddr& address) {
        EXPECT_TRUE(session_->setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST,
                                         RtpSession::PROTO_RTP, RtpSession::CTX_SIGNALING,
                                         address));
    };
    signal(peerA_);
    rtpIn(rtp_test::makeRtp(1, 0, kPeerSsrc), peerA_);
    rtpIn(rtp_test::makeRtp(2, 160, kPeerSsrc), peerMoved_);  // another address
    signal(peerMoved_);
    rtpIn(rtp_test::makeRtp(3, 320, kPeerSsrc), peerA_);  // the retired address
    rtpIn(rtp_test::makeRtp(4, 480, kPeerSsrc), peerMoved_);
    rtpIn(rtp_test::makeRtp(5, 640, kPeerSsrc), peerA_);
    EXPECT_TRUE(reflective(RtpSession::PROTO_RTP).equals(peerMoved_));
    signal(DSocketAddr());
    rtpIn(rtp_test::makeRtp(6, 800, kPeerSsrc), peerMoved_);
    rtcpIn(makeReport(kPeerSsrc, true), peerMoved_);
    signal(peerMoved_);
    rtpIn(rtp_test::makeRtp(7, 960, kPeerSsrc), peerMoved_);
    settle();

    std::vector<int> delivered;
    for (const auto& packet : listener_.rtp()) delivered.push_back(packet.sequenceNumber);
    EXPECT_EQ((std::vector<int>{1, 4, 7}), delivered);
    const RtpStats stats = session_->getCurrentStats();
    EXPECT_EQ(3, stats.rxRtpRefusedAddressCount);
    EXPECT_EQ(2, stats.rxRtpRefusedNotNegotiatedCount);
    EXPECT_EQ(0, stats.rxRtcpPacketsCount);
    EXPECT_EQ(3, stats.rxRtpPacketsCount);
}

// In the reflective context one datagram from off the path must not steal the
// media: it keeps going to the authenticated peer.
TEST_F(RtpSessionDSocketTest, OffPathDatagramDoesNotRedirectReflectiveMedia) {
    installDecryptKeys();
    RawPeer genuine;
    RawPeer attacker;
    ASSERT_TRUE(session_->switchContext(RtpSession::CTX_REFLECTIVE));
    const Bytes p1 = protectedRtp(1);
    const Bytes p2 = protectedRtp(2);
    rtpIn(p1, genuine.address());
    ASSERT_TRUE(reflective(RtpSession::PROTO_RTP).equals(genuine.address()));

    // A forgery, the stream's SSRC in clear, a keep-alive and a replay.
    const Bytes media = rtp_test::makeRtp(9, 0, 1);
    const int length = static_cast<int>(media.size());
    for (const Bytes& attack : {forged(p2), rtp_test::makeRtp(2, 0, kPeerSsrc), Bytes(4, 0), p1}) {
        rtpIn(attack, attacker.address());
        EXPECT_EQ(length, session_->sendRtp(media.data(), length));
        EXPECT_EQ(media, genuine.receive(2000));
    }
    EXPECT_TRUE(attacker.receive(50).empty());
    EXPECT_TRUE(reflective(RtpSession::PROTO_RTP).equals(genuine.address()));
}

TEST_F(RtpSessionDSocketTest, KeepAlivesFillSilencesOnly) {
    RawPeer rtpPeer;
    RawPeer rtcpPeer;
    ASSERT_TRUE(session_->setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST,
                                     RtpSession::PROTO_RTP, RtpSession::CTX_SIGNALING,
                                     rtpPeer.address()));
    ASSERT_TRUE(session_->setAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_ALL,
                                     RtpSession::PROTO_RTCP, RtpSession::CTX_SIGNALING,
                                     rtcpPeer.address()));
    const Bytes keepAlive(4, 0);

    // A burst after new addresses: RTP, and RTCP once (both directions share
    // one address).
    session_->sendKeepAlives(2, true, true);
    session_->advance(2);  // paced like media
    pump();
    EXPECT_EQ(keepAlive, rtpPeer.receive(2000));
    EXPECT_EQ(keepAlive, rtpPeer.receive(2000));
    EXPECT_EQ(keepAlive, rtcpPeer.receive(2000));
    EXPECT_EQ(keepAlive, rtcpPeer.receive(2000));
    EXPECT_TRUE(rtcpPeer.receive(20).empty());

    // Media flowing: no RTP keep-alive in 16 s of ticks.
    session_->setKeepAliveInterval(15000);
    EXPECT_EQ(15000, session_->getKeepAliveInterval());
    int rtpKeepAlives = 0;
    for (int second = 0; second < 16; ++second) {
        for (int packet = 0; packet < 50; ++packet) {
            Bytes bytes = rtp_test::makeRtp(static_cast<uint16_t>(second * 50 + packet), 0, 1);
            PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
            rtp.decode();
            session_->sendRtpPacket(rtp);
            session_->advance(20);
            pump();
        }
        session_->onTimer();
        pump();
        for (Bytes got = rtpPeer.receive(0); !got.empty(); got = rtpPeer.receive(0)) {
            if (got == keepAlive) ++rtpKeepAlives;
        }
    }
    EXPECT_EQ(0, rtpKeepAlives);
    // Silence: an RTP keep-alive within 16 s.
    for (int second = 0; second < 16 && rtpKeepAlives == 0; ++second) {
        session_->advance(1000);
        session_->onTimer();
        session_->advance(2);
        pump();
        for (Bytes got = rtpPeer.receive(20); !got.empty(); got = rtpPeer.receive(0)) {
            if (got == keepAlive) ++rtpKeepAlives;
        }
    }
    EXPECT_EQ(1, rtpKeepAlives);
    session_->setKeepAliveInterval(-5);
    EXPECT_EQ(0, session_->getKeepAliveInterval());
}

TEST_F(RtpSessionDSocketTest, UdpTimeoutIsReportedOncePerSilence) {
    session_->setUdpTimeout(3000);
    session_->advance(2000);
    session_->onTimer();
    pump();
    EXPECT_EQ(0, listener_.udpTimeouts());
    session_->advance(1500);
    session_->onTimer();
    session_->onTimer();
    pump();
    EXPECT_TRUE(session_->isUdpTimeoutExpired());
    EXPECT_EQ(1, listener_.udpTimeouts());

    // Anything on the RTP socket ends the silence; a new one is reported again.
    rtpIn(Bytes(4, 0), peerA_);
    EXPECT_FALSE(session_->isUdpTimeoutExpired());
    session_->advance(3001);
    session_->onTimer();
    pump();
    EXPECT_EQ(2, listener_.udpTimeouts());

    session_->setUdpTimeout(-1);
    EXPECT_EQ(0, session_->getUdpTimeout());
    EXPECT_FALSE(session_->isUdpTimeoutExpired());
}

}  // namespace
