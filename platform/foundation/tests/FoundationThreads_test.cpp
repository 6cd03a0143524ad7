/*
 * Runs the main queue, notifications, an observed value and timers together under load from
 * several threads. The workers only post; the closures and handlers they cause do the counting on
 * the main thread, so plain integers are enough for the counters. The flag that starts the workers
 * is read by them directly and is therefore atomic.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/foundation/KeyPathObserver.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Observable.h"
#include "platform/foundation/RunLoopTimer.h"
#include "support/FoundationTestApp.h"

namespace {

class Counter : public fnd::ObservableObject {
public:
    // The name given here is the key that the observer below must use.
    fnd::Observable<int> value{this, "value"};
};

}  // namespace

// Eight threads post closures (async and postOnMain) and notifications while
// the main thread runs one-shot timers and observers: every closure runs once,
// on the main thread, and each thread's in its order; the observed counter
// sees every change.
TEST(FoundationThreads, WorkersPostWhileTheMainThreadRunsTimersAndObservers) {
    constexpr int kThreads = 8;
    constexpr int kEach = 400;
    Counter counter;
    int observed = 0;
    fnd::KeyPathObserver observer;
    observer.observe(&counter, "value", [&](const QVariant&) { ++observed; });
    int notified = 0;
    fnd::NotificationObservations observations;
    observations.observe("Work", nullptr, [&](const fnd::Notification&) { ++notified; });

    // The index expected next from each thread; a closure that arrives early or late differs from
    // it.
    std::vector<int> next(kThreads, 0);
    int outOfOrder = 0;
    int offMain = 0;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kEach; ++i) {
                auto work = [&, t, i] {
                    if (!fnd::MainQueue::isMainThread()) ++offMain;
                    if (next[t] != i) ++outOfOrder;
                    next[t] = i + 1;
                    // Reading and writing back are two steps, so no change is lost only because
                    // the closures all run on one thread.
                    counter.value = counter.value.get() + 1;
                };
                // Even indexes go through async and odd ones through postOnMain, so the order
                // check spans both calls.
                if (i % 2 == 0) {
                    fnd::MainQueue::async(work);
                } else {
                    fnd::MainQueue::postOnMain(work);
                }
                // True for i = 0, 50, ... 350: 8 posts a thread, 64 in all.
                if (i % 50 == 0) fnd::NotificationCenter::defaultCenter().post("Work");
            }
        });
    }
    // The main thread keeps a chain of 0 s timers going meanwhile.
    int ticks = 0;
    std::unique_ptr<fnd::RunLoopTimer> timer;
    std::function<void()> tick = [&] {
        ++ticks;
        timer = fnd::RunLoopTimer::scheduled(0, tick);
    };
    timer = fnd::RunLoopTimer::scheduled(0, tick);
    go = true;
    // The main thread blocks here, so a worker must never wait for a closure to run.
    for (std::thread& thread : threads) thread.join();
    const int total = kThreads * kEach;
    ASSERT_TRUE(foundation_test::runEventsUntil(
        [&] { return counter.value.get() == total && notified == kThreads * (kEach / 50); }, 60));
    // Each tick schedules the next one, so the chain has to be ended explicitly.
    fnd::invalidateTimer(timer);
    EXPECT_EQ(offMain, 0);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(observed, total);
    EXPECT_GT(ticks, 0);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach);
}
