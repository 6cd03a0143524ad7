// Sessions on an endpoint's processing threads: an SRTP stream each way over a
// lossy loopback, repaired by NACK and delivered in order; reports give a
// round trip; BYE on close.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/thread/UniThread.h"
#include "rtp/packet/PacketRtcp.h"
#include "rtp/shared/RtpStats.h"
#include "rtp/srtp/SrtpProcessor.h"
#include "support/FakeRtpSessionListener.h"
#include "support/LoopbackRtpSession.h"
#include "support/RtpTestPackets.h"
#include "support/SessionPair.h"
#include "support/SrtpTestKeys.h"

namespace {

constexpr int kPacketsEachWay = 5000;

// Drops about one RTP datagram in fifty, the same ones on every run.
class LossyRelay {
public:
    bool operator()(const unsigned char*, int, bool rtp) {
        if (!rtp) return false;
        state_ = state_ * 1103515245u + 12345u;
        return (state_ >> 16) % 50 == 0;
    }

private:
    uint32_t state_ = 12345;
};

void sendStream(RtpSession* session, uint32_t ssrc) {
    for (int i = 0; i < kPacketsEachWay; ++i) {
        auto bytes = rtp_test::makeRtp(static_cast<uint16_t>(i), static_cast<uint32_t>(i) * 3000u,
                                       ssrc, 96, 200);
        PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
        rtp.decode();
        // A full send queue refuses the packet and keeps nothing of it: that
        // is the session's back-pressure when its sending thread falls behind
        // (a loaded machine, a sanitizer build), so the sender waits and
        // offers the same packet again, as a paced media source would.
        int result = session->sendRtpPacket(rtp);
        for (int waited = 0; result == RtpSession::ERROR_CANNOT_QUEUE && waited < 10000; ++waited) {
            UniThread::sleepMs(1);
            result = session->sendRtpPacket(rtp);
        }
        EXPECT_EQ(RtpSession::ERROR_NO_ERROR, result);
        // About the pace the session sends at (two per millisecond).
        if (i % 2 == 1) UniThread::sleepMs(1);
    }
}

// Waits until the stream up to its last packet has been delivered or given up.
bool streamSettled(const FakeRtpSessionListener& listener, RtpSession* receiver) {
    for (int waited = 0; waited < 15000; waited += 20) {
        const int settled = static_cast<int>(listener.rtp().size()) +
                            receiver->getCurrentStats().rxRtpPacketsLostCountAfterNack;
        if (settled >= kPacketsEachWay - 2) return true;
        UniThread::sleepMs(20);
    }
    return false;
}

void expectInOrder(const FakeRtpSessionListener& listener) {
    const auto packets = listener.rtp();
    for (size_t i = 1; i < packets.size(); ++i) {
        ASSERT_LT(packets[i - 1].sequenceNumber, packets[i].sequenceNumber) << i;
    }
    for (const auto& packet : packets) {
        ASSERT_EQ(200u, packet.payload.size());
        ASSERT_EQ(static_cast<unsigned char>(packet.sequenceNumber), packet.payload[0]);
    }
    EXPECT_FALSE(listener.overlapped());
}

TEST(RtpSessionLoopbackThreads, LossySrtpStreamsArriveInOrder) {
    // Declared first: the listeners outlive the sessions that call them.
    FakeRtpSessionListener listenerA;
    FakeRtpSessionListener listenerB;
    EndpointSessionPair pair(1, "VIDEO");
    LoopbackRtpSession* a = pair.a;
    LoopbackRtpSession* b = pair.b;
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(1, pair.endpoint->getRunningCount(RtpSession::WORK_RECEIVE));
    a->setListener(&listenerA);
    b->setListener(&listenerB);
    SrtpProfileInfo info;
    ASSERT_TRUE(a->setKeyEncrypt(rtp_test::makeSrtpContext(true, 1, &info), &info, true));
    ASSERT_TRUE(b->setKeyDecrypt(rtp_test::makeSrtpContext(false, 1, &info), &info, true));
    ASSERT_TRUE(b->setKeyEncrypt(rtp_test::makeSrtpContext(true, 2, &info), &info, true));
    ASSERT_TRUE(a->setKeyDecrypt(rtp_test::makeSrtpContext(false, 2, &info), &info, true));
    for (RtpSession* session : {static_cast<RtpSession*>(a), static_cast<RtpSession*>(b)}) {
        session->setInputClockRate(96, 90000);
        session->setOutputClockRate(96, 90000);
        session->setNackEnabled(true);
    }
    a->setRelay(LossyRelay());
    b->setRelay(LossyRelay());

    std::thread senderA(sendStream, a, 0xA);
    std::thread senderB(sendStream, b, 0xB);
    senderA.join();
    senderB.join();
    // Up to the last packet (a loss at the very end has no successor to
    // reveal it), everything is either delivered or given up.
    EXPECT_TRUE(streamSettled(listenerB, b));
    EXPECT_TRUE(streamSettled(listenerA, a));
    expectInOrder(listenerA);
    expectInOrder(listenerB);

    const RtpStats statsA = a->getCurrentStats();
    const RtpStats statsB = b->getCurrentStats();
    // Drops happened and were repaired by retransmission: of about 100 drops
    // each way, (almost) none stay lost. A repair that misses the 200 ms gap
    // wait (a stalled machine) is given up, hence the margin.
    EXPECT_GT(statsA.rxRtpPacketsLostCount, 40);
    EXPECT_GT(statsB.txNackResentCount, 40);
    EXPECT_LE(statsA.rxRtpPacketsLostCountAfterNack, 20);
    EXPECT_LE(statsB.rxRtpPacketsLostCountAfterNack, 20);
    EXPECT_GE(statsB.rxSrtpDecryptedCount, statsB.rxRtpPacketsCountAfterNack);
    EXPECT_EQ(0, statsB.rxSrtpDecryptErrors);

    // The one-second reports give each side a round trip.
    for (int waited = 0; waited < 4000; waited += 50) {
        if (a->getRoundTripMs() > 0 || a->getCurrentStats().roundtripMs >= 0) break;
        UniThread::sleepMs(50);
    }
    EXPECT_GE(a->getCurrentStats().roundtripMs, 0);
    EXPECT_LT(a->getCurrentStats().roundtripMs, 1000);
    EXPECT_GT(statsB.txRtcpPacketsCount, 0);

    a->close();
    EXPECT_TRUE(listenerB.waitForRtcp(PacketRtcp::PT_BYE, 5000));
}

}  // namespace
