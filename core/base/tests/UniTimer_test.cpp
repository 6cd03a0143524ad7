#include "base/time/UniTimer.h"
#include "base/time/MillisecondClock.h"
#include "base/time/UniTimerManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "testsupport/WaitFor.h"

namespace {

using test_wait::sleepMs;
using test_wait::waitFor;

// Counts firings and keeps their times (the event value) and sources.
class FireListener : public EvEventListener {
public:
    void onEvent(EvEvent* event) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            times_.push_back(static_cast<uint32_t>(event->getValue()));
            sources_.push_back(event->getSource());
            ids_.push_back(event->getDescriptor()->getId());
        }
        if (hook) hook(event);
        ++count_;
    }
    int count() const { return count_; }
    std::vector<uint32_t> times() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return times_;
    }
    std::vector<void*> sources() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return sources_;
    }
    std::vector<uint32_t> ids() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return ids_;
    }
    std::function<void(EvEvent*)> hook;

private:
    mutable std::mutex mutex_;
    std::vector<uint32_t> times_;
    std::vector<void*> sources_;
    std::vector<uint32_t> ids_;
    std::atomic<int> count_{0};
};

TEST(UniTimerManager, DueTimesKeepTheirOrderAcrossTheWrap) {
    struct Case {
        uint32_t a, b;
        bool before;
    };
    const Case cases[] = {
        {1, 2, true},
        {2, 1, false},
        {5, 5, false},
        {0xFFFFFFF0, 0x10, true},
        {0x10, 0xFFFFFFF0, false},
        {0x7FFFFFFF, 0x80000000, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UniTimerManager::isDueBefore(c.a, c.b), c.before) << c.a << " " << c.b;
    }
}

TEST(UniTimer, DescriptorAndInitialState) {
    UniTimer timer(UniStr("name"), 1000, true);
    EXPECT_STREQ(timer.getName().c_str(), "name");
    EXPECT_TRUE(timer.isPeriodic());
    EXPECT_EQ(timer.getDescriptor()->getId(), 0x71E38971u);
    EXPECT_STREQ(timer.getDescriptor()->getName(), "TimerFired");
    EXPECT_EQ(timer.getDescriptor()->getParamCount(), 0);
    EXPECT_FALSE(timer.isRunning());
    EXPECT_EQ(timer.getElapsed(), 0);
    EXPECT_TRUE(timer.setPeriod(2000));  // stopped: just kept
    EXPECT_EQ(timer.getPeriod(), 2000);
    timer.stop();  // stopping a stopped timer does nothing
    EXPECT_FALSE(timer.isRunning());
}

TEST(UniTimerThreads, OneShotFiresOnceAndStops) {
    FireListener listener;
    UniTimer timer("oneShot", 100, false);
    timer.addListener(&listener);
    const uint32_t started = MillisecondClock::monotonicNowMs();
    ASSERT_TRUE(timer.start());
    EXPECT_FALSE(timer.start());  // already running
    EXPECT_TRUE(timer.isRunning());
    ASSERT_TRUE(waitFor([&] { return listener.count() == 1; }));
    // The firing time lies at least one period after the start.
    EXPECT_GE(static_cast<int32_t>(listener.times()[0] - started), 100);
    EXPECT_EQ(listener.sources()[0], &timer);
    EXPECT_EQ(listener.ids()[0], UniTimerEvDesc::kId);
    EXPECT_FALSE(timer.isRunning());
    EXPECT_EQ(timer.getElapsed(), 0);
    sleepMs(150);
    EXPECT_EQ(listener.count(), 1);
}

TEST(UniTimerThreads, StopCancelsAndRestartStartsAgain) {
    FireListener listener;
    UniTimer timer("cancel", 20, true);
    timer.addListener(&listener);
    ASSERT_TRUE(timer.start());
    ASSERT_TRUE(waitFor([&] { return listener.count() >= 2; }));
    timer.stop();
    const int atStop = listener.count();
    sleepMs(80);
    EXPECT_LE(listener.count(), atStop + 1);  // at most a firing already under way
    EXPECT_FALSE(timer.isRunning());

    const int beforeRestart = listener.count();
    ASSERT_TRUE(timer.restart());  // on a stopped timer: starts it
    EXPECT_TRUE(timer.isRunning());
    ASSERT_TRUE(waitFor([&] { return listener.count() > beforeRestart; }));
    timer.stop();
}

TEST(UniTimerThreads, SetPeriodReschedulesARunningTimer) {
    FireListener listener;
    UniTimer timer("reperiod", 60000, false);
    timer.addListener(&listener);
    ASSERT_TRUE(timer.start());
    sleepMs(20);
    EXPECT_GE(timer.getElapsed(), 10);
    // The new due time (start + 5 ms) has passed: the timer fires at once.
    ASSERT_TRUE(timer.setPeriod(5));
    ASSERT_TRUE(waitFor([&] { return listener.count() == 1; }, 2000));

    ASSERT_TRUE(timer.setPeriod(60000));
    ASSERT_TRUE(timer.start());
    ASSERT_TRUE(timer.setPeriod(50));  // now due 50 ms after this start
    ASSERT_TRUE(waitFor([&] { return listener.count() == 2; }, 3000));
    EXPECT_FALSE(timer.isRunning());
}

TEST(UniTimerThreads, ListenerMayStopOrRestartItsOwnTimer) {
    FireListener stopper;
    UniTimer periodic("selfStop", 10, true);
    stopper.hook = [&](EvEvent*) { periodic.stop(); };
    periodic.addListener(&stopper);
    ASSERT_TRUE(periodic.start());
    ASSERT_TRUE(waitFor([&] { return stopper.count() == 1; }));
    sleepMs(60);
    EXPECT_EQ(stopper.count(), 1);

    FireListener restarter;
    UniTimer oneShot("selfRestart", 10, false);
    restarter.hook = [&](EvEvent*) {
        if (restarter.count() < 2) oneShot.start();
    };
    oneShot.addListener(&restarter);
    ASSERT_TRUE(oneShot.start());
    ASSERT_TRUE(waitFor([&] { return restarter.count() == 3; }));
    sleepMs(40);
    EXPECT_EQ(restarter.count(), 3);
}

TEST(UniTimerThreads, SlowListenerGetsOneLateFiringThenThePeriodAgain) {
    FireListener listener;
    listener.hook = [&](EvEvent*) {
        if (listener.count() == 0) sleepMs(100);
    };
    UniTimer timer("slow", 30, true);
    timer.addListener(&listener);
    ASSERT_TRUE(timer.start());
    ASSERT_TRUE(waitFor([&] { return listener.count() >= 3; }));
    timer.stop();
    const std::vector<uint32_t> times = listener.times();
    // The late firing follows the slow call; the next counts a full period
    // from it (lateness is not made up by a burst).
    EXPECT_GE(static_cast<int32_t>(times[1] - times[0]), 100);
    EXPECT_GE(static_cast<int32_t>(times[2] - times[1]), 30);
}

TEST(UniTimerThreads, EqualDueTimesFireLastScheduledFirst) {
    UniTimerManager manager;
    std::vector<int> order;
    std::mutex mutex;
    FireListener a, b;
    a.hook = [&](EvEvent*) {
        std::lock_guard<std::mutex> guard(mutex);
        order.push_back(1);
    };
    b.hook = [&](EvEvent*) {
        std::lock_guard<std::mutex> guard(mutex);
        order.push_back(2);
    };
    UniTimer first("first", 600000, false, &manager);
    UniTimer second("second", 600000, false, &manager);
    first.addListener(&a);
    second.addListener(&b);
    first.start();
    second.start();
    EXPECT_EQ(manager.getActiveCount(), 2);
    EXPECT_EQ(manager.getActivePeriodicCount(), 0);
    manager.unschedule(&first);
    manager.unschedule(&second);
    EXPECT_EQ(manager.getActiveCount(), 0);
    EXPECT_EQ(manager.getFreeNodeCount(), 2);
    const uint32_t due = MillisecondClock::monotonicNowMs() + 30;
    manager.schedule(&first, due);
    manager.schedule(&second, due);
    EXPECT_EQ(manager.getFreeNodeCount(), 0);              // nodes are recycled
    EXPECT_TRUE(manager.schedule(&second, due + 100000));  // already listed: kept
    ASSERT_TRUE(waitFor([&] { return a.count() == 1 && b.count() == 1; }));
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    EXPECT_EQ(manager.getFreeNodeCount(), 2);
    manager.freeRecycledNodes();
    EXPECT_EQ(manager.getFreeNodeCount(), 0);
}

// Many timers scheduled out of order, some taken out from the middle of the
// schedule: the rest fire exactly in due order.
TEST(UniTimerThreads, ManyTimersFireInDueOrderAfterRemovals) {
    constexpr int kCount = 64;
    UniTimerManager manager;
    FireListener listener;
    std::vector<std::unique_ptr<UniTimer>> timers;
    for (int i = 0; i < kCount; ++i) {
        timers.push_back(std::make_unique<UniTimer>("many", 600000, false, &manager));
        timers.back()->addListener(&listener);
        timers.back()->start();
        manager.unschedule(timers.back().get());
    }
    // Distinct due offsets in a scrambled order (37 is coprime with 64).
    const uint32_t base = MillisecondClock::monotonicNowMs() + 80;
    std::vector<std::pair<uint32_t, void*>> expected;
    for (int i = 0; i < kCount; ++i) {
        const uint32_t due = base + static_cast<uint32_t>((i * 37) % kCount);
        manager.schedule(timers[i].get(), due);
        if (i % 3 != 1) expected.emplace_back(due, timers[i].get());
    }
    for (int i = 1; i < kCount; i += 3) manager.unschedule(timers[i].get());
    ASSERT_EQ(manager.getActiveCount(), static_cast<int>(expected.size()));
    std::sort(expected.begin(), expected.end());
    ASSERT_TRUE(waitFor([&] { return listener.count() == static_cast<int>(expected.size()); }));
    const std::vector<void*> fired = listener.sources();
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(fired[i], expected[i].second) << "firing " << i;
    }
    EXPECT_EQ(manager.getActiveCount(), 0);
}

TEST(UniTimerThreads, DestroyingATimerWaitsForItsListeners) {
    std::atomic<bool> inside{false};
    std::atomic<bool> returned{false};
    FireListener listener;
    listener.hook = [&](EvEvent*) {
        inside = true;
        sleepMs(80);
        returned = true;
    };
    auto* timer = new UniTimer("destroy", 5, true);
    timer->addListener(&listener);
    timer->start();
    ASSERT_TRUE(waitFor([&] { return inside.load(); }));
    delete timer;
    EXPECT_TRUE(returned);
    const int count = listener.count();
    sleepMs(30);
    EXPECT_EQ(listener.count(), count);
}

TEST(UniTimerThreads, ManagerTeardownEndsItsThread) {
    auto* manager = new UniTimerManager();
    {
        UniTimer timer("private", 10, true, manager);
        FireListener listener;
        timer.addListener(&listener);
        timer.start();
        ASSERT_TRUE(waitFor([&] { return listener.count() >= 1; }));
        EXPECT_EQ(manager->getActivePeriodicCount(), 1);
    }
    EXPECT_EQ(manager->getActiveCount(), 0);
    delete manager;  // returns: the idle thread was woken for the stop request
}

// The one long test: a periodic timer keeps its period on average.
TEST(UniTimerThreads, PeriodicTimerKeepsItsPeriodOnAverage) {
    constexpr int kPeriodMs = 100;
    FireListener listener;
    UniTimer timer("periodic", kPeriodMs, true);
    timer.addListener(&listener);
    ASSERT_TRUE(timer.start());
    sleepMs(5000);
    timer.stop();
    const std::vector<uint32_t> times = listener.times();
    ASSERT_GE(times.size(), 20u);
    const double average =
        static_cast<double>(times.back() - times.front()) / static_cast<double>(times.size() - 1);
    // Lateness is not made up, so the average never falls below the period;
    // the upper bound leaves room for a loaded machine.
    EXPECT_GE(average, kPeriodMs - 1.0);
    EXPECT_LE(average, kPeriodMs * 1.6);
}

}  // namespace
