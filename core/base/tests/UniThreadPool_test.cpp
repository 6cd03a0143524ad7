#include "base/thread/UniThreadPool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/logging/UniLogger.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitFor.h"

namespace {

using test_wait::sleepMs;
using test_wait::waitFor;

// Runs until its gate opens or it is asked to stop.
class GatedTask : public Runnable {
public:
    void run() override {
        ++runs;
        inside = true;
        while (!open && !isStopRequested()) sleepMs(1);
        inside = false;
        ++finished;
    }
    std::atomic<bool> open{false};
    std::atomic<bool> inside{false};
    std::atomic<int> runs{0};
    std::atomic<int> finished{0};
};

int idleCount(const UniThreadPool& pool) {
    int idle;
    int busy;
    pool.getCounts(idle, busy);
    return idle;
}

TEST(UniThreadPool, DescribesBusyAndTotalCounts) {
    GatedTask task;
    UniThreadPool pool(3, "RtpEndpointTX", 4);
    EXPECT_EQ(pool.getThreadLevel(), 4);
    UniThreadPooled* a = pool.acquire(&task, false);
    UniThreadPooled* b = pool.acquire(&task, false);
    UniThreadPooled* c = pool.acquire(&task, false);
    ASSERT_TRUE(a && b && c);
    EXPECT_STREQ(pool.describe().c_str(), "ThreadPool[3/3]_\"RtpEndpointTX\"");
    c->release();  // never started: back to the pool at once
    EXPECT_STREQ(pool.describe().c_str(), "ThreadPool[2/3]_\"RtpEndpointTX\"");
    EXPECT_EQ(pool.getThreadCount(), 3);
    a->release();
    b->release();
    EXPECT_EQ(idleCount(pool), 3);
    EXPECT_EQ(task.runs, 0);
}

TEST(UniThreadPool, ConstructionDefaultsAndInvalidPriority) {
    CapturingLogger log{"test.UniThreadPool"};
    UniThreadPool unnamed(1, nullptr, 9, log.logger());
    EXPECT_EQ(unnamed.getThreadLevel(), 3);
    EXPECT_THAT(log.lines(), testing::Contains("Ignoring invalid thread priority 9."));
    EXPECT_THAT(unnamed.getName().c_str(), testing::StartsWith("ThreadPool 0x"));

    GatedTask task;
    UniThreadPool empty(0, "none", -1, log.logger());
    EXPECT_EQ(empty.acquire(&task, true), nullptr);
    EXPECT_EQ(empty.getThreadCount(), 0);
}

TEST(UniThreadPoolThreads, IdleThreadsAreReusedLastInFirstOut) {
    GatedTask task;
    UniThreadPool pool(3, "lifo");
    UniThreadPooled* first = pool.acquire(&task, false);
    UniThreadPooled* second = pool.acquire(&task, false);
    ASSERT_TRUE(first && second);
    first->release();
    second->release();  // returned last
    UniThreadPooled* next = pool.acquire(&task, false);
    EXPECT_EQ(next, second);
    next->release();

    // One thread, two tasks one after the other: the same thread both times.
    GatedTask one, two;
    UniThreadPool single(1, "single");
    one.open = two.open = true;
    UniThreadPooled* t1 = single.acquire(&one, true);
    ASSERT_NE(t1, nullptr);
    ASSERT_TRUE(waitFor([&] { return one.finished == 1 && idleCount(single) == 1; }));
    UniThreadPooled* t2 = single.acquire(&two, true);
    EXPECT_EQ(t2, t1);
    ASSERT_TRUE(waitFor([&] { return two.finished == 1; }));
    EXPECT_EQ(single.getThreadCount(), 1);
}

TEST(UniThreadPoolThreads, FullPoolRefusesUntilATaskEnds) {
    CapturingLogger log{"test.UniThreadPool"};
    GatedTask a, b, c;  // outlive the pool
    UniThreadPool pool(2, "full", -1, log.logger());
    UniThreadPooled* ta = pool.acquire(&a, true);
    UniThreadPooled* tb = pool.acquire(&b, true);
    ASSERT_TRUE(ta && tb);
    ASSERT_TRUE(waitFor([&] { return a.inside && b.inside; }));
    EXPECT_EQ(pool.acquire(&c, true), nullptr);
    EXPECT_THAT(log.lines(),
                testing::Contains("ThreadPool[2/2]_\"full\": Failed to acquire thread. Maximum "
                                  "number of threads reached, and all threads busy."));
    b.open = true;
    ASSERT_TRUE(waitFor([&] { return idleCount(pool) == 1; }));
    c.open = true;
    EXPECT_EQ(pool.acquire(&c, true), tb);
    ASSERT_TRUE(waitFor([&] { return c.finished == 1; }));
    a.open = true;
}

// A pool destroyed just as its task ends: the ending thread hands itself back
// while the destructor detaches and releases it. Whichever comes first, the
// thread and the pool stay alive until the hand-back is over (run under
// ThreadSanitizer and AddressSanitizer, a use after free shows here).
TEST(UniThreadPoolThreads, PoolDestroyedWhileItsTaskEnds) {
    for (int round = 0; round < 200; ++round) {
        GatedTask task;  // outlives the pool
        auto pool = std::make_unique<UniThreadPool>(1, "ending");
        ASSERT_NE(pool->acquire(&task, true), nullptr);
        ASSERT_TRUE(waitFor([&] { return task.inside.load(); }));
        task.open = true;
        if (round % 2 == 1) {
            ASSERT_TRUE(waitFor([&] { return task.finished == 1; }));
        }
        pool.reset();
        EXPECT_EQ(task.finished, 1);
    }
}

TEST(UniThreadPoolThreads, ThreadReturnsWhenRunEndedAndCallerReleased) {
    GatedTask task;
    UniThreadPool pool(1, "giveBack");
    UniThreadPooled* thread = pool.acquire(&task, false);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->getRefCount(), 2);  // the pool's and the caller's
    ASSERT_TRUE(thread->start());
    EXPECT_TRUE(thread->isRunning());     // start() returns once the run has begun
    EXPECT_EQ(thread->getRefCount(), 3);  // and the run's own
    EXPECT_TRUE(thread->start());         // a running task is not started again
    task.open = true;
    ASSERT_TRUE(waitFor([&] { return thread->getRefCount() == 2; }));
    EXPECT_FALSE(thread->isRunning());
    EXPECT_EQ(idleCount(pool), 0);  // the caller still holds it
    thread->release();
    EXPECT_EQ(idleCount(pool), 1);
    EXPECT_EQ(task.runs, 1);
}

TEST(UniThreadPoolThreads, StopWithWaitReturnsAfterTheTaskEnded) {
    GatedTask task;
    UniThreadPool pool(1, "stop");
    UniThreadPooled* thread = pool.acquire(&task, false);
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(thread->stop(true));  // nothing runs yet
    thread->start();
    ASSERT_TRUE(waitFor([&] { return task.inside.load(); }));
    EXPECT_TRUE(thread->stop(true));
    EXPECT_EQ(task.finished, 1);
    thread->release();
    ASSERT_TRUE(waitFor([&] { return idleCount(pool) == 1; }));
}

TEST(UniThreadPoolThreads, DestroyingThePoolStopsRunningTasks) {
    GatedTask a, b;
    {
        UniThreadPool pool(2, "teardown");
        ASSERT_NE(pool.acquire(&a, true), nullptr);
        ASSERT_NE(pool.acquire(&b, true), nullptr);
        ASSERT_TRUE(waitFor([&] { return a.inside && b.inside; }));
    }
    EXPECT_EQ(a.finished, 1);
    EXPECT_EQ(b.finished, 1);
}

TEST(UniThreadPoolThreads, ThreadOutlivingItsPoolEndsCleanly) {
    GatedTask task;
    auto* pool = new UniThreadPool(1, "outlive");
    UniThreadPooled* thread = pool->acquire(&task, false);
    ASSERT_NE(thread, nullptr);
    delete pool;  // the caller's reference keeps the thread
    EXPECT_EQ(thread->getPool(), nullptr);
    // A run after the pool has gone, whose caller lets go while it runs: the
    // run's own reference is the last, and the thread ends on its own thread.
    thread->start();
    ASSERT_TRUE(waitFor([&] { return task.inside.load(); }));
    thread->release();
    task.open = true;
    ASSERT_TRUE(waitFor([&] { return task.finished == 1; }));
    // A second orphan releases the first one's system thread object.
    GatedTask other;
    other.open = true;
    auto* pool2 = new UniThreadPool(1, "outlive2");
    UniThreadPooled* thread2 = pool2->acquire(&other, false);
    delete pool2;
    thread2->start();
    thread2->release();
    ASSERT_TRUE(waitFor([&] { return other.finished == 1; }));
}

}  // namespace
