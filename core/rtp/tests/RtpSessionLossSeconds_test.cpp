// Each second's loss as the statistics show it: a packet that comes out of
// order or late is counted reordered or late, never lost in any second; a
// gap counts lost once its NACK and retransmission time is over; what never
// arrived counts once, and the report blocks' cumulative count agrees.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "rtp/packet/PacketRtcp.h"
#include "rtp/shared/RtpStats.h"
#include "support/RtpTestPackets.h"
#include "support/SessionPair.h"

namespace {

using rtp_test::makeRtp;
using Bytes = std::vector<unsigned char>;

constexpr uint32_t kPeerSsrc = 0xCAFE0002;
constexpr uint32_t kPacketMs = 20;  // 50 packets a second
constexpr int kPackets = 200;       // 4 s
constexpr uint16_t kFirstSn = 1000;
constexpr int kNever = -1;
// The stream reorders: every tenth packet comes 25 ms after it was sent,
// 5 ms behind the next one, well within the reordering window.
constexpr int kSwappedEvery = 10;
constexpr int kSwappedAt = 5;
constexpr int kSwapDelayMs = 25;
// The packet that is late or lost in the cases that have one, sent 2 s in.
constexpr int kOddOne = 100;
// Later than the reordering window (40 ms before the stream teaches it
// otherwise), sooner than the NACK and retransmission time (at least the
// 200 ms repair wait).
constexpr int kBeyondWindowMs = 150;
// Ticks 100 ms into each second: the one 2.1 s in falls while the late
// packet is missing and its window has passed.
constexpr uint32_t kTickPhaseMs = 100;

struct LossCase {
    const char* name;
    bool swaps;      // the stream reorders within the window
    int oddDelayMs;  // extra delay of the odd packet, kNever: it never comes (0: none)
    int lost;        // counted lost by the end
    bool nacked;     // a NACK went (the odd packet was later than the window)
    int oddOne = kOddOne;
};
// The first packet to come out of order on a stream that had not reordered:
// sent 1.08 s in, 30 ms late, missing across the tick 1.1 s in. The
// cumulative count takes the gap at once, as a receiver's expected less
// received does, and takes it back; no second's figure counts it.
constexpr int kAcrossTheTick = 54;
constexpr int kWithinTheWindowMs = 30;

void PrintTo(const LossCase& c, std::ostream* out) {
    *out << c.name;
}

// The cumulative lost count of the last report block the session wrote.
int lastReportedLost(LoopbackRtpSession* session) {
    int lost = -1;
    for (const auto& datagram : session->takeRtcp()) {
        for (const auto& part : rtp_test::splitCompound(datagram.bytes)) {
            if (part.format == 0) continue;
            int block = -1;
            if (part.packetType == PacketRtcp::PT_RR) block = part.offset + 8;
            if (part.packetType == PacketRtcp::PT_SR) block = part.offset + 28;
            if (block < 0 || block + 24 > part.offset + part.size) continue;
            lost = static_cast<int>(rtp_test::readU32(datagram.bytes, block + 4) & 0xFFFFFFu);
        }
    }
    return lost;
}

bool anyNack(LoopbackRtpSession* session) {
    for (const auto& datagram : session->takeRtcp()) {
        for (const auto& part : rtp_test::splitCompound(datagram.bytes)) {
            if (part.packetType == PacketRtcp::PT_RTPFB && part.format == 1) return true;
        }
    }
    return false;
}

class RtpSessionLossSeconds : public ::testing::TestWithParam<LossCase> {};

TEST_P(RtpSessionLossSeconds, OnlyWhatCanNoLongerComeCountsLost) {
    const LossCase& c = GetParam();
    SessionPair pair;
    pair.b->setNackEnabled(true);

    struct Event {
        uint32_t atMs;
        uint16_t sn;
    };
    std::vector<Event> events;
    for (int i = 0; i < kPackets; ++i) {
        int delay = 0;
        if (c.swaps && i % kSwappedEvery == kSwappedAt) delay = kSwapDelayMs;
        if (i == c.oddOne) delay = c.oddDelayMs;
        if (delay == kNever) continue;
        events.push_back({static_cast<uint32_t>(i) * kPacketMs + static_cast<uint32_t>(delay),
                          static_cast<uint16_t>(kFirstSn + i)});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& x, const Event& y) { return x.atMs < y.atMs; });

    const uint32_t endMs = kPackets * kPacketMs + 1000;
    std::vector<int> lostBySecond;
    std::vector<double> percentBySecond;
    bool nacked = false;
    size_t next = 0;
    for (uint32_t t = 0; t <= endMs; ++t) {
        while (next < events.size() && events[next].atMs == t) {
            const Bytes bytes = makeRtp(events[next].sn, events[next].sn * 160u, kPeerSsrc);
            pair.b->onRtpDatagram(bytes.data(), static_cast<int>(bytes.size()), pair.b->nowMs());
            ++next;
        }
        pair.run(1);
        if (t % 1000 == kTickPhaseMs) {
            pair.b->onTimer();
            lostBySecond.push_back(pair.b->getLastSecondStats().rxRtpPacketsLostCount);
            percentBySecond.push_back(pair.b->getCurrentStats().rxRtpPacketsLostPercentage);
        }
        nacked = anyNack(pair.b) || nacked;
    }

    std::string seconds;
    for (size_t s = 0; s < lostBySecond.size(); ++s) {
        seconds +=
            std::to_string(lostBySecond[s]) + " (" + std::to_string(percentBySecond[s]) + " %) ";
    }
    SCOPED_TRACE("lost by second: " + seconds);
    // On a stream that reorders no second takes back what an earlier one
    // counted, and together they count what never came; the figure of one
    // second shows what never came, no other shows loss.
    int sum = 0;
    int lossySeconds = 0;
    for (size_t s = 0; s < lostBySecond.size(); ++s) {
        if (c.swaps) {
            EXPECT_GE(lostBySecond[s], 0) << "second " << s;
        }
        sum += lostBySecond[s];
        if (percentBySecond[s] > 0) ++lossySeconds;
    }
    EXPECT_EQ(c.lost, sum);
    EXPECT_EQ(c.lost > 0 ? 1 : 0, lossySeconds);
    EXPECT_EQ(c.nacked, nacked);

    const RtpStats stats = pair.b->getCurrentStats();
    EXPECT_EQ(c.lost, stats.rxRtpPacketsLostCount);
    EXPECT_EQ(kPackets - c.lost, stats.rxRtpPacketsCount);
    // The report blocks count the same by now.
    pair.b->onTimer();
    EXPECT_EQ(c.lost, lastReportedLost(pair.b));
}

INSTANTIATE_TEST_SUITE_P(Arrivals, RtpSessionLossSeconds,
                         ::testing::Values(LossCase{"InOrder", false, 0, 0, false},
                                           LossCase{"ReorderedWithinTheWindow", true, 0, 0, false},
                                           LossCase{"LaterThanTheWindowBeforeTheNackTime", true,
                                                    kBeyondWindowMs, 0, true},
                                           LossCase{"NeverArriving", true, kNever, 1, true},
                                           LossCase{"FirstReorderedAcrossATick", false,
                                                    kWithinTheWindowMs, 0, false, kAcrossTheTick}),
                         [](const auto& info) { return std::string(info.param.name); });

// A gap on a stream that reorders, still missing when the call ends before
// its retransmission time is over, never arrived: counted at the close, in
// the statistics and in the final report alike.
TEST(RtpSessionLossSeconds, WhatIsMissingAtTheEndNeverArrived) {
    SessionPair pair;
    pair.b->setNackEnabled(true);
    uint16_t sn = kFirstSn;
    const auto receive = [&](uint16_t number) {
        const Bytes bytes = makeRtp(number, number * 160u, kPeerSsrc);
        pair.b->onRtpDatagram(bytes.data(), static_cast<int>(bytes.size()), pair.b->nowMs());
    };
    // Reordered once (within the window), then one gap.
    receive(sn);
    receive(static_cast<uint16_t>(sn + 2));
    pair.run(2);
    receive(static_cast<uint16_t>(sn + 1));
    pair.run(kPacketMs);
    receive(static_cast<uint16_t>(sn + 4));
    pair.run(RtpSession::kNackReorderStartMs + 5);
    // Past the window: NACKed, but not yet lost for the statistics.
    EXPECT_TRUE(anyNack(pair.b));
    EXPECT_EQ(0, pair.b->getCurrentStats().rxRtpPacketsLostCount);
    pair.b->close();
    EXPECT_EQ(1, pair.b->getCurrentStats().rxRtpPacketsLostCount);
    EXPECT_EQ(1, lastReportedLost(pair.b));
}

}  // namespace
