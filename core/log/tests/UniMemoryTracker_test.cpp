#include "log/stats/UniMemoryTracker.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/text/UniStr.h"
#include "base/time/MillisecondClock.h"
#include "testsupport/LogCapture.h"

namespace {

class CountingListener : public UniMemoryTrackerListener {
public:
    void onMemoryLeak(UniMemoryTracker* tracker, int reserved) override {
        ++reports;
        lastTracker = tracker;
        lastReserved = reserved;
        sampleIndexAtReport = currentSample;
    }
    int reports = 0;
    UniMemoryTracker* lastTracker = nullptr;
    int lastReserved = -1;
    int currentSample = 0;
    int sampleIndexAtReport = -1;
};

class UniMemoryTrackerTest : public testing::Test {
protected:
    CapturingLogger log_{"test.UniMemoryTracker", UniLogger::LEVEL_INFO};
};

TEST_F(UniMemoryTrackerTest, FreshTrackerLogsHeaderThenEmptyWindowValues) {
    UniMemoryTracker tracker(log_.logger());
    tracker.writeCSV();
    tracker.writeCSV();
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                                "CSVData|MemoryUsed|Average|Min|Max|MemoryDelta|Average|Std",
                                "CSVData|0|0.000000|18446744073709551615|0|0|0.000000|0.000000",
                                "CSVData|0|0.000000|18446744073709551615|0|0|0.000000|0.000000",
                            }));
}

TEST_F(UniMemoryTrackerTest, ValuesLineShowsMemoryAndChangeStatistics) {
    UniMemoryTracker tracker(log_.logger());
    tracker.addSample(100, 1000);
    tracker.addSample(150, 1250);
    tracker.addSample(130, 1500);
    EXPECT_EQ(tracker.getMemoryUsed(), 130ul);
    tracker.writeCSV();
    // Changes 0 (first sample), 50, -20: mean 10, deviation sqrt(2900/3 - 100).
    ASSERT_EQ(log_.lines().size(), 2u);
    EXPECT_EQ(log_.lines()[1], "CSVData|130|126.666667|100|150|-20|10.000000|29.439203");

    // reset empties the windows but does not log the header again.
    tracker.reset(0);
    tracker.writeCSV();
    ASSERT_EQ(log_.lines().size(), 3u);
    EXPECT_EQ(log_.lines()[2], "CSVData|0|0.000000|18446744073709551615|0|0|0.000000|0.000000");
}

TEST_F(UniMemoryTrackerTest, LoggerByCategoryName) {
    UniLogger* named = UniLogger::getLogger("test.UniMemoryTracker.byName");
    named->setLevel(UniLogger::LEVEL_INFO);
    auto* capture = new CapturingAppender();
    named->addAppender(capture);
    {
        UniMemoryTracker tracker(UniStr("test.UniMemoryTracker.byName"));
        tracker.writeCSV();
    }
    EXPECT_EQ(capture->count(), 2u);
    named->removeAppender(capture);
    capture->release();
}

TEST(UniMemoryTracker, ThresholdIsMegabytesPerMinutesInBytesPerMs) {
    UniMemoryTracker tracker(static_cast<UniLogger*>(nullptr));
    tracker.setLeakThreshold(30, 1);
    EXPECT_FLOAT_EQ(tracker.getLeakThreshold(), 524.288f);
    tracker.setLeakThreshold(30, 0);  // no time: no leak test
    EXPECT_EQ(tracker.getLeakThreshold(), 0.0f);
    EXPECT_GT(tracker.getTime(), 0);
}

// 241 samples 250 ms apart: the step before sample i adds step(i) bytes.
struct LeakCase {
    const char* what;
    std::function<long(int)> step;  // bytes added before sample i (i >= 1)
    int graceMs;
    bool withListener;
    int expectedReports;
};

constexpr int kSamples = 241;
constexpr unsigned kSpacingMs = 250;
constexpr long kBase = 500L * 1024 * 1024;

const std::vector<LeakCase> kLeakCases = {
    // 600 bytes per ms, last step 1000 bytes per ms: above the 524.288
    // threshold over the window and in the last step.
    {"steady growth", [](int i) { return i == kSamples - 1 ? 250000L : 150000L; }, 0, true, 1},
    {"last step too fast to be a leak",
     [](int i) { return i == kSamples - 1 ? 1250000L : 150000L; }, 0, true, 0},
    {"within the grace period", [](int i) { return i == kSamples - 1 ? 250000L : 150000L; }, 300000,
     true, 0},
    {"no listener", [](int i) { return i == kSamples - 1 ? 250000L : 150000L; }, 0, false, 0},
    {"growth below the threshold", [](int) { return 100000L; }, 0, true, 0},
    // The window shrinks (an unsigned difference would make it a huge growth)
    // while the last step grows fast.
    {"shrinking window", [](int i) { return i == kSamples - 1 ? 250000L : -150000L; }, 0, true, 0},
    // Net 600 bytes per ms, but in jumps of +2 MB and -1.7 MB: the deviation
    // of the changes marks it as noise.
    {"noisy changes",
     [](int i) { return i == kSamples - 1 ? 250000L : (i % 2 ? 2000000L : -1700000L); }, 0, true,
     0},
};

TEST(UniMemoryTracker, LeakReportsFollowWindowRateLastStepGraceAndNoise) {
    for (const LeakCase& c : kLeakCases) {
        SCOPED_TRACE(c.what);
        UniMemoryTracker tracker(static_cast<UniLogger*>(nullptr));
        CountingListener listener;
        if (c.withListener) tracker.setListener(&listener);
        tracker.setLeakThreshold(30, 1);
        tracker.reset(c.graceMs);
        const unsigned start = MillisecondClock::monotonicNowMs() + 1000;
        long bytes = kBase;
        for (int i = 0; i < kSamples; ++i) {
            if (i > 0) bytes += c.step(i);
            listener.currentSample = i + 1;
            tracker.addSample(static_cast<unsigned long>(bytes), start + kSpacingMs * i);
        }
        EXPECT_EQ(listener.reports, c.expectedReports);
        if (c.expectedReports > 0) {
            EXPECT_EQ(listener.sampleIndexAtReport, kSamples);  // the 241st is the first
            EXPECT_EQ(listener.lastTracker, &tracker);
            EXPECT_EQ(listener.lastReserved, 0);
            // (239 * 150000 + 250000) bytes over 240 * 250 ms.
            EXPECT_NEAR(tracker.getLastRate(), 36100000.0 / 60000.0, 0.01);
            EXPECT_EQ(tracker.getMemoryUsed(), static_cast<unsigned long>(bytes));
        }
    }
}

TEST(UniMemoryTracker, RemovedListenerHearsNothingAndResetClearsTheRate) {
    UniMemoryTracker tracker(static_cast<UniLogger*>(nullptr));
    CountingListener listener;
    tracker.setListener(&listener);
    tracker.setLeakThreshold(30, 1);
    tracker.reset(0);
    const unsigned start = MillisecondClock::monotonicNowMs() + 1000;
    for (int i = 0; i < kSamples; ++i) {
        tracker.addSample(static_cast<unsigned long>(kBase + 150000L * i), start + kSpacingMs * i);
    }
    // A last step at 600 bytes per ms is above the threshold too: reported.
    EXPECT_EQ(listener.reports, 1);
    EXPECT_GT(tracker.getLastRate(), 524.288f);
    tracker.removeListener();
    tracker.addSample(static_cast<unsigned long>(kBase + 150000L * kSamples),
                      start + kSpacingMs * kSamples);
    EXPECT_EQ(listener.reports, 1);
    tracker.reset(0);
    EXPECT_EQ(tracker.getLastRate(), 0.0f);
    EXPECT_EQ(tracker.getMemoryUsed(), 0ul);
}

}  // namespace
