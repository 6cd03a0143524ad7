#include "base/thread/UniRepeatExecutor.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "testsupport/WaitFor.h"

namespace {

using test_wait::sleepMs;
using test_wait::waitFor;

// Counts its calls and notices if two ever overlap.
class CountingCallable : public Callable {
public:
    void call() override {
        if (inCall.exchange(true)) overlapped = true;
        if (hook) hook();
        ++calls;
        inCall = false;
    }
    std::function<void()> hook;
    std::atomic<int> calls{0};
    std::atomic<bool> inCall{false};
    std::atomic<bool> overlapped{false};
};

std::string currentThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(UniRepeatExecutorThreads, CallsRegisteredCallablesRepeatedlyOnItsWorker) {
    CountingCallable callable;
    std::mutex mutex;
    std::string workerName;
    callable.hook = [&] {
        std::lock_guard<std::mutex> guard(mutex);
        workerName = currentThreadName();
    };
    UniRepeatExecutor executor(1, 10, "x");
    EXPECT_EQ(executor.add(nullptr), nullptr);
    CallToken* token = executor.add(&callable);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->getCallable(), &callable);
    EXPECT_EQ(executor.getTokenCount(), 1);
    ASSERT_TRUE(waitFor([&] { return callable.calls >= 3; }));
    {
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_EQ(workerName, "ExecWorker-x-0");
    }
    executor.remove(token);
    EXPECT_EQ(executor.getTokenCount(), 0);
    const int calls = callable.calls;
    sleepMs(50);
    EXPECT_EQ(callable.calls, calls);
    EXPECT_FALSE(callable.overlapped);
}

TEST(UniRepeatExecutorThreads, RemoveWaitsForACallInProgress) {
    CountingCallable callable;
    std::atomic<bool> inside{false};
    std::atomic<bool> returned{false};
    callable.hook = [&] {
        if (callable.calls > 0) return;
        inside = true;
        sleepMs(60);
        returned = true;
    };
    UniRepeatExecutor executor(1, 10, "wait");
    CallToken* token = executor.add(&callable);
    ASSERT_TRUE(waitFor([&] { return inside.load(); }));
    executor.remove(token);
    EXPECT_TRUE(returned);
    // A copy queued meanwhile may still have been called before remove()
    // returned; none after.
    const int calls = callable.calls;
    EXPECT_GE(calls, 1);
    sleepMs(40);
    EXPECT_EQ(callable.calls, calls);
    executor.remove(token);  // a second removal changes nothing
}

TEST(UniRepeatExecutorThreads, CallableMayRemoveItself) {
    UniRepeatExecutor executor(1, 5, "self");
    CountingCallable callable;
    std::atomic<CallToken*> token{nullptr};
    callable.hook = [&] {
        if (CallToken* mine = token.load()) executor.remove(mine);
    };
    token = executor.add(&callable);
    ASSERT_TRUE(waitFor([&] { return executor.getTokenCount() == 0; }));
    const int calls = callable.calls;
    sleepMs(40);
    EXPECT_EQ(callable.calls, calls);
}

TEST(UniRepeatExecutorThreads, SeveralWorkersNeverOverlapOneCallable) {
    CountingCallable slow, fast1, fast2;
    slow.hook = [] { sleepMs(15); };  // slower than the period: queued again meanwhile
    {
        UniRepeatExecutor executor(3, 5, "multi");
        EXPECT_EQ(executor.getWorkerCount(), 3u);
        executor.add(&slow);
        executor.add(&fast1);
        executor.add(&fast2);
        ASSERT_TRUE(
            waitFor([&] { return slow.calls >= 5 && fast1.calls >= 5 && fast2.calls >= 5; }));
        EXPECT_GE(executor.getLastCycleMs(), 0);
        EXPECT_EQ(executor.getRecordedQueueLength(3), 0);
    }  // destroyed with registrations and queued calls still in place
    EXPECT_FALSE(slow.overlapped);
    EXPECT_FALSE(fast1.overlapped);
    EXPECT_FALSE(fast2.overlapped);
    const int calls = slow.calls;
    sleepMs(30);
    EXPECT_EQ(slow.calls, calls);
}

TEST(UniRepeatExecutorThreads, ZeroWorkersCountAsOneAndIdleExecutorStops) {
    UniRepeatExecutor idle(0, 50, "idle");  // never started: destruction must not wait
    EXPECT_EQ(idle.getWorkerCount(), 1u);
    CountingCallable callable;
    UniRepeatExecutor executor(0, 5, "zero");
    executor.add(&callable);
    ASSERT_TRUE(waitFor([&] { return callable.calls >= 2; }));
}

}  // namespace
