#include "log/stats/UniMovingAverage.h"

#include <gtest/gtest.h>

#include "log/stats/UniIntArray.h"

namespace {

TEST(UniMovingAverage, KeepsTheLastCapacityValues) {
    UniMovingAverage window(3);
    for (double x : {1.0, 2.0, 3.0, 4.0}) window.push(x);
    EXPECT_EQ(window.getCount(), 3);
    EXPECT_DOUBLE_EQ(window.average(), 3.0);  // 2, 3 and 4

    double value = -1.0;
    struct RecentCase {
        int k;
        bool found;
        double value;
    };
    for (const RecentCase& c :
         {RecentCase{0, true, 4.0}, RecentCase{1, true, 3.0}, RecentCase{2, true, 2.0},
          RecentCase{3, false, 0.0}, RecentCase{-1, false, 0.0}}) {
        SCOPED_TRACE(c.k);
        value = -1.0;
        EXPECT_EQ(window.getRecent(c.k, &value), c.found);
        if (c.found) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(UniMovingAverage, RingWrapsManyTimes) {
    UniMovingAverage window(4);
    for (int i = 1; i <= 103; ++i) window.push(i);
    EXPECT_DOUBLE_EQ(window.average(), (100 + 101 + 102 + 103) / 4.0);
    double value = 0.0;
    ASSERT_TRUE(window.getRecent(3, &value));
    EXPECT_EQ(value, 100.0);
}

TEST(UniMovingAverage, PartlyFilledWindowAveragesWhatItHolds) {
    UniMovingAverage window(5);
    window.push(2.0);
    window.push(6.0);
    EXPECT_DOUBLE_EQ(window.average(), 4.0);
    double value = 0.0;
    ASSERT_TRUE(window.getRecent(1, &value));
    EXPECT_EQ(value, 2.0);
    EXPECT_FALSE(window.getRecent(2, &value));
}

TEST(UniMovingAverage, ClearEmptiesTheWindow) {
    UniMovingAverage window(3);
    window.push(5.0);
    window.clear();
    EXPECT_EQ(window.average(), 0.0);
    double value = 0.0;
    EXPECT_FALSE(window.getRecent(0, &value));
    window.push(7.0);
    EXPECT_EQ(window.average(), 7.0);
}

TEST(UniMovingAverage, ZeroAndNegativeCapacityHoldNothing) {
    for (int capacity : {0, -4}) {
        SCOPED_TRACE(capacity);
        UniMovingAverage window;
        EXPECT_TRUE(window.init(capacity));
        EXPECT_EQ(window.getCapacity(), 0);
        window.push(3.0);
        EXPECT_EQ(window.getCount(), 0);
        EXPECT_EQ(window.average(), 0.0);
    }
}

TEST(UniMovingAverage, InitAgainStartsAFreshRing) {
    UniMovingAverage window(2);
    window.push(10.0);
    window.push(20.0);
    ASSERT_TRUE(window.init(3));
    EXPECT_EQ(window.getCapacity(), 3);
    EXPECT_EQ(window.getCount(), 0);
    window.push(1.0);
    EXPECT_EQ(window.average(), 1.0);
}

TEST(UniIntArray, StartsZeroFilledWithCountZero) {
    UniIntArray array(5);
    EXPECT_EQ(array.getCount(), 0);
    ASSERT_EQ(array.getCapacity(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(array.getValues()[i], 0);
    EXPECT_TRUE(array.set(4, 9));
    EXPECT_EQ(array.get(4), 9);
    EXPECT_FALSE(array.set(5, 1));
    EXPECT_EQ(array.get(-1), 0);

    UniIntArray empty(0);
    EXPECT_EQ(empty.getCapacity(), 0);
    EXPECT_FALSE(empty.set(0, 1));
}

}  // namespace
