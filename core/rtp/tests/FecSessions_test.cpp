// FEC between two sessions: with NACK off, the sender protects groups of ten
// packets and the receiver rebuilds every single loss of a group (the loss
// stays lost however often it is resent), byte for byte and in order, with
// and without SRTP; two losses in one group stay lost.

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "base/thread/UniThread.h"
#include "rtp/fec/FECHandler.h"
#include "rtp/fec/PacketRtp_FEC.h"
#include "rtp/shared/RtpStats.h"
#include "rtp/srtp/SrtpProcessor.h"
#include "support/FecTestSupport.h"
#include "support/SrtpTestKeys.h"

namespace {

using fec_test::FecListener;
using fec_test::FecPair;

constexpr int kWindow = 10;
constexpr uint8_t kMediaPayloadType = 96;

// The packet the sender hands to its session; every byte depends on the
// sequence number, lengths and markers vary.
std::vector<unsigned char> mediaPacket(int sn, uint32_t ssrc) {
    const int payloadLength = 60 + (sn * 53) % 900;
    std::vector<unsigned char> bytes(static_cast<size_t>(12 + payloadLength));
    for (size_t i = 12; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(sn * 7 + i);
    PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
    rtp.setPayloadType(kMediaPayloadType);
    rtp.setSequenceNumber(static_cast<uint16_t>(sn));
    rtp.setTimestamp(3000u * static_cast<uint32_t>(sn / 3));
    rtp.setSsrc(ssrc);
    rtp.setMarker(sn % 3 == 2);
    rtp.encode();
    return bytes;
}

// Hands media packet sn to the session for sending.
int send(RtpSession* session, int sn) {
    auto bytes = mediaPacket(sn, 0);
    PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
    rtp.decode();
    return session->sendRtpPacket(rtp);
}

// One loss in each group of ten from 11 on, at a different place each time
// (the first and the last of a group included).
std::set<int> oneLossPerGroup(int groups) {
    std::set<int> lost;
    for (int group = 0; group < groups; ++group)
        lost.insert(11 + kWindow * group + (group * 7) % 10);
    return lost;
}

// Drops the media packets with the given numbers, every time they are sent.
LoopbackRtpSession::Relay dropMedia(std::set<int> lost) {
    return [lost](const unsigned char* data, int length, bool rtp) {
        if (!rtp || length < 12 || (data[1] & 0x7F) == FECHandler::kOwnFecPayloadType) {
            return false;
        }
        return lost.count((data[2] << 8) | data[3]) != 0;
    };
}

void configure(RtpSession* session) {
    session->setInputClockRate(kMediaPayloadType, 90000);
    session->setOutputClockRate(kMediaPayloadType, 90000);
}

// Every packet first..last arrived once, in order, as it was sent (with the
// sender's SSRC), except the expected losses.
void expectDelivered(const FecListener& listener, int first, int last, uint32_t ssrc,
                     const std::set<int>& stillLost = {}) {
    const auto packets = listener.packets();
    size_t index = 0;
    for (int sn = first; sn <= last; ++sn) {
        if (stillLost.count(sn) != 0) continue;
        ASSERT_LT(index, packets.size()) << "missing from " << sn;
        EXPECT_EQ(packets[index], mediaPacket(sn, ssrc)) << "packet " << sn;
        ++index;
    }
    EXPECT_EQ(index, packets.size());
}

class FecSessions : public ::testing::TestWithParam<bool> {};

TEST_P(FecSessions, EverySingleLossOfAGroupIsRecovered) {
    const bool srtp = GetParam();
    FecPair fec;
    configure(fec.pair.a);
    configure(fec.pair.b);
    if (srtp) rtp_test::installKeyPair(fec.pair.a, fec.pair.b);
    fec.completeHello();
    ASSERT_EQ(fec.fecA()->getMode(), FECHandler::MODE_KV);
    ASSERT_TRUE(fec.fecB()->isHelloAcknowledged());
    ASSERT_FALSE(fec.pair.b->isNackEnabled());
    fec.pair.a->configureFecTx(true, kWindow, 0);

    constexpr int kGroups = 20;
    constexpr int kLast = 10 + kWindow * kGroups + 5;
    const std::set<int> lost = oneLossPerGroup(kGroups);
    fec.pair.a->setRelay(dropMedia(lost));
    for (int sn = 1; sn <= kLast; ++sn) {
        ASSERT_EQ(RtpSession::ERROR_NO_ERROR, send(fec.pair.a, sn));
        fec.pair.run(1);
    }
    fec.pair.run(300);

    expectDelivered(fec.listenerB, 1, kLast, fec.pair.a->getLocalSsrc());
    const RtpStats sender = fec.pair.a->getCurrentStats();
    const RtpStats receiver = fec.pair.b->getCurrentStats();
    EXPECT_EQ(sender.txFecPacketsCount, kGroups);
    EXPECT_EQ(receiver.rxFecPacketsCount, kGroups);
    EXPECT_EQ(receiver.rxFecPacketsRecoveredCount, static_cast<int>(lost.size()));
    EXPECT_EQ(receiver.rxRtpPacketsLostCountAfterNack, 0);
    EXPECT_EQ(fec.fecB()->getRecoveryFailures(), 0);
    EXPECT_EQ(receiver.rxSrtpDecryptErrors, 0);
    // The losses were reported (NACK is off), but the resends were lost too.
    EXPECT_GT(sender.txNackRequestsCount, 0);
}

INSTANTIATE_TEST_SUITE_P(PlainAndSrtp, FecSessions, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Srtp" : "Plain";
                         });

// In arrival order a negotiated FEC handler alone holds nothing back: a loss
// is passed at once. Once repair packets arrive, the sequence order and its
// repair hold again, and every later single loss of a group is rebuilt.
TEST(FecSessionsLimits, ArrivalOrderWaitsOnlyWhileRepairPacketsFlow) {
    FecPair fec;
    configure(fec.pair.a);
    configure(fec.pair.b);
    fec.completeHello();
    ASSERT_TRUE(fec.pair.b->isFecActive());
    fec.pair.b->setReceiveOrder(RtpSession::ReceiveOrder::ARRIVAL);
    constexpr int kGroups = 6;
    constexpr int kLast = 10 + kWindow * kGroups + 5;
    std::set<int> lost = oneLossPerGroup(kGroups);
    lost.insert(3);
    fec.pair.a->setRelay(dropMedia(lost));
    // No repair packets yet: 4 goes on as it arrives, not 200 ms later.
    for (int sn = 1; sn <= 4; ++sn) {
        ASSERT_EQ(RtpSession::ERROR_NO_ERROR, send(fec.pair.a, sn));
        fec.pair.run(1);
    }
    fec.pair.run(2);
    EXPECT_EQ(3u, fec.listenerB.packets().size());

    fec.pair.a->configureFecTx(true, kWindow, 0);
    for (int sn = 5; sn <= kLast; ++sn) {
        ASSERT_EQ(RtpSession::ERROR_NO_ERROR, send(fec.pair.a, sn));
        fec.pair.run(1);
    }
    fec.pair.run(300);
    // The first group's loss was passed before its repair packet came.
    const int firstGroupLoss = *lost.upper_bound(10);
    expectDelivered(fec.listenerB, 1, kLast, fec.pair.a->getLocalSsrc(), {3, firstGroupLoss});
    EXPECT_EQ(kGroups - 1, fec.pair.b->getCurrentStats().rxFecPacketsRecoveredCount);
}

TEST(FecSessionsLimits, TwoLossesInAGroupStayLost) {
    FecPair fec;
    configure(fec.pair.a);
    configure(fec.pair.b);
    fec.completeHello();
    fec.pair.a->configureFecTx(true, kWindow, 0);
    fec.pair.a->setRelay(dropMedia({33, 36, 45}));
    for (int sn = 1; sn <= 55; ++sn) {
        ASSERT_EQ(RtpSession::ERROR_NO_ERROR, send(fec.pair.a, sn));
        fec.pair.run(1);
    }
    fec.pair.run(500);

    expectDelivered(fec.listenerB, 1, 55, fec.pair.a->getLocalSsrc(), {33, 36});
    const RtpStats receiver = fec.pair.b->getCurrentStats();
    EXPECT_EQ(receiver.rxFecPacketsRecoveredCount, 1);  // 45 only
    EXPECT_EQ(receiver.rxRtpPacketsLostCountAfterNack, 2);
}

// FEC packets made here reach the receiver directly: only a parity that
// matches the stream and stays within its own bytes rebuilds anything.
TEST(FecSessionsLimits, HostileOrForeignParityRebuildsNothing) {
    enum Tamper { kNone, kOtherSsrc, kLengthRecovery, kTruncated };
    struct Case {
        const char* name;
        Tamper tamper;
        bool rebuilt;
        int failures;
        int invalidLengths;
    };
    const Case cases[] = {
        {"intact", kNone, true, 0, 0},
        {"another stream's", kOtherSsrc, false, 0, 0},
        {"length recovery beyond the packet", kLengthRecovery, false, 0, 1},
        {"shorter than its longest source", kTruncated, false, 1, 0},
    };
    constexpr uint32_t kSsrc = 0x51515151;
    for (const Case& c : cases) {
        FecPair fec;
        fec.completeHello();
        std::vector<std::vector<unsigned char>> group;
        std::vector<unsigned char> buffer(2048, 0);
        PacketRtp_FEC parity(buffer.data(), static_cast<int>(buffer.size()));
        parity.reset();
        for (int sn = 11; sn <= 20; ++sn) {
            group.push_back(mediaPacket(sn, kSsrc));
            PacketRtp rtp(group.back().data(), static_cast<int>(group.back().size()));
            rtp.decode();
            ASSERT_EQ(parity.addPacket(rtp), PacketRtp_FEC::ADD_OK);
        }
        parity.setMask(kWindow);  // as a sender in KV mode writes it
        parity.setPayloadType(FECHandler::kOwnFecPayloadType);
        parity.setSsrc(c.tamper == kOtherSsrc ? kSsrc + 1 : kSsrc);
        ASSERT_TRUE(parity.finalize());
        int parityLength = parity.getLength();
        if (c.tamper == kLengthRecovery) buffer[14] ^= 0x04;
        if (c.tamper == kTruncated) parityLength -= 100;

        RtpSession* b = fec.pair.b;
        for (const auto& media : group) {
            if (rtp_test::readU16(media, 2) == 15) continue;
            b->onRtpDatagram(media.data(), static_cast<int>(media.size()), b->nowMs());
            fec.pair.run(1);
        }
        b->onRtpDatagram(buffer.data(), parityLength, b->nowMs());
        fec.pair.run(300);

        const auto delivered = fec.listenerB.packets();
        ASSERT_EQ(delivered.size(), c.rebuilt ? 10u : 9u) << c.name;
        if (c.rebuilt) {
            EXPECT_EQ(delivered[4], group[4]) << c.name;  // byte for byte
        }
        EXPECT_EQ(b->getCurrentStats().rxFecPacketsRecoveredCount, c.rebuilt ? 1 : 0) << c.name;
        EXPECT_EQ(fec.fecB()->getRecoveryFailures(), c.failures) << c.name;
        EXPECT_EQ(fec.fecB()->getInvalidRecoveredLengths(), c.invalidLengths) << c.name;
    }
}

// The same on an endpoint's processing threads and the real clock, with the
// negotiation driven from this thread while media flows.
TEST(FecSessionsThreads, SingleLossesAreRecoveredOnProcessingThreads) {
    auto* endpoint = new LoopbackRtpEndpoint(1);
    auto* a = static_cast<LoopbackRtpSession*>(endpoint->openSession("VIDEO"));
    auto* b = static_cast<LoopbackRtpSession*>(endpoint->openSession("VIDEO"));
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    LoopbackRtpSession::connect(a, b);
    FecListener listenerA;
    FecListener listenerB;
    a->setListener(&listenerA);
    b->setListener(&listenerB);
    configure(a);
    configure(b);
    rtp_test::installKeyPair(a, b);

    a->onRtcpAddressChanged();
    b->onRtcpAddressChanged();
    for (int tick = 0; tick < 4; ++tick) {
        a->getFecHandler()->onTick();
        b->getFecHandler()->onTick();
    }
    ASSERT_TRUE(a->getFecHandler()->isHelloAcknowledged());
    ASSERT_TRUE(b->getFecHandler()->isHelloAcknowledged());
    a->configureFecTx(true, kWindow, 0);

    constexpr int kGroups = 30;
    constexpr int kLast = 10 + kWindow * kGroups + 5;
    const std::set<int> lost = oneLossPerGroup(kGroups);
    a->setRelay(dropMedia(lost));
    std::thread ticker([&] {
        // Ticks from another thread than the media: nothing is pending, so
        // they only read the negotiation state under the session's lock.
        for (int i = 0; i < 50; ++i) {
            a->getFecHandler()->onTick();
            b->getFecHandler()->onTick();
            UniThread::sleepMs(2);
        }
    });
    for (int sn = 1; sn <= kLast; ++sn) {
        ASSERT_EQ(RtpSession::ERROR_NO_ERROR, send(a, sn));
        if (sn % 2 == 0) UniThread::sleepMs(1);
    }
    ticker.join();
    EXPECT_TRUE(listenerB.waitForRtp(kLast, 10000));
    expectDelivered(listenerB, 1, kLast, a->getLocalSsrc());
    EXPECT_EQ(b->getCurrentStats().rxFecPacketsRecoveredCount, static_cast<int>(lost.size()));

    a->close();
    b->close();
    a->setPeer(nullptr);
    b->setPeer(nullptr);
    a->release();
    b->release();
    endpoint->release();
}

}  // namespace
