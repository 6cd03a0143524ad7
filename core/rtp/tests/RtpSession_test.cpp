// The session's model and set-up: construction defaults, configuration,
// keys (protection never falls back to clear), closing.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rtp/packet/PacketRtcp.h"
#include "rtp/session/RtpSession.h"
#include "rtp/shared/RtpStats.h"
#include "rtp/srtp/SrtpProcessor.h"
#include "support/RtpTestPackets.h"
#include "support/SessionPair.h"
#include "support/SrtpTestKeys.h"
#include "testsupport/LogCapture.h"

namespace {

constexpr const char* kSessionLog = "libquenbitrtp.RtpSession";

// Keys a -> b with seed 1 and b -> a with seed 2.
void keyPair(SessionPair& pair) {
    SrtpProfileInfo info;
    ASSERT_TRUE(pair.a->setKeyEncrypt(rtp_test::makeSrtpContext(true, 1, &info), &info, true));
    ASSERT_TRUE(pair.b->setKeyDecrypt(rtp_test::makeSrtpContext(false, 1, &info), &info, true));
    ASSERT_TRUE(pair.b->setKeyEncrypt(rtp_test::makeSrtpContext(true, 2, &info), &info, true));
    ASSERT_TRUE(pair.a->setKeyDecrypt(rtp_test::makeSrtpContext(false, 2, &info), &info, true));
}

void sendRtp(RtpSession* session, uint16_t sn) {
    auto bytes = rtp_test::makeRtp(sn, sn * 160u, 0x1234);
    PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
    rtp.decode();
    ASSERT_EQ(RtpSession::ERROR_NO_ERROR, session->sendRtpPacket(rtp));
}

TEST(RtpSessionModel, ClockRatesAfterConstruction) {
    SessionPair pair;
    const struct {
        int pt;
        int rate;
    } cases[] = {{0, 8000}, {9, 8000}, {34, 90000}, {20, 0}, {96, 0}, {127, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.rate, pair.a->getInputClockRate(c.pt)) << c.pt;
        EXPECT_EQ(c.rate, pair.a->getOutputClockRate(c.pt)) << c.pt;
    }
    LogCapture log(kSessionLog, UniLogger::LEVEL_ERROR);
    pair.a->setInputClockRate(128, 90000);
    EXPECT_EQ(1, log.count("Cannot set input clock-rate for invalid PT=128"));
    pair.a->setInputClockRate(127, 90000);
    pair.a->setOutputClockRate(96, 48000);
    EXPECT_EQ(90000, pair.a->getInputClockRate(127));
    EXPECT_EQ(48000, pair.a->getOutputClockRate(96));
    EXPECT_EQ(0, pair.a->getInputClockRate(96));
}

TEST(RtpSessionModel, CnameKeeps255Characters) {
    SessionPair pair;
    LogCapture log(kSessionLog, UniLogger::LEVEL_WARN);
    const std::string exact(255, 'c');
    pair.a->setCname(exact.c_str());
    EXPECT_EQ(exact, pair.a->getCname().c_str());
    EXPECT_EQ(0, log.count("Truncating invalid CNAME"));
    const std::string longer(256, 'd');
    pair.a->setCname(longer.c_str());
    EXPECT_EQ(std::string(255, 'd'), pair.a->getCname().c_str());
    EXPECT_EQ(1, log.count("length (256) must be < 255."));
}

TEST(RtpSessionModel, SwitchContext) {
    SessionPair pair;
    LogCapture log(kSessionLog, UniLogger::LEVEL_DEBUG);
    EXPECT_TRUE(pair.a->switchContext(RtpSession::CTX_CURRENT));
    EXPECT_EQ(0, log.total());
    EXPECT_FALSE(pair.a->switchContext(3));
    EXPECT_EQ(1, log.count("Ignoring switching context request from CTX_SIGNALING to CTX_?"));
    EXPECT_TRUE(pair.a->switchContext(RtpSession::CTX_REFLECTIVE));
    EXPECT_EQ(RtpSession::CTX_REFLECTIVE, pair.a->getContext());
    EXPECT_TRUE(pair.a->switchContext(RtpSession::CTX_REFLECTIVE));
    EXPECT_EQ(1, log.count("Switching context from CTX_SIGNALING to CTX_REFLECTIVE."));
}

TEST(RtpSessionModel, DescribeStartsEveryLine) {
    SessionPair pair;
    const std::string text = pair.a->describe().c_str();
    char expected[128];
    std::snprintf(expected, sizeof expected, "AUDIO session=%p localSSRC=%08x remoteSSRC=00000000",
                  static_cast<void*>(static_cast<RtpSession*>(pair.a)), pair.a->getLocalSsrc());
    EXPECT_EQ(expected, text);
    EXPECT_NE(pair.a->getLocalSsrc(), pair.b->getLocalSsrc());
}

TEST(RtpSessionModel, PoolBoundsPacketsInFlight) {
    // An audio session's pool holds 40 packets, a video session's 500; what
    // waits for the receive work takes at most five eighths of it, so that a
    // flood of datagrams never leaves the session without chunks to send.
    for (const auto& [logId, chunks] :
         std::vector<std::pair<const char*, int>>{{"AUDIO", 40}, {"VIDEO", 500}}) {
        SessionPair pair(logId, logId);
        const int limit = chunks - chunks * 3 / 8;
        EXPECT_EQ(limit, pair.b->getReceiveInputLimit()) << logId;
        for (int sn = 0; sn < chunks + 1; ++sn) {
            const auto bytes = rtp_test::makeRtp(static_cast<uint16_t>(sn), sn, 7);
            pair.b->onRtpDatagram(bytes.data(), static_cast<int>(bytes.size()),
                                  SessionPair::kStart);
        }
        EXPECT_EQ(static_cast<uint32_t>(chunks + 1 - limit), pair.b->getReceiveRejects()) << logId;
        EXPECT_EQ(chunks + 1 - limit, pair.b->getCurrentStats().rxRtpDroppedQueueFullCount)
            << logId;
        // The rest still carries what the session sends.
        for (int sn = 0; sn < chunks - limit; ++sn) {
            auto bytes = rtp_test::makeRtp(static_cast<uint16_t>(sn), sn, 0);
            PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
            rtp.decode();
            EXPECT_EQ(RtpSession::ERROR_NO_ERROR, pair.b->sendRtpPacket(rtp)) << logId << " " << sn;
        }
    }
}

TEST(RtpSessionModel, ListenerBehindLeavesThePoolToSending) {
    // The receive work runs after each datagram and hands every packet on,
    // but the delivery work (the listener's thread) does not get to run: the
    // packets wait in the delivery queue, and they count against the same
    // five eighths as those waiting for the receive work.
    SessionPair pair;
    const int chunks = 40;
    const int limit = pair.b->getReceiveInputLimit();
    for (int sn = 0; sn < chunks; ++sn) {
        const auto bytes = rtp_test::makeRtp(static_cast<uint16_t>(sn), sn * 160u, 7);
        pair.b->onRtpDatagram(bytes.data(), static_cast<int>(bytes.size()), SessionPair::kStart);
        if (pair.b->claimWork(RtpSession::WORK_RECEIVE, SessionPair::kStart)) {
            pair.b->processWork(RtpSession::WORK_RECEIVE, SessionPair::kStart);
        }
    }
    EXPECT_TRUE(pair.listenerB.rtp().empty());
    EXPECT_EQ(static_cast<uint32_t>(chunks - limit), pair.b->getReceiveRejects());
    // Every chunk the received packets left still takes a packet to send.
    for (int sn = 0; sn < chunks - limit; ++sn) {
        auto bytes = rtp_test::makeRtp(static_cast<uint16_t>(sn), sn * 160u, 0);
        PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
        rtp.decode();
        EXPECT_EQ(RtpSession::ERROR_NO_ERROR, pair.b->sendRtpPacket(rtp)) << sn;
    }
    EXPECT_EQ(0u, pair.b->getTransmitRejects());

    // Once the listener has taken what waited, datagrams are taken in again.
    SessionPair::pump(pair.b, SessionPair::kStart);
    EXPECT_EQ(static_cast<size_t>(limit), pair.listenerB.rtp().size());
    const auto next = rtp_test::makeRtp(static_cast<uint16_t>(chunks), chunks * 160u, 7);
    pair.b->onRtpDatagram(next.data(), static_cast<int>(next.size()), SessionPair::kStart);
    EXPECT_EQ(static_cast<uint32_t>(chunks - limit), pair.b->getReceiveRejects());
}

TEST(RtpSessionModel, CloseRunsOnceAndBlocksWork) {
    SessionPair pair;
    pair.a->close();
    pair.a->close();
    EXPECT_EQ(1, pair.a->getCloseCalls());
    const auto bytes = rtp_test::makeRtp(1, 1, 7);
    pair.a->onRtpDatagram(bytes.data(), static_cast<int>(bytes.size()), pair.a->nowMs());
    for (int kind = 0; kind < RtpSession::WORK_KINDS; ++kind) {
        EXPECT_FALSE(pair.a->claimWork(kind, pair.a->nowMs() + 1000)) << kind;
    }
    LogCapture log(kSessionLog, UniLogger::LEVEL_WARN);
    auto packet = rtp_test::makeRtp(2, 2, 7);
    PacketRtp rtp(packet.data(), static_cast<int>(packet.size()));
    rtp.decode();
    EXPECT_EQ(RtpSession::ERROR_CANNOT_QUEUE, pair.a->sendRtpPacket(rtp));
    EXPECT_EQ(1, log.count("Discarded RTP packet of size 172, session already closed."));
}

TEST(RtpSessionModel, CloseSendsByeAndLogsSummary) {
    SessionPair pair;
    LogCapture log(kSessionLog, UniLogger::LEVEL_INFO);
    sendRtp(pair.a, 1);
    pair.run(2);
    pair.a->close();
    pair.pumpBoth();
    EXPECT_EQ(1, pair.listenerB.countRtcp(PacketRtcp::PT_BYE));
    EXPECT_EQ(1, pair.listenerB.countRtcp(PacketRtcp::PT_SR));
    EXPECT_EQ(1, log.count("[CLOSING] Total RX packets not received: 0/0  0 %."));
    EXPECT_EQ(1, log.count("[CLOSING] Total packets rejected by TX queue: 0."));
}

// --- keys: protection per direction, never back to clear ---------------------

TEST(RtpSessionKeys, SrtpCarriesMediaBothWays) {
    SessionPair pair;
    keyPair(pair);
    sendRtp(pair.a, 10);
    sendRtp(pair.b, 20);
    pair.run(3);
    ASSERT_EQ(1u, pair.listenerB.rtp().size());
    EXPECT_EQ(10, pair.listenerB.rtp()[0].sequenceNumber);
    EXPECT_EQ(std::vector<unsigned char>(160, 10), pair.listenerB.rtp()[0].payload);
    ASSERT_EQ(1u, pair.listenerA.rtp().size());
    EXPECT_EQ(1, pair.b->getCurrentStats().rxSrtpDecryptedCount);
    // What went over the wire is not the clear payload.
    const auto wire = pair.a->takeRtp();
    ASSERT_EQ(1u, wire.size());
    EXPECT_EQ(172u + 10u, wire[0].size());
}

TEST(RtpSessionKeys, FailedInstallNeverSendsInClear) {
    SessionPair pair;
    SrtpProfileInfo info;
    SrtpContext context = rtp_test::makeSrtpContext(true, 1, &info);
    // A context without its info is refused by the processor.
    LogCapture log(kSessionLog, UniLogger::LEVEL_ERROR);
    EXPECT_FALSE(pair.a->setKeyEncrypt(context, nullptr, true));
    EXPECT_EQ(1, log.count("setKeyEncrypt FAILED"));
    EXPECT_TRUE(pair.a->isSrtpOnTx());
    EXPECT_TRUE(pair.a->isSrtcpOnTx());
    sendRtp(pair.a, 1);
    pair.run(3);
    EXPECT_EQ(0, pair.a->getRtpWrites());
    EXPECT_EQ(1, pair.a->getCurrentStats().txSrtpDroppedEncryptionErrorCount);
    EXPECT_TRUE(pair.listenerB.rtp().empty());
}

// Media that waited longer than its bound for the sending key was lost,
// and a video stream's first key picture was among it: when the key comes
// the sender is asked for a new picture, once for the packets lost; a key
// that comes before any media, or again without a loss since, asks for
// nothing.
TEST(RtpSessionKeys, PacketsLostBeforeTheSendingKeyAskForANewPicture) {
    SessionPair pair;
    pair.a->setSrtpOn(true);
    for (uint16_t sn = 1; sn <= 3; ++sn) sendRtp(pair.a, sn);
    pair.run(RtpSession::kTransmitMaxAgeMs + 3);
    EXPECT_EQ(0, pair.a->getRtpWrites());
    EXPECT_EQ(3, pair.a->getCurrentStats().txSrtpDroppedEncryptionErrorCount);
    EXPECT_TRUE(pair.listenerA.fastUpdates().empty());
    SrtpProfileInfo info;
    ASSERT_TRUE(pair.a->setKeyEncrypt(rtp_test::makeSrtpContext(true, 1, &info), &info, true));
    EXPECT_EQ(std::vector<int>{1}, pair.listenerA.fastUpdates());
    ASSERT_TRUE(pair.a->setKeyEncrypt(rtp_test::makeSrtpContext(true, 1, &info), &info, true));
    EXPECT_EQ(std::vector<int>{1}, pair.listenerA.fastUpdates());

    SessionPair keyedFirst;
    keyPair(keyedFirst);
    sendRtp(keyedFirst.a, 1);
    keyedFirst.run(3);
    EXPECT_TRUE(keyedFirst.listenerA.fastUpdates().empty());
}

// Media queued before the sending key (DTLS-SRTP's handshake still
// running) waits for it and leaves protected, in its order, when it comes,
// so a video stream's first key picture reaches the far end; nothing leaves
// in clear meanwhile and no new picture is asked for.
TEST(RtpSessionKeys, MediaWaitsForTheSendingKeyAndLeavesInOrder) {
    SessionPair pair("VIDEO", "VIDEO");
    pair.a->setSrtpOn(true);
    SrtpProfileInfo info;
    ASSERT_TRUE(pair.b->setKeyDecrypt(rtp_test::makeSrtpContext(false, 1, &info), &info, true));
    for (uint16_t sn = 1; sn <= 6; ++sn) sendRtp(pair.a, sn);
    pair.run(500);
    EXPECT_EQ(0, pair.a->getRtpWrites());
    EXPECT_TRUE(pair.listenerB.rtp().empty());
    // The handshake's own datagrams, queued behind the waiting media, leave.
    std::vector<unsigned char> handshake(40, 22);
    ASSERT_EQ(RtpSession::ERROR_NO_ERROR,
              pair.a->enqueueTx(handshake.data(), 40, 40, Packet::TYPE_RAWBYTES,
                                RtpSession::PROTO_RTP, RtpSession::DIR_DST, false));
    pair.run(2);
    EXPECT_EQ(1, pair.a->getRtpWrites());
    sendRtp(pair.a, 7);
    ASSERT_TRUE(pair.a->setKeyEncrypt(rtp_test::makeSrtpContext(true, 1, &info), &info, true));
    pair.run(10);
    EXPECT_EQ(8, pair.a->getRtpWrites());
    EXPECT_EQ(7, pair.b->getCurrentStats().rxRtpPacketsCount);
    std::vector<int> received;
    for (const auto& packet : pair.listenerB.rtp()) received.push_back(packet.sequenceNumber);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6, 7}), received);
    EXPECT_EQ(7, pair.b->getCurrentStats().rxSrtpDecryptedCount);
    EXPECT_EQ(0, pair.a->getCurrentStats().txSrtpDroppedEncryptionErrorCount);
    EXPECT_TRUE(pair.listenerA.fastUpdates().empty());
}

// The wait is bounded: video up to a second, other media as long as
// anything unsent (stale audio would only add delay). What waited its bound
// is dropped, counted, and the key then asks for a new picture.
TEST(RtpSessionKeys, TheWaitForTheSendingKeyIsBounded) {
    struct Case {
        const char* logId;
        int waitMs;
        bool delivered;
    };
    for (const Case& c : {Case{"VIDEO", RtpSession::kKeyWaitVideoMs - 1, true},
                          Case{"VIDEO", RtpSession::kKeyWaitVideoMs, false},
                          Case{"AUDIO", RtpSession::kTransmitMaxAgeMs - 1, true},
                          Case{"AUDIO", RtpSession::kTransmitMaxAgeMs, false}}) {
        SCOPED_TRACE(std::string(c.logId) + " " + std::to_string(c.waitMs));
        SessionPair pair(c.logId, c.logId);
        pair.a->setSrtpOn(true);
        SrtpProfileInfo info;
        ASSERT_TRUE(pair.b->setKeyDecrypt(rtp_test::makeSrtpContext(false, 1, &info), &info, true));
        sendRtp(pair.a, 1);
        pair.run(static_cast<uint32_t>(c.waitMs));
        ASSERT_TRUE(pair.a->setKeyEncrypt(rtp_test::makeSrtpContext(true, 1, &info), &info, true));
        pair.run(3);
        EXPECT_EQ(c.delivered ? 1u : 0u, pair.listenerB.rtp().size());
        EXPECT_EQ(c.delivered ? 0 : 1, pair.a->getCurrentStats().txSrtpDroppedEncryptionErrorCount);
        EXPECT_EQ(c.delivered ? 0u : 1u, pair.listenerA.fastUpdates().size());
        EXPECT_EQ(0, pair.a->getCurrentStats().txUdpDroppedSendErrorCount);
    }
}

TEST(RtpSessionKeys, ResetOfOneDirectionLeavesTheOtherProtected) {
    SessionPair pair;
    keyPair(pair);
    // Receiving reset on a: a's sending stays protected.
    EXPECT_TRUE(pair.a->setKeyDecrypt(nullptr));
    EXPECT_FALSE(pair.a->isSrtpOnRx());
    EXPECT_TRUE(pair.a->isSrtpOnTx());
    // Sending reset on b: b still requires protected media.
    EXPECT_TRUE(pair.b->setKeyEncrypt(nullptr));
    EXPECT_TRUE(pair.b->isSrtpOnRx());
    sendRtp(pair.a, 5);
    pair.run(3);
    ASSERT_EQ(1u, pair.listenerB.rtp().size());
    EXPECT_EQ(1, pair.b->getCurrentStats().rxSrtpDecryptedCount);
    // Clear media is refused by a session that requires protection.
    const auto clear = rtp_test::makeRtp(6, 6, 0x55);
    SessionPair other;
    other.b->setSrtpOn(true);
    other.b->onRtpDatagram(clear.data(), static_cast<int>(clear.size()), other.b->nowMs());
    other.run(3);
    EXPECT_TRUE(other.listenerB.rtp().empty());
    // Without a key it waits for one; no key comes before the close, and
    // then it counts as dropped.
    EXPECT_EQ(1, other.b->getEarlyHeldCount());
    other.b->close();
    EXPECT_TRUE(other.listenerB.rtp().empty());
    EXPECT_EQ(1, other.b->getCurrentStats().rxSrtpDroppedUnsecureCount);
}

TEST(RtpSessionKeys, NoContextTurnsOnlyThatDirectionOff) {
    SessionPair pair;
    keyPair(pair);
    EXPECT_FALSE(pair.a->setKeyEncrypt(nullptr, nullptr, true));
    EXPECT_FALSE(pair.a->isSrtpOnTx());
    EXPECT_TRUE(pair.a->isSrtpOnRx());
    EXPECT_TRUE(pair.a->isSrtcpOnRx());
}

TEST(RtpSessionKeys, UnauthenticatedSrtcpIsDropped) {
    SessionPair pair;
    keyPair(pair);
    sendRtp(pair.a, 1);
    pair.run(2);
    pair.a->takeRtcp();
    // A protected RR from a, then one byte of it changed on the way.
    unsigned char blocks[1] = {0};
    pair.a->setRelay([](const unsigned char*, int, bool rtp) { return !rtp; });
    EXPECT_EQ(0, pair.a->sendReceiverReport(blocks, 0));
    auto sent = pair.a->takeRtcp();
    ASSERT_EQ(1u, sent.size());
    auto bytes = sent[0].bytes;
    const int before = pair.listenerB.countRtcp(PacketRtcp::PT_RR);
    bytes[9] ^= 0x40;
    pair.b->onRtcpDatagram(bytes.data(), static_cast<int>(bytes.size()), pair.b->nowMs());
    pair.run(2);
    EXPECT_EQ(before, pair.listenerB.countRtcp(PacketRtcp::PT_RR));
    EXPECT_EQ(0, pair.b->getCurrentStats().rxSrtcpAcceptedAuthFailedCount);
    EXPECT_EQ(1, pair.b->getCurrentStats().rxSrtcpDecryptErrors);
    // The same bytes untouched are accepted.
    bytes[9] ^= 0x40;
    pair.b->onRtcpDatagram(bytes.data(), static_cast<int>(bytes.size()), pair.b->nowMs());
    pair.run(2);
    EXPECT_EQ(before + 1, pair.listenerB.countRtcp(PacketRtcp::PT_RR));
}

TEST(RtpSessionKeys, SuitesAreReported) {
    SessionPair pair;
    EXPECT_EQ(0, pair.a->getEncryptSuite());
    keyPair(pair);
    EXPECT_EQ(SrtpProcessor::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, pair.a->getEncryptSuite());
    EXPECT_EQ(SrtpProcessor::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, pair.a->getDecryptSuite());
}

}  // namespace
