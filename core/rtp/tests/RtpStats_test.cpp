#include "rtp/shared/RtpStats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

int indexOf(const char* name) {
    for (int i = 0; i < RtpStats::fieldCount(); ++i) {
        if (std::strcmp(RtpStats::fieldName(i), name) == 0) return i;
    }
    return -1;
}

// The fields that start at -1 (all bits set for the unsigned bit rate).
const std::set<std::string> kMinusOneFields = {"TX RTP packetsLostCount", "TX RTP clockRate",
                                               "Roundtrip", "RX RTCP lastRequestChangeBitrate",
                                               "TX RTCP lastRequestChangeBitrate"};

// The fields that are not counters: difference() takes later's value.
const std::set<std::string> kLatestFields = {"RX RTP packetsLostPercentage",
                                             "RX RTP packetsLostNetPercentage",
                                             "RX RTP packetsLostPercentageAfterNACK",
                                             "RX RTP packetsLostNetPercentageAfterNACK",
                                             "TX RTP packetsLostPercentage",
                                             "RX RTP jitter",
                                             "RX RTP jitterMS",
                                             "previous arrival",
                                             "previous timestamp",
                                             "last send time",
                                             "last sent timestamp",
                                             "RX RTCP lastRequestChangeBitrate",
                                             "TX RTCP lastRequestChangeBitrate",
                                             "last RTCP send time"};

// The counters that may be -1 and are subtracted only when both sides are known.
const std::set<std::string> kKnownOnlyFields = {"TX RTP packetsLostCount", "TX RTP clockRate",
                                                "Roundtrip"};

TEST(RtpStats, HasEveryCounterWithItsName) {
    EXPECT_EQ(RtpStats::fieldCount(), 90);
    std::set<std::string> names;
    for (int i = 0; i < RtpStats::fieldCount(); ++i) names.insert(RtpStats::fieldName(i));
    EXPECT_EQ(static_cast<int>(names.size()), RtpStats::fieldCount()) << "duplicate names";
    EXPECT_STREQ(RtpStats::fieldName(0), "RX UDP packetsCount");
    EXPECT_STREQ(RtpStats::fieldName(RtpStats::fieldCount() - 1), "Roundtrip");
    EXPECT_EQ(RtpStats::fieldName(-1), nullptr);
    EXPECT_EQ(RtpStats::fieldName(RtpStats::fieldCount()), nullptr);
    for (const std::string& name : kLatestFields) EXPECT_GE(indexOf(name.c_str()), 0) << name;
}

TEST(RtpStats, NewAndResetRecordsHoldResetValues) {
    RtpStats stats;
    stats.rxUdpPacketsCount += 7;
    stats.roundtripMs = 40;
    stats.txRtcpLastRequestChangeBitrate = 512000u;
    stats.rxRtpJitter = 3.5;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) stats.reset();
        const RtpStats& checked = pass == 0 ? RtpStats() : stats;
        for (int i = 0; i < RtpStats::fieldCount(); ++i) {
            const std::string name = RtpStats::fieldName(i);
            if (name == "TX RTCP lastRequestChangeBitrate") {
                EXPECT_EQ(checked.fieldValue(i), 4294967295.0);
            } else if (kMinusOneFields.count(name) != 0) {
                EXPECT_EQ(checked.fieldValue(i), -1.0) << name;
            } else {
                EXPECT_EQ(checked.fieldValue(i), 0.0) << name;
            }
        }
    }
    EXPECT_EQ(stats.txRtcpLastRequestChangeBitrate.get(), 0xFFFFFFFFu);
}

// Sets every field through its member to a value derived from its index, so
// that difference() can be checked field by field by name.
void fill(RtpStats& s, int base) {
    int v = base;
    s.rxUdpPacketsCount = v++;
    s.rxUdpBytesCount = v++;
    s.rxRtpPacketsCount = v++;
    s.rxRtpPacketsLostCount = v++;
    s.rxRtpPacketsLostPercentage = v++;
    s.rxRtpPacketsLostNetPercentage = v++;
    s.rxRtpPacketsCountAfterNack = v++;
    s.rxRtpPacketsLostCountAfterNack = v++;
    s.rxRtpBytesCountAfterNack = v++;
    s.rxRtpPacketsLostPercentageAfterNack = v++;
    s.rxRtpPacketsLostNetPercentageAfterNack = v++;
    s.rxRtpOooPacketsCount = v++;
    s.rxRtpOooPacketsCountRejected = v++;
    s.rxRtpOooBytesCount = v++;
    s.rxRtpOooBytesCountRejected = v++;
    s.rxRtpSeqnResyncs = v++;
    s.rxRtpCorruptedCount = v++;
    s.rxRtpLateDeliveredCount = v++;
    s.rxRtpRefusedSourceCount = v++;
    s.rxRtpDroppedQueueFullCount = v++;
    s.rxRtpRefusedAddressCount = v++;
    s.rxRtpRefusedNotNegotiatedCount = v++;
    s.rxRtpBytesCount = v++;
    s.rxRtpBytesPayloadCount = v++;
    s.rxRtpMarkersCount = v++;
    s.rxRtpTsChangesCount = v++;
    s.rxRtpJitter = v++;
    s.rxRtpJitterMs = v++;
    s.rxPreviousArrivalMs = v++;
    s.rxPreviousTimestamp = static_cast<uint32_t>(v++);
    s.rxRtpPacketsNotSentCount = v++;
    s.rxSrtpDecryptedCount = v++;
    s.rxSrtpDroppedUnsecureCount = v++;
    s.rxSrtpDuplicateCount = v++;
    s.rxSrtpDecryptErrors = v++;
    s.rxFecPacketsCount = v++;
    s.rxFecBytesCount = v++;
    s.rxFecPacketsRecoveredCount = v++;
    s.rxNackRequestsCount = v++;
    s.rxNackRequestsFailed = v++;
    s.rxNackBytesCount = v++;
    s.rxTplrPacketsCount = v++;
    s.rxTplrBytesCount = v++;
    s.rxRtcpPacketsCount = v++;
    s.rxRtcpBytesCount = v++;
    s.rxRtcpDroppedTooBigCount = v++;
    s.rxRtcpChangeBitrateCount = v++;
    s.rxRtcpFastUpdateCount = v++;
    s.rxRtcpLastRequestChangeBitrate = v++;
    s.rxSrtcpDecryptedCount = v++;
    s.rxSrtcpAcceptedAuthFailedCount = v++;
    s.rxSrtcpDuplicateCount = v++;
    s.rxSrtcpDecryptErrors = v++;
    s.txUdpPacketsCount = v++;
    s.txUdpBytesCount = v++;
    s.txUdpDroppedSendErrorCount = v++;
    s.txUdpWriteErrorCount = v++;
    s.txRtpPacketsCount = v++;
    s.txRtpPacketsLostCount = v++;
    s.txRtpPacketsLostPercentage = v++;
    s.txRtpBytesCount = v++;
    s.txRtpBytesPayloadCount = v++;
    s.txRtpMarkersCount = v++;
    s.txRtpTsChangesCount = v++;
    s.txLastSendTimeMs = v++;
    s.txLastSentTimestamp = static_cast<uint32_t>(v++);
    s.txRtpClockRate = v++;
    s.txRtpPacketsNotSentCount = v++;
    s.txSrtpEncryptedCount = v++;
    s.txSrtpDroppedEncryptionErrorCount = v++;
    s.txFecPacketsCount = v++;
    s.txFecBytesCount = v++;
    s.txNackRequestsCount = v++;
    s.txNackRequestBytesCount = v++;
    s.txNackRequestServed = v++;
    s.txNackResentCount = v++;
    s.txNackResentBytesCount = v++;
    s.txTplrPacketsCount = v++;
    s.txTplrBytesCount = v++;
    s.txTplrDroppedSendErrorCount = v++;
    s.txRtcpPacketsCount = v++;
    s.txRtcpBytesCount = v++;
    s.txRtcpDroppedSendErrorCount = v++;
    s.txRtcpChangeBitrateCount = v++;
    s.txRtcpFastUpdateCount = v++;
    s.txRtcpLastRequestChangeBitrate = static_cast<uint32_t>(v++);
    s.txLastRtcpSendTimeMs = v++;
    s.txSrtcpEncryptedCount = v++;
    s.txSrtcpDroppedEncryptionErrorCount = v++;
    s.roundtripMs = v++;
}

TEST(RtpStats, FieldsAreInRecordOrder) {
    RtpStats stats;
    fill(stats, 1000);
    for (int i = 0; i < RtpStats::fieldCount(); ++i) {
        EXPECT_EQ(stats.fieldValue(i), 1000.0 + i) << RtpStats::fieldName(i);
    }
}

TEST(RtpStats, DifferenceSubtractsCountersAndKeepsLatestValues) {
    RtpStats earlier;
    RtpStats later;
    fill(earlier, 100);
    fill(later, 1000);  // every field of later is 900 above earlier's
    const RtpStats diff = RtpStats::difference(earlier, later);
    for (int i = 0; i < RtpStats::fieldCount(); ++i) {
        const std::string name = RtpStats::fieldName(i);
        const double expected = kLatestFields.count(name) != 0 ? later.fieldValue(i) : 900.0;
        EXPECT_EQ(diff.fieldValue(i), expected) << name;
    }
}

TEST(RtpStats, DifferenceWithItselfZeroesCountersOnly) {
    RtpStats stats;
    fill(stats, 7);
    const RtpStats diff = RtpStats::difference(stats, stats);
    for (int i = 0; i < RtpStats::fieldCount(); ++i) {
        const std::string name = RtpStats::fieldName(i);
        const double expected = kLatestFields.count(name) != 0 ? stats.fieldValue(i) : 0.0;
        EXPECT_EQ(diff.fieldValue(i), expected) << name;
    }
}

TEST(RtpStats, UnknownValuesAreNotSubtracted) {
    struct Case {
        int earlier;
        int later;
        int expected;
    };
    const Case cases[] = {
        {-1, 35, 35}, {20, 35, 15}, {35, -1, -1}, {-1, -1, -1}, {0, 0, 0}, {10, 4, -6},
    };
    for (const Case& c : cases) {
        RtpStats earlier;
        RtpStats later;
        earlier.roundtripMs = c.earlier;
        later.roundtripMs = c.later;
        earlier.txRtpClockRate = c.earlier;
        later.txRtpClockRate = c.later;
        earlier.txRtpPacketsLostCount = c.earlier;
        later.txRtpPacketsLostCount = c.later;
        const RtpStats diff = RtpStats::difference(earlier, later);
        EXPECT_EQ(diff.roundtripMs.get(), c.expected) << c.earlier << " -> " << c.later;
        EXPECT_EQ(diff.txRtpClockRate.get(), c.expected) << c.earlier << " -> " << c.later;
        EXPECT_EQ(diff.txRtpPacketsLostCount.get(), c.expected) << c.earlier << " -> " << c.later;
    }
    // An ordinary counter is subtracted even when it went down (-1 here).
    RtpStats earlier;
    RtpStats later;
    earlier.rxRtpPacketsCount = 5;
    later.rxRtpPacketsCount = 4;
    EXPECT_EQ(RtpStats::difference(earlier, later).rxRtpPacketsCount.get(), -1);
}

TEST(RtpStats, WrappedCountersDifferByTheirSteps) {
    RtpStats earlier;
    RtpStats later;
    earlier.rxUdpPacketsCount = INT32_MAX - 1;
    later.rxUdpPacketsCount = INT32_MAX;
    later.rxUdpPacketsCount += 3;  // wraps
    EXPECT_EQ(RtpStats::difference(earlier, later).rxUdpPacketsCount.get(), 4);
}

TEST(RtpStats, CopyTakesEveryField) {
    RtpStats stats;
    fill(stats, 3);
    RtpStats copy(stats);
    RtpStats assigned;
    assigned = stats;
    for (int i = 0; i < RtpStats::fieldCount(); ++i) {
        EXPECT_EQ(copy.fieldValue(i), stats.fieldValue(i)) << RtpStats::fieldName(i);
        EXPECT_EQ(assigned.fieldValue(i), stats.fieldValue(i)) << RtpStats::fieldName(i);
    }
}

TEST(RtpStatsThreads, ConcurrentIncrementsAreNotLost) {
    RtpStats stats;
    constexpr int kThreads = 4;
    constexpr int kIncrements = 20000;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&stats] {
            for (int i = 0; i < kIncrements; ++i) {
                ++stats.rxUdpPacketsCount;
                stats.rxUdpBytesCount += 100;
            }
        });
    }
    // A reader copying while the writers go on sees whole, growing values.
    int32_t previous = 0;
    for (int i = 0; i < 200; ++i) {
        const RtpStats copy(stats);
        EXPECT_GE(copy.rxUdpPacketsCount.get(), previous);
        EXPECT_LE(copy.rxUdpPacketsCount.get(), kThreads * kIncrements);
        EXPECT_EQ(copy.rxUdpBytesCount.get() % 100, 0);
        previous = copy.rxUdpPacketsCount.get();
    }
    for (std::thread& writer : writers) writer.join();
    EXPECT_EQ(stats.rxUdpPacketsCount.get(), kThreads * kIncrements);
    EXPECT_EQ(stats.rxUdpBytesCount.get(), int64_t{kThreads} * kIncrements * 100);
}

}  // namespace
