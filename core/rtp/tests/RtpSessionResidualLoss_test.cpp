// The loss left after repair under steady random loss: a 20 ms stream from
// one session to another for 30 s through a relay that drops 8 % of the media
// (a seeded pattern), with NACK off and the FEC handshake done or not. Every
// sequence number is either delivered once or counted lost after repair,
// every copy that arrived is delivered or rejected, and each second's record
// counts what that second gave up, from the first second to the last.
//
// With the handshake done, a gap is reported to the sender (NACK is off) and
// the sender resends: what the relay dropped once comes back unless the
// resends are dropped too. Both relays are here: one that decides per
// datagram (resends mostly get through, the loss is repaired) and one that
// decides per sequence number (every copy of a lost packet is lost).

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "rtp/packet/PacketRtp.h"
#include "rtp/shared/RtpStats.h"
#include "support/FecTestSupport.h"

namespace {

using fec_test::FecPair;

constexpr uint8_t kPayloadType = 9;
constexpr int kClockRate = 8000;
constexpr uint32_t kPacketMs = 20;
constexpr int kSeconds = 30;
constexpr int kPackets = kSeconds * 1000 / static_cast<int>(kPacketMs);
constexpr int kLossPerMille = 80;
constexpr uint32_t kSeed = 53u;
// A gap is given up at most the repair wait (200 ms) after the packet before
// it was delivered, once the packet after it is there.
constexpr uint32_t kGiveUpMs = 200 + 2 * kPacketMs;

enum class Drops { PER_DATAGRAM, PER_SEQUENCE_NUMBER };

struct LossCase {
    const char* name;
    bool handshake;
    Drops drops;
    bool repaired;  // resends bring the dropped packets back
};

// gtest names a failing case by this instead of its bytes.
void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

struct LossRun {
    std::vector<RtpStats> perSecond;  // the receiver's last-second record at each tick
    std::set<int> arrived;            // numbers of which at least one copy got through
    std::vector<uint16_t> delivered;  // numbers the listener got, in order
    int dropped = 0;                  // datagrams the relay dropped (resends included)
    RtpStats total;
};

// The relay never drops the first and the last packet: the stream's numbers
// are then exactly 1 .. kPackets on both sides.
bool mayDrop(int sn) {
    return sn != 1 && sn != kPackets;
}

LossRun runSteadyLoss(const LossCase& c) {
    FecPair fec;
    for (RtpSession* session :
         {static_cast<RtpSession*>(fec.pair.a), static_cast<RtpSession*>(fec.pair.b)}) {
        session->setInputClockRate(kPayloadType, kClockRate);
        session->setOutputClockRate(kPayloadType, kClockRate);
    }
    if (c.handshake) fec.completeHello();
    EXPECT_EQ(c.handshake, fec.pair.b->isFecActive());
    EXPECT_FALSE(fec.pair.b->isNackEnabled());

    LossRun run;
    std::mutex mutex;
    std::mt19937 random(kSeed);
    std::uniform_int_distribution<int> perMille(0, 999);
    std::set<int> lostNumbers;
    for (int sn = 1; sn <= kPackets; ++sn) {
        if (perMille(random) < kLossPerMille && mayDrop(sn)) lostNumbers.insert(sn);
    }
    fec.pair.a->setRelay([&](const unsigned char* data, int length, bool rtp) {
        if (!rtp || length < PacketRtp::FIXED_HEADER_SIZE) return false;
        const int sn = (data[2] << 8) | data[3];
        std::lock_guard<std::mutex> guard(mutex);
        const bool drop = c.drops == Drops::PER_SEQUENCE_NUMBER
                              ? lostNumbers.count(sn) != 0
                              : perMille(random) < kLossPerMille && mayDrop(sn);
        if (drop) {
            ++run.dropped;
        } else {
            run.arrived.insert(sn);
        }
        return drop;
    });

    uint32_t elapsed = 0;
    for (int sn = 1; sn <= kPackets; ++sn) {
        std::vector<unsigned char> bytes(PacketRtp::FIXED_HEADER_SIZE + 160,
                                         static_cast<unsigned char>(sn));
        PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
        rtp.setPayloadType(kPayloadType);
        rtp.setSequenceNumber(static_cast<uint16_t>(sn));
        rtp.setTimestamp(static_cast<uint32_t>(sn) * 160u);
        rtp.encode();
        rtp.decode();
        EXPECT_EQ(RtpSession::ERROR_NO_ERROR, fec.pair.a->sendRtpPacket(rtp));
        for (uint32_t ms = 0; ms < kPacketMs; ++ms) {
            fec.pair.run(1);
            if (++elapsed % 1000 != 0) continue;
            // What the session's timer does each second.
            fec.pair.a->onTimer();
            fec.pair.b->onTimer();
            fec.tickBoth();
            run.perSecond.push_back(fec.pair.b->getLastSecondStats());
        }
    }
    fec.pair.run(kGiveUpMs);
    for (const auto& packet : fec.listenerB.rtp()) run.delivered.push_back(packet.sequenceNumber);
    run.total = fec.pair.b->getCurrentStats();
    return run;
}

// Numbers 1 .. kPackets that the listener never got.
std::set<int> undelivered(const LossRun& run) {
    std::set<int> missing;
    for (int sn = 1; sn <= kPackets; ++sn) missing.insert(sn);
    for (uint16_t sn : run.delivered) missing.erase(sn);
    return missing;
}

// Packet sn leaves at (sn - 1) x 20 ms, a tick k (0 on) comes at (k + 1) s.
int countSentBefore(const std::set<int>& numbers, int64_t ms) {
    return static_cast<int>(std::count_if(numbers.begin(), numbers.end(), [&](int sn) {
        return static_cast<int64_t>(sn - 1) * kPacketMs < ms;
    }));
}

class RtpSessionResidualLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(RtpSessionResidualLoss, EveryNumberIsDeliveredOrCountedLostEverySecond) {
    const LossCase& c = GetParam();
    const LossRun run = runSteadyLoss(c);
    const RtpStats& total = run.total;
    ASSERT_GT(run.dropped, kPackets * kLossPerMille / 1000 / 2);

    // Delivered once each, in order.
    EXPECT_TRUE(std::is_sorted(run.delivered.begin(), run.delivered.end()));
    EXPECT_EQ(std::set<uint16_t>(run.delivered.begin(), run.delivered.end()).size(),
              run.delivered.size());
    EXPECT_EQ(static_cast<int>(run.delivered.size()), total.rxRtpPacketsCountAfterNack.get());
    // What never arrived is what was not delivered: nothing that arrived
    // was held back or swallowed.
    const std::set<int> missing = undelivered(run);
    EXPECT_EQ(static_cast<size_t>(kPackets) - run.arrived.size(), missing.size());
    // Every number is delivered or counted lost after repair.
    EXPECT_EQ(static_cast<int>(missing.size()), total.rxRtpPacketsLostCountAfterNack.get());
    EXPECT_EQ(kPackets, total.rxRtpPacketsCountAfterNack + total.rxRtpPacketsLostCountAfterNack);
    // Every copy taken in is delivered or rejected (second copies of resends).
    EXPECT_EQ(total.rxRtpPacketsCount,
              total.rxRtpPacketsCountAfterNack + total.rxRtpOooPacketsCountRejected);
    if (c.repaired) {
        // The resends repair all but the packets whose every copy was lost.
        EXPECT_LT(total.rxRtpPacketsLostCountAfterNack, total.rxRtpPacketsLostCount / 4);
    } else {
        EXPECT_EQ(total.rxRtpPacketsLostCount, total.rxRtpPacketsLostCountAfterNack);
    }

    // Second by second: the losses given up by each tick are those sent
    // early enough before it to have been given up, and no more.
    ASSERT_EQ(static_cast<size_t>(kSeconds), run.perSecond.size());
    int counted = 0;
    int accounted = 0;
    int secondsWithLoss = 0;
    for (size_t k = 0; k < run.perSecond.size(); ++k) {
        const RtpStats& second = run.perSecond[k];
        counted += second.rxRtpPacketsLostCountAfterNack;
        if (second.rxRtpPacketsLostCountAfterNack > 0) ++secondsWithLoss;
        const int64_t tickMs = static_cast<int64_t>(k + 1) * 1000;
        EXPECT_GE(counted, countSentBefore(missing, tickMs - kGiveUpMs)) << "second " << k;
        EXPECT_LE(counted, countSentBefore(missing, tickMs)) << "second " << k;
        // Delivery keeps up: every number sent long enough before the tick
        // is accounted for by it.
        accounted += second.rxRtpPacketsCountAfterNack + second.rxRtpPacketsLostCountAfterNack;
        EXPECT_GE(accounted, (tickMs - static_cast<int64_t>(kGiveUpMs)) / kPacketMs)
            << "second " << k;
        EXPECT_LE(accounted, tickMs / kPacketMs) << "second " << k;
        // Each tick's percentage is that of the second before it.
        if (k == 0) continue;
        const RtpStats& before = run.perSecond[k - 1];
        const int sum = before.rxRtpPacketsCountAfterNack + before.rxRtpPacketsLostCountAfterNack;
        EXPECT_DOUBLE_EQ(second.rxRtpPacketsLostPercentageAfterNack.get(),
                         100.0 * before.rxRtpPacketsLostCountAfterNack / sum)
            << "second " << k;
    }
    if (!c.repaired) {
        EXPECT_GE(secondsWithLoss, kSeconds * 3 / 4);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtpSessionResidualLoss,
    ::testing::Values(LossCase{"Plain", false, Drops::PER_DATAGRAM, false},
                      LossCase{"PlainEveryCopyLost", false, Drops::PER_SEQUENCE_NUMBER, false},
                      LossCase{"HandshakeResendsRepair", true, Drops::PER_DATAGRAM, true},
                      LossCase{"HandshakeEveryCopyLost", true, Drops::PER_SEQUENCE_NUMBER, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
