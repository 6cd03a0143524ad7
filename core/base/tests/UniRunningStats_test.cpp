#include "base/math/UniRunningStats.h"

#include <gtest/gtest.h>

#include <climits>

#include "base/time/UniCycleCounter.h"

namespace {

TEST(UniRunningStats, AccumulatesWithoutKeepingSamples) {
    UniRunningStats stats;
    stats.add(3);
    stats.add(1);
    stats.add(2);
    double value = 0;
    ASSERT_TRUE(stats.getMin(value));
    EXPECT_DOUBLE_EQ(value, 1);
    ASSERT_TRUE(stats.getMax(value));
    EXPECT_DOUBLE_EQ(value, 3);
    ASSERT_TRUE(stats.getLast(value));
    EXPECT_DOUBLE_EQ(value, 2);
    ASSERT_TRUE(stats.getMean(value));
    EXPECT_DOUBLE_EQ(value, 2);
    EXPECT_EQ(stats.getCount(), 3u);
}

TEST(UniRunningStats, EmptyAccumulatorLeavesArgumentsAlone) {
    UniRunningStats stats;
    for (int round = 0; round < 2; ++round) {
        double value = 7.5;
        EXPECT_FALSE(stats.getMin(value));
        EXPECT_FALSE(stats.getMax(value));
        EXPECT_FALSE(stats.getMean(value));
        EXPECT_FALSE(stats.getLast(value));
        EXPECT_DOUBLE_EQ(value, 7.5);
        EXPECT_EQ(stats.getCount(), 0u);
        stats.add(4);
        stats.reset();  // second round: after a reset
    }
}

TEST(UniRunningStats, FirstSampleSetsMinAndMax) {
    UniRunningStats stats;
    stats.add(-5);
    double minimum = 0;
    double maximum = 0;
    ASSERT_TRUE(stats.getMin(minimum));
    ASSERT_TRUE(stats.getMax(maximum));
    EXPECT_DOUBLE_EQ(minimum, -5);
    EXPECT_DOUBLE_EQ(maximum, -5);

    stats.reset();
    stats.add(5);
    ASSERT_TRUE(stats.getMin(minimum));
    EXPECT_DOUBLE_EQ(minimum, 5);  // no comparison with the initial 0
}

TEST(UniRunningStats, MeanOfManySamples) {
    UniRunningStats stats;
    for (int i = 1; i <= 1000; ++i) stats.add(i);
    double mean = 0;
    ASSERT_TRUE(stats.getMean(mean));
    EXPECT_NEAR(mean, 500.5, 1e-9);
}

TEST(UniCycleCounter, StartAndElapsed) {
    int low = 0;
    int high = 0;
    startCycleCount(&low, &high);
    int storedLow = 1;
    int storedHigh = 1;
    cycleCountStart(&storedLow, &storedHigh);
    EXPECT_EQ(storedLow, low);
    EXPECT_EQ(storedHigh, high);

    int megaCycles = -1;
    elapsedMegaCycles(low, high, &megaCycles);
    EXPECT_GE(megaCycles, 0);
    EXPECT_EQ(lastMegaCycles(), megaCycles);

    // A start of zero is as old as the counter: large, but never negative.
    elapsedMegaCycles(0, 0, &megaCycles);
    EXPECT_GE(megaCycles, 0);
    EXPECT_LE(megaCycles, INT_MAX);
    cycleCountStart(&storedLow, &storedHigh);
    EXPECT_EQ(storedLow, 0);
    EXPECT_EQ(storedHigh, 0);
}

}  // namespace
