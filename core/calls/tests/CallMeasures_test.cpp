// The per-second measures of a call: their names, each of which a column of
// the per-call statistics file takes, their order, and where each value
// comes from in a medium's statistics.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "calls/stats/CallMeasures.h"
#include "calls/stats/CallStatsFiles.h"

namespace {

TEST(CallMeasures, EveryNameFeedsAColumnOfTheStatisticsFile) {
    std::set<std::string> sources;
    const call_stats_files::ColumnDef* columns = call_stats_files::callStatsColumns();
    for (int i = 0; i < call_stats_files::kCallStatsColumnCount; ++i)
        sources.insert(call_stats_files::sourceFor(columns[i], 0));
    std::set<std::string> names;
    for (int index = 0; index < call_measures::kNamesPerMedium; ++index) {
        for (int m = 0; m < call_measures::kMedia; ++m) {
            const std::string name = call_measures::name(m, index);
            EXPECT_TRUE(sources.count(name)) << name;
            names.insert(name);
        }
    }
    EXPECT_EQ(names.size(), 60u);
    EXPECT_STREQ(call_measures::name(0, 0), "audio.rx.curBitrate");
    EXPECT_STREQ(call_measures::name(2, 0), "H239.rx.curBitrate");
    EXPECT_STREQ(call_measures::name(1, 10), "video.rx.rtp.ooPacketCount");
    EXPECT_STREQ(call_measures::name(2, 19), "H239.tx.rtp.packetCount");
    EXPECT_STREQ(call_measures::name(3, 0), "");
}

TEST(CallMeasures, ValuesComeFromTheirCountersAndBlocks) {
    RtpSessionStats stats;
    stats.receive.bitrates[0] = 64000;
    stats.transmit.bitrates[0] = 32000;
    stats.cumulative.rxRtpPacketsLostPercentage = 0.25;
    stats.cumulative.rxRtpJitterMs = 7;
    stats.cumulative.roundtripMs = 40;
    stats.cumulative.txRtpPacketsLostPercentage = 0.5;
    stats.interval.rxRtpPacketsCount = 50;
    stats.interval.rxRtpOooPacketsCount = 2;
    stats.interval.rxRtpOooPacketsCountRejected = 1;
    stats.interval.rxSrtpDecryptErrors = 4;
    stats.interval.txRtpPacketsCount = 49;
    // The totals, not the last period, give the loss, jitter and round trip.
    stats.interval.rxRtpJitterMs = 99;
    struct Case {
        int index;
        double value;
    };
    const Case cases[] = {{0, 64000}, {5, 0.25}, {7, 7},      {8, 40},   {9, 50},
                          {10, 3},    {12, 4},   {13, 32000}, {18, 0.5}, {19, 49}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(call_measures::value(stats, c.index), c.value) << c.index;
}

}  // namespace
