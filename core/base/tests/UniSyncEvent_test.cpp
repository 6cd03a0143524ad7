#include "base/thread/UniSyncEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long long millisSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(UniSyncEvent, SignalReleasesOneTimedWaitThenTimesOut) {
    UniSyncEvent event;
    event.signal();
    EXPECT_TRUE(event.wait(500, 50));

    const auto start = Clock::now();
    EXPECT_FALSE(event.wait(100, 50));
    EXPECT_GE(millisSince(start), 100);
}

TEST(UniSyncEvent, ZeroWaitTestsAndConsumesTheSignal) {
    UniSyncEvent event;
    EXPECT_FALSE(event.wait(0, 50));  // nothing signalled: a poll must not report it

    event.signal();
    EXPECT_TRUE(event.wait(0, 50));
    EXPECT_FALSE(event.wait(0, 50));  // auto-reset: consumed by the first test
}

TEST(UniSyncEvent, SignalStaysPendingUntilTheNextWait) {
    UniSyncEvent event;
    event.signal();
    event.signal();  // a flag, not a count: two signals release one wait
    EXPECT_TRUE(event.wait(-1, 50));
    EXPECT_FALSE(event.timedWait(20, 50));
}

TEST(UniSyncEvent, WaitForeverConsumesThePendingSignal) {
    UniSyncEvent event;
    event.signal();
    EXPECT_TRUE(event.waitForever());
    EXPECT_FALSE(event.wait(0));
}

TEST(UniSyncEventThreads, SignalFromAnotherThreadWakesWaiter) {
    UniSyncEvent event;
    std::atomic<bool> woke{false};
    std::thread waiter([&] { woke = event.wait(-1, 50); });
    event.signal();
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(UniSyncEventThreads, TimedWaitWokenBeforeItsDeadline) {
    UniSyncEvent event;
    std::atomic<bool> woke{false};
    std::thread waiter([&] { woke = event.wait(5000, 50); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    event.signal();
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(UniSyncEventThreads, EachSignalReleasesExactlyOneWaiter) {
    UniSyncEvent event;
    std::atomic<int> released{0};
    std::atomic<int> finished{0};
    auto waitOnce = [&] {
        if (event.wait(300, 50)) ++released;
        ++finished;
    };
    std::thread first(waitOnce);
    std::thread second(waitOnce);
    event.signal();
    first.join();
    second.join();
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(released, 1);
}

}  // namespace
