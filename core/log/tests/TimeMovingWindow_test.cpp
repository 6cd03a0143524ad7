#include "log/stats/TimeMovingWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "log/stats/TimeMovingWindowInt.h"
#include "testsupport/ManualClock.h"

namespace {

constexpr uint32_t kStart = 500000;

struct Sample {
    uint32_t atMs;  // after kStart
    int value;
};

struct AverageCase {
    const char* what;
    std::vector<Sample> samples;
    double doubleAverage;
    int intAverage;
    double doubleStdDev;
    int intStdDev;
};

// Hand-computed: the double window weighs x(i-1) by max(t(i) - t(i-1), 1),
// the integer window by t(i) - t(i-1) over the whole span.
const std::vector<AverageCase> kAverageCases = {
    {"empty", {}, 0.0, 0, 0.0, 0},
    {"one sample", {{0, 42}}, 42.0, 42, 0.0, 0},
    {"two samples: the newest has no weight", {{0, 8}, {50, 100}}, 8.0, 8, 0.0, 0},
    // (10 * 100 + 20 * 300) / 400 = 17.5; deviation over 10 and 20 around it.
    {"uneven spacing",
     {{0, 10}, {100, 20}, {400, 30}},
     17.5,
     17,
     std::sqrt(((10 - 17.5) * (10 - 17.5) + (20 - 17.5) * (20 - 17.5)) / 2),
     // (10 - 17)^2 + (20 - 17)^2 = 58, / 2 = 29, sqrt = 5.38 -> 5
     5},
    // Equal times weigh 1 in the double window, 0 (span 1) in the integer one.
    {"equal times", {{0, 5}, {0, 7}}, 5.0, 0, 0.0, 5},
    // 2, 4, 4, 5 every 10 ms: mean (20 + 40 + 40) / 30 = 3.333...; deviation
    // over 2, 4, 4 divided by 3. Integer: mean 3, squares 1 + 1 + 1, / 3 = 1.
    {"equal spacing",
     {{0, 2}, {10, 4}, {20, 4}, {30, 5}},
     10.0 / 3.0,
     3,
     std::sqrt(((2 - 10.0 / 3) * (2 - 10.0 / 3) + 2 * (4 - 10.0 / 3) * (4 - 10.0 / 3)) / 3),
     1},
};

TEST(TimeMovingWindow, AveragesAndDeviationsMatchHandComputedValues) {
    for (const AverageCase& c : kAverageCases) {
        SCOPED_TRACE(c.what);
        ManualClock clock(kStart);
        TimeMovingWindow window(10000, 0, &clock);
        TimeMovingWindowInt intWindow(10000, 0, &clock);
        for (const Sample& s : c.samples) {
            clock.set(kStart + s.atMs);
            window.add(s.value);
            intWindow.add(s.value);
        }
        EXPECT_DOUBLE_EQ(window.getAverage(), c.doubleAverage);
        EXPECT_EQ(intWindow.getAverage(), c.intAverage);
        EXPECT_NEAR(window.getStdDev(), c.doubleStdDev, 1e-12);
        EXPECT_EQ(intWindow.getStdDev(), c.intStdDev);
    }
}

TEST(TimeMovingWindow, SimpleStatisticsAndEmptyWindow) {
    ManualClock clock(kStart);
    TimeMovingWindow window(1000, 0, &clock);
    EXPECT_EQ(window.getCount(), 0);
    EXPECT_EQ(window.getSum(), 0.0);
    EXPECT_EQ(window.getMin(), 0.0);
    EXPECT_EQ(window.getMax(), 0.0);
    EXPECT_EQ(window.getNewest(), 0.0);
    EXPECT_EQ(window.getOldest(), 0.0);
    EXPECT_EQ(window.getOldestAge(), 0);

    for (double v : {3.5, -2.0, 7.25, 1.0}) {
        window.add(v);
        clock.advance(10);
    }
    EXPECT_EQ(window.getCount(), 4);
    EXPECT_DOUBLE_EQ(window.getSum(), 9.75);
    EXPECT_EQ(window.getMin(), -2.0);
    EXPECT_EQ(window.getMax(), 7.25);
    EXPECT_EQ(window.getOldest(), 3.5);
    EXPECT_EQ(window.getNewest(), 1.0);
    EXPECT_EQ(window.getOldestAge(), 40);

    window.clear();
    EXPECT_EQ(window.getCount(), 0);
    EXPECT_EQ(window.getMax(), 0.0);
}

TEST(TimeMovingWindow, CapacityZeroHoldsWindowMsSamplesAndDropsTheRest) {
    ManualClock clock(kStart);
    TimeMovingWindow window(1000, 0, &clock);
    TimeMovingWindowInt intWindow(1000, 0, &clock);
    EXPECT_EQ(window.getCapacity(), 1000);
    for (int i = 1; i <= 1001; ++i) {
        window.add(i);
        intWindow.add(i);
    }
    EXPECT_EQ(window.getCount(), 1000);
    EXPECT_EQ(window.getNewest(), 1000.0);  // the 1001st was dropped
    EXPECT_EQ(intWindow.getCount(), 1000);
    EXPECT_EQ(intWindow.getNewest(), 1000);

    // Samples expire lazily, at a query; then the window takes new ones again.
    clock.advance(1001);
    window.add(5);
    EXPECT_EQ(window.getCount(), 0);
    window.add(5);
    EXPECT_EQ(window.getCount(), 1);
    EXPECT_EQ(window.getOldest(), 5.0);
}

TEST(TimeMovingWindow, SampleExpiresOnlyPastTheWindowLength) {
    ManualClock clock(kStart);
    TimeMovingWindow window(1000, 10, &clock);
    TimeMovingWindowInt intWindow(1000, 10, &clock);
    window.add(1);
    intWindow.add(1);
    clock.advance(1000);
    EXPECT_EQ(window.getCount(), 1);  // exactly the window length: still seen
    EXPECT_EQ(intWindow.getCount(), 1);
    EXPECT_EQ(window.getOldestAge(), 1000);
    clock.advance(1);
    EXPECT_EQ(window.getCount(), 0);
    EXPECT_EQ(intWindow.getCount(), 0);
}

// The millisecond count wraps every 49.7 days; ages are unsigned differences.
TEST(TimeMovingWindow, WrapOfTheMillisecondCountKeepsRecentSamples) {
    ManualClock clock(0xFFFFFF00u);
    TimeMovingWindow window(1000, 10, &clock);
    window.add(4);
    clock.set(0x100);  // 512 ms later
    window.add(6);
    EXPECT_EQ(window.getCount(), 2);
    EXPECT_EQ(window.getOldestAge(), 512);
    EXPECT_DOUBLE_EQ(window.getAverage(), 4.0);
    clock.set(0x100 + 1000);
    EXPECT_EQ(window.getCount(), 1);
}

TEST(TimeMovingWindowInt, SumWrapsAndLastResultsAreRemembered) {
    ManualClock clock(kStart);
    TimeMovingWindowInt window(1000, 4, &clock);
    EXPECT_EQ(window.getSum(), 0);
    EXPECT_EQ(window.getLastSum(), 0);
    window.add(0x7FFFFFFF);
    window.add(2);
    EXPECT_EQ(window.getSum(), static_cast<int>(0x80000001u));  // wrapped
    EXPECT_EQ(window.getMax(), 0x7FFFFFFF);
    EXPECT_EQ(window.getMin(), 2);
    EXPECT_EQ(window.getLastMax(), 0x7FFFFFFF);
    EXPECT_EQ(window.getLastMin(), 2);
    EXPECT_EQ(window.getLastSum(), static_cast<int>(0x80000001u));

    window.clear();
    window.add(9);
    window.getAverage();  // one sample: the remembered average stays
    EXPECT_EQ(window.getLastAverage(), 0);
    clock.advance(10);
    window.add(3);
    EXPECT_EQ(window.getAverage(), 9);
    EXPECT_EQ(window.getLastAverage(), 9);
    EXPECT_EQ(window.getMax(), 9);
    // An empty window leaves the remembered results alone.
    window.clear();
    EXPECT_EQ(window.getMax(), 0);
    EXPECT_EQ(window.getLastMax(), 9);
}

TEST(TimeMovingWindow, PrintWritesTheSummaryAndTheValues) {
    ManualClock clock(kStart);
    TimeMovingWindow window(1000, 0, &clock);
    TimeMovingWindowInt intWindow(1000, 0, &clock);
    for (int v : {10, 20, 30}) {
        window.add(v);
        intWindow.add(v);
        clock.advance(100);
    }
    testing::internal::CaptureStdout();
    window.print();
    window.printValues();
    intWindow.print();
    intWindow.printValues();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "windowSize=1000, currentSize=3, oldest=10.000000, newest=30.000000, "
              "avg=15.000000, min=10.000000, max=30.000000\n"
              "10.000000\n20.000000\n30.000000\n"
              "windowSize=1000, currentSize=3, oldest=   10, newest=   30, avg=   15, "
              "min=   10, max=   30\n"
              "10\n20\n30\n");
}

TEST(TimeMovingWindow, CopyFunctionsReportTheCountWithoutExpiring) {
    ManualClock clock(kStart);
    TimeMovingWindow window(100, 0, &clock);
    window.add(1);
    window.add(2);
    clock.advance(500);
    EXPECT_EQ(window.copyValues(), 2);
    EXPECT_EQ(window.copyTimes(), 2);
    EXPECT_EQ(window.getCount(), 0);
}

// One thread adds while another queries; the window never exceeds its capacity
// and the statistics stay within the values added.
TEST(TimeMovingWindowThreads, AddAndQueryFromTwoThreads) {
    TimeMovingWindow window(60000, 256);
    TimeMovingWindowInt intWindow(60000, 256);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i < 5000; ++i) {
            window.add(i % 100);
            intWindow.add(i % 100);
        }
        done = true;
    });
    int queries = 0;
    while (!done || queries < 10) {
        const int count = window.getCount();
        EXPECT_LE(count, 256);
        EXPECT_LE(intWindow.getCount(), 256);
        const double average = window.getAverage();
        EXPECT_GE(average, 0.0);
        EXPECT_LE(average, 99.0);
        EXPECT_LE(intWindow.getMax(), 99);
        EXPECT_GE(window.getStdDev(), 0.0);
        ++queries;
    }
    producer.join();
    EXPECT_EQ(window.getCount(), 256);
    EXPECT_EQ(intWindow.getCount(), 256);
}

}  // namespace
