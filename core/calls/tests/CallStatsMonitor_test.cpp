// The statistics monitor: its thread hands the rings to the display about
// every 33 ms with the lock held, runs without a display, keeps the display
// it started with, and ends cleanly while a delivery is in progress.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/object/UniRef.h"
#include "calls/stats/CallStatsMonitor.h"
#include "calls/tests/support/CallStatsSamples.h"
#include "testsupport/WaitFor.h"

namespace {

// Counts its calls; can hold a delivery for a while.
class CountingDisplay : public CallStatsMonitorListener {
public:
    void startListening() override { ++starts; }
    void onCallStats(CallStats* stats) override {
        // Counted before the hold, so a test that sees the count rise knows that a delivery has
        // begun but not that it has ended.
        ++deliveries;
        lastFilled = stats->getFilled();
        if (holdMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(holdMs.load()));
        // Set only after the hold, so true means that a delivery has run to its end.
        inDelivery = true;
    }
    void stopListening() override { ++stops; }

    std::atomic<int> starts{0};
    std::atomic<int> deliveries{0};
    std::atomic<int> stops{0};
    // Starts at -1 so that no delivery yet can be told from a delivery of empty rings.
    std::atomic<int> lastFilled{-1};
    std::atomic<int> holdMs{0};
    std::atomic<bool> inDelivery{false};
};

TEST(CallStatsMonitor, DeliversAboutThirtyTimesASecondAndSeesTheSamples) {
    auto display = UniRef<CountingDisplay>::adopt(new CountingDisplay);
    auto monitor = UniRef<CallStatsMonitor>::adopt(new CallStatsMonitor(1, 10));
    EXPECT_EQ(monitor->getLineIndex(), 1);
    EXPECT_EQ(monitor->getStats()->getHistory(), 10);
    monitor->setListener(display.get());
    ASSERT_TRUE(monitor->start());
    call_stats_test::sampleNumbered(*monitor->getStats(), 1);
    EXPECT_TRUE(test_wait::waitFor([&] { return display->lastFilled.load() == 1; }, 2000));
    const int before = display->deliveries.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(330));
    const int made = display->deliveries.load() - before;
    // 33 ms apart: about ten in 330 ms, allowing for a loaded machine.
    EXPECT_GE(made, 4);
    // 330 / 33 gives ten periods, and one more delivery may fall on the edge of the window. The
    // lower bound is loose because a busy machine can only delay deliveries.
    EXPECT_LE(made, 11);
    monitor.reset();
    EXPECT_EQ(display->starts.load(), 1);
    EXPECT_EQ(display->stops.load(), 1);
    // The monitor let its reference go.
    EXPECT_EQ(display->getRefCount(), 1);
}

TEST(CallStatsMonitor, WithoutADisplayTheLoopRunsAndCallsNothing) {
    auto monitor = UniRef<CallStatsMonitor>::adopt(new CallStatsMonitor(0));
    ASSERT_TRUE(monitor->start());
    // The monitor's own counter is the only evidence of progress here, since no display exists to
    // count anything.
    EXPECT_TRUE(test_wait::waitFor([&] { return monitor->getDeliveries() >= 3; }, 2000));
    monitor.reset();
}

TEST(CallStatsMonitor, ADisplaySetAfterTheStartIsNotTheOneCalled) {
    auto first = UniRef<CountingDisplay>::adopt(new CountingDisplay);
    auto second = UniRef<CountingDisplay>::adopt(new CountingDisplay);
    auto monitor = UniRef<CallStatsMonitor>::adopt(new CallStatsMonitor(0));
    monitor->setListener(first.get());
    ASSERT_TRUE(monitor->start());
    // The first delivery proves that the thread already works with the first display; swapping
    // earlier would test a different case.
    ASSERT_TRUE(test_wait::waitFor([&] { return first->deliveries.load() > 0; }, 2000));
    monitor->setListener(nullptr);
    monitor->setListener(second.get());
    const int before = first->deliveries.load();
    // Requires at least three further deliveries to the first display after the swap, so one
    // already under way cannot satisfy it.
    EXPECT_TRUE(test_wait::waitFor([&] { return first->deliveries.load() > before + 2; }, 2000));
    monitor.reset();
    EXPECT_EQ(second->deliveries.load(), 0);
    EXPECT_EQ(second->starts.load(), 0);
    EXPECT_EQ(first->stops.load(), 1);
    // Both counts are back to the test's own reference, so the monitor has released the display it
    // was running with as well as the one set later.
    EXPECT_EQ(second->getRefCount(), 1);
    EXPECT_EQ(first->getRefCount(), 1);
}

TEST(CallStatsMonitor, ReleasingDuringADeliveryWaitsForItAndStopsOnce) {
    auto display = UniRef<CountingDisplay>::adopt(new CountingDisplay);
    // The hold is several times the 33 ms period, which leaves time to notice the first delivery
    // and release the monitor while the display is still sleeping. It is set before the start so
    // that it applies to the first delivery.
    display->holdMs = 150;
    auto monitor = UniRef<CallStatsMonitor>::adopt(new CallStatsMonitor(0));
    monitor->setListener(display.get());
    ASSERT_TRUE(monitor->start());
    ASSERT_TRUE(test_wait::waitFor([&] { return display->deliveries.load() > 0; }, 2000));
    monitor.reset();
    // The flag is raised after the sleep, so finding it true straight after the release shows that
    // the release did not return ahead of the delivery.
    EXPECT_TRUE(display->inDelivery.load());
    EXPECT_EQ(display->stops.load(), 1);
}

}  // namespace
