#include "log/stats/UniStats.h"

#include <gtest/gtest.h>

#include <string>

#include "base/logging/UniLogger.h"
#include "log/stats/CSVDataLogger.h"
#include "testsupport/LogCapture.h"

namespace {

using Ring = UniStats::Internal::TDataCollection<int, 3u>;
using MemoryStats = UniStats::TData<unsigned long, 15, 4u, false>;
using ChangeStats = UniStats::TData<int, 25, 4u, false>;

TEST(UniStatsRing, KeepsTheLastNValuesAndReportsTheReplacedOne) {
    Ring ring;
    EXPECT_EQ(ring.getNewest(), 0);  // NULL_Value
    int replaced = -1;
    EXPECT_FALSE(ring.add(1, &replaced));
    EXPECT_FALSE(ring.add(2, &replaced));
    EXPECT_FALSE(ring.add(3, &replaced));
    EXPECT_TRUE(ring.isFull());
    EXPECT_TRUE(ring.add(4, &replaced));
    EXPECT_EQ(replaced, 1);
    EXPECT_TRUE(ring.add(5, &replaced));
    EXPECT_EQ(replaced, 2);
    EXPECT_EQ(ring.getNewest(), 5);
    EXPECT_EQ(ring.getRecent(2), 3);
    EXPECT_EQ(ring.getRecent(3), 0);
    ring.clear();
    EXPECT_EQ(ring.size(), 0u);
    EXPECT_EQ(ring.getNewest(), 0);
}

TEST(UniStatsData, SumAndCountCoverTheRingWhileExtremesCoverEverySample) {
    MemoryStats stats;
    EXPECT_EQ(stats.getMin(), 18446744073709551615ul);
    EXPECT_EQ(stats.getMax(), 0ul);
    for (unsigned long v : {50ul, 10ul, 20ul, 30ul, 40ul, 60ul}) stats.add(v);
    // The ring of 4 holds 20, 30, 40, 60; 50 and 10 left it but count for
    // minimum and maximum.
    EXPECT_EQ(stats.getCount(), 4);
    EXPECT_DOUBLE_EQ(stats.getSum(), 150.0);
    EXPECT_DOUBLE_EQ(stats.getAverage(), 37.5);
    EXPECT_EQ(stats.getMin(), 10ul);
    EXPECT_EQ(stats.getMax(), 60ul);
    EXPECT_EQ(stats.getNewest(), 60ul);
    stats.reset();
    EXPECT_EQ(stats.getCount(), 0);
    EXPECT_EQ(stats.getAverage(), 0.0);
    EXPECT_EQ(stats.getMin(), 18446744073709551615ul);
}

TEST(UniStatsData, DeviationFollowsTheRing) {
    ChangeStats stats;
    EXPECT_EQ(stats.getStdDev(), 0.0);
    for (int v : {1000, 0, 50, -20, 10}) stats.add(v);
    // Ring: 0, 50, -20, 10 -> mean 10, squares 0 + 2500 + 400 + 100 = 3000.
    EXPECT_EQ(stats.getCount(), 4);
    EXPECT_DOUBLE_EQ(stats.getSumOfSquares(), 3000.0);
    EXPECT_DOUBLE_EQ(stats.getAverage(), 10.0);
    EXPECT_NEAR(stats.getStdDev(), std::sqrt(3000.0 / 4 - 100.0), 1e-9);
    // Equal values: the variance rounds to zero, never to a NaN.
    ChangeStats flat;
    for (int i = 0; i < 7; ++i) flat.add(333333);
    EXPECT_EQ(flat.getStdDev(), 0.0);
}

TEST(UniStatsWriter, HeaderJoinsTheGivenNamesAndValuesFollowTheMask) {
    MemoryStats memory;
    UniStats::TStatsCSVDataWriter<MemoryStats, '|', 15> writer(&memory);
    writer.setColumns("A", nullptr, "B", "C");
    EXPECT_EQ(std::string(writer.getHeader().c_str()), "A|B|C");
    writer.setColumns("Only");
    EXPECT_EQ(std::string(writer.getHeader().c_str()), "Only");

    memory.add(7);
    memory.add(8);
    UniStrBuf out;
    writer.writeValues(out);
    EXPECT_EQ(std::string(out.c_str()), "8|7.500000|7|8");

    ChangeStats changes;
    changes.add(-3);
    changes.add(3);
    UniStats::TStatsCSVDataWriter<ChangeStats, ';', 25> changeWriter(&changes);
    out.clear();
    changeWriter.writeValues(out);
    EXPECT_EQ(std::string(out.c_str()), "3;0.000000;3.000000");
}

class FixedWriter : public ICSVDataWriter {
public:
    FixedWriter(const char* header, const char* values) : header_(header), values_(values) {}
    void writeHeader(UniStrBuf& out) override { out.append(header_); }
    void writeValues(UniStrBuf& out) override { out.append(values_); }

private:
    const char* header_;
    const char* values_;
};

class CSVDataLoggerTest : public testing::Test {
protected:
    CapturingLogger log_{"test.CSVDataLogger", UniLogger::LEVEL_INFO};
};

TEST_F(CSVDataLoggerTest, HeaderOnceThenValuesEveryTime) {
    FixedWriter first("h1|h2", "1|2");
    FixedWriter second("h3", "3");
    CSVDataLogger csv(log_.logger());
    csv.write(UniLogger::LEVEL_INFO);
    EXPECT_TRUE(log_.lines().empty());  // no writers: nothing

    csv.addWriter(&first);
    csv.addWriter(&second);
    csv.write(UniLogger::LEVEL_INFO);
    csv.write(UniLogger::LEVEL_INFO);
    EXPECT_EQ(log_.lines(),
              (std::vector<std::string>{"CSVData|h1|h2|h3", "CSVData|1|2|3", "CSVData|1|2|3"}));

    EXPECT_EQ(csv.removeWriter(&first), 1);
    csv.write(UniLogger::LEVEL_INFO);
    EXPECT_EQ(log_.lines().back(), "CSVData|3");
}

// A header that no one could read is not counted as written: it comes with the
// first line that the logger takes.
TEST_F(CSVDataLoggerTest, HeaderWaitsForALevelTheLoggerTakes) {
    FixedWriter writer("h", "v");
    CSVDataLogger csv(log_.logger());
    csv.addWriter(&writer);
    csv.write(UniLogger::LEVEL_DEBUG);
    EXPECT_TRUE(log_.lines().empty());
    EXPECT_FALSE(csv.isHeaderWritten());
    csv.write(UniLogger::LEVEL_INFO);
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{"CSVData|h", "CSVData|v"}));
}

}  // namespace
