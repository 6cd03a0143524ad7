#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/RunLoopTimer.h"
#include "support/FoundationTestApp.h"

using fnd::ManualRunLoopClock;
using fnd::RunLoopTimer;

// A 0 s timer on the Qt clock runs after the event that made it, not inside.
TEST(RunLoopTimerLayer, ZeroSecondsRunsOnTheNextPass) {
    std::vector<std::string> order;
    std::unique_ptr<RunLoopTimer> timer;
    bool handled = false;
    fnd::MainQueue::async([&] {
        timer = RunLoopTimer::scheduled(0, [&] { order.push_back("timer"); });
        order.push_back("event");
        handled = true;
    });
    ASSERT_TRUE(foundation_test::runEventsUntil([&] { return order.size() == 2; }));
    EXPECT_TRUE(handled);
    EXPECT_EQ(order, (std::vector<std::string>{"event", "timer"}));
    EXPECT_FALSE(timer->isValid());
}

TEST(RunLoopTimerLayer, QtClockFiresOnceAfterItsDelay) {
    int fired = 0;
    auto timer = RunLoopTimer::scheduled(0.05, [&] { ++fired; });
    EXPECT_TRUE(timer->isValid());
    foundation_test::drainEvents();
    EXPECT_EQ(fired, 0);
    ASSERT_TRUE(foundation_test::runEventsUntil([&] { return fired == 1; }));
    foundation_test::runEventsUntil([] { return false; }, 0.1);
    EXPECT_EQ(fired, 1);
}

TEST(RunLoopTimerLayer, InvalidateAndDestroyStopIt) {
    int fired = 0;
    auto invalidated = RunLoopTimer::scheduled(0, [&] { ++fired; });
    invalidated->invalidate();
    EXPECT_FALSE(invalidated->isValid());
    {
        auto dropped = RunLoopTimer::scheduled(0, [&] { ++fired; });
    }
    auto control = RunLoopTimer::scheduled(0.01, [&] { fired += 100; });
    ASSERT_TRUE(foundation_test::runEventsUntil([&] { return fired >= 100; }));
    EXPECT_EQ(fired, 100);
}

// A stored timer replaced by a new one of the same purpose: only the new one
// fires. The action may replace the timer that runs it.
TEST(RunLoopTimerLayer, ReplacedTimerAndSelfReplacingAction) {
    ManualRunLoopClock clock;
    std::vector<std::string> fired;
    std::unique_ptr<RunLoopTimer> stored = RunLoopTimer::scheduled(
        1, [&] { fired.push_back("old"); }, &clock);
    stored = RunLoopTimer::scheduled(
        2, [&] { fired.push_back("new"); }, &clock);
    clock.advance(5);
    EXPECT_EQ(fired, (std::vector<std::string>{"new"}));

    int rounds = 0;
    std::function<void()> again = [&] {
        ++rounds;
        if (rounds < 3) stored = RunLoopTimer::scheduled(1, again, &clock);
    };
    stored = RunLoopTimer::scheduled(1, again, &clock);
    clock.advance(10);
    EXPECT_EQ(rounds, 3);
    EXPECT_EQ(clock.pending(), 0u);
}

// The manual clock fires what falls due, in order of due time (equal times in
// scheduling order), with its time at each one's due time; timers scheduled by
// an action fire in the same advance when they fall due in it.
TEST(RunLoopTimerLayer, ManualClockFiresInOrder) {
    ManualRunLoopClock clock(100);
    std::vector<std::pair<std::string, double>> fired;
    auto note = [&](const char* name) {
        return [&, name] { fired.push_back({name, clock.now()}); };
    };
    auto c = RunLoopTimer::scheduled(3, note("c"), &clock);
    auto a = RunLoopTimer::scheduled(1, note("a"), &clock);
    auto b1 = RunLoopTimer::scheduled(2, note("b1"), &clock);
    auto b2 = RunLoopTimer::scheduled(2, note("b2"), &clock);
    auto zero = RunLoopTimer::scheduled(0, note("zero"), &clock);
    std::unique_ptr<RunLoopTimer> chained;
    auto d = RunLoopTimer::scheduled(
        2.5,
        [&] {
            fired.push_back({"d", clock.now()});
            chained = RunLoopTimer::scheduled(0.25, note("chained"), &clock);
        },
        &clock);
    auto late = RunLoopTimer::scheduled(60, note("late"), &clock);

    EXPECT_EQ(clock.runPending(), 1);
    EXPECT_EQ(clock.advance(3), 6);
    const std::vector<std::pair<std::string, double>> wanted = {
        {"zero", 100}, {"a", 101},          {"b1", 102}, {"b2", 102},
        {"d", 102.5},  {"chained", 102.75}, {"c", 103}};
    EXPECT_EQ(fired, wanted);
    EXPECT_DOUBLE_EQ(clock.now(), 103);
    EXPECT_TRUE(late->isValid());
    EXPECT_EQ(clock.advance(57), 1);
}
