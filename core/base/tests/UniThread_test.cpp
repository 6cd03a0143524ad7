#include "base/thread/UniThread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/thread/UniSyncEvent.h"
#include "testsupport/LogCapture.h"

namespace {

// Loops until asked to stop; records what it saw of its thread.
class LoopRunnable : public Runnable {
public:
    void run() override {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        int policy = -1;
        sched_param parameters{};
        pthread_getschedparam(pthread_self(), &policy, &parameters);
        systemName_ = name;
        policy_ = policy;
        priority_ = parameters.sched_priority;
        runs_.fetch_add(1);
        entered_.signal();
        while (!isStopRequested()) UniThread::sleepMs(1);
        returned_ = true;
    }

    void setStopRequested(bool requested) override {
        stopRequests_ += requested ? 1 : 0;
        Runnable::setStopRequested(requested);
    }

    bool waitEntered() { return entered_.wait(5000, 50); }

    std::string systemName_;
    int policy_ = -1;
    int priority_ = -1;
    std::atomic<int> runs_{0};
    std::atomic<int> stopRequests_{0};
    std::atomic<bool> returned_{false};

private:
    UniSyncEvent entered_;
};

TEST(UniThreadThreads, StopWithWaitReturnsAfterRun) {
    LoopRunnable task;
    UniThread thread(&task);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(task.waitEntered());
    EXPECT_TRUE(thread.isRunning());
    EXPECT_NE(thread.getThreadId(), UniThreadId{0});

    EXPECT_TRUE(thread.stop(true));
    EXPECT_TRUE(task.returned_);
    EXPECT_FALSE(thread.isRunning());
    EXPECT_NE(thread.getThreadId(), UniThreadId{0});  // kept after the end
}

TEST(UniThreadThreads, StartTwiceWaitsForTheFirstAndCreatesNoSecond) {
    LoopRunnable task;
    UniThread thread(&task);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.start());
    // The second start waited until the new thread ran, so it reports running.
    EXPECT_TRUE(thread.isRunning());
    ASSERT_TRUE(task.waitEntered());
    EXPECT_TRUE(thread.start());
    thread.stop(true);
    EXPECT_EQ(task.runs_, 1);
}

// Callers that start a long-running thread at the same moment all return:
// one creates it, the others see it starting or running. A caller that found
// the thread not yet started must not wait on the run lock, which the new
// thread holds for as long as it runs.
TEST(UniThreadThreads, ConcurrentFirstStartsAllReturn) {
    constexpr int kThreadsUnderTest = 20;
    constexpr int kCallers = 6;
    for (int round = 0; round < kThreadsUnderTest; ++round) {
        auto task = std::make_shared<LoopRunnable>();
        auto thread = std::make_shared<UniThread>(task.get());
        std::atomic<int> ready{0};
        std::atomic<int> returned{0};
        std::atomic<int> refused{0};
        std::vector<std::thread> callers;
        for (int c = 0; c < kCallers; ++c) {
            callers.emplace_back([&, thread] {
                ++ready;
                while (ready.load() < kCallers) {
                }
                if (!thread->start()) ++refused;
                ++returned;
            });
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (returned.load() < kCallers && std::chrono::steady_clock::now() < deadline) {
            UniThread::sleepMs(1);
        }
        if (returned.load() < kCallers) {
            // Leave the stuck callers, the thread and its task behind so that
            // the failure can be reported at all.
            for (std::thread& caller : callers) caller.detach();
            new std::shared_ptr<LoopRunnable>(task);
            new std::shared_ptr<UniThread>(thread);
            FAIL() << "round " << round << ": " << returned.load() << " of " << kCallers
                   << " starts returned";
        }
        for (std::thread& caller : callers) caller.join();
        EXPECT_EQ(refused.load(), 0);
        ASSERT_TRUE(task->waitEntered());
        thread->stop(true);
        EXPECT_EQ(task->runs_, 1);
    }
}

TEST(UniThreadThreads, RestartsAfterRunReturned) {
    LoopRunnable task;
    UniThread thread(&task);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(task.waitEntered());
    thread.stop(true);
    ASSERT_TRUE(thread.start());  // clears the stop request, runs afresh
    ASSERT_TRUE(task.waitEntered());
    thread.stop(true);
    EXPECT_EQ(task.runs_, 2);
}

TEST(UniThreadThreads, StopOnANeverStartedThreadTouchesNothing) {
    LoopRunnable task;
    UniThread thread(&task);
    EXPECT_TRUE(thread.stop(false));
    EXPECT_TRUE(thread.stop(true));
    EXPECT_EQ(task.stopRequests_, 0);
    EXPECT_EQ(thread.getThreadId(), UniThreadId{0});
}

TEST(UniThreadThreads, DestructorStopsAndWaits) {
    LoopRunnable task;
    auto* thread = new UniThread(&task);
    ASSERT_TRUE(thread->start());
    ASSERT_TRUE(task.waitEntered());
    delete thread;
    EXPECT_TRUE(task.returned_);
}

// Calls stop(true) on its own thread from inside run().
class SelfStoppingRunnable : public Runnable {
public:
    void run() override { result_ = thread_->stop(true); }
    UniThread* thread_ = nullptr;
    std::atomic<bool> result_{false};
};

TEST(UniThreadThreads, StopWithWaitFromItsOwnThreadLogsAndReturns) {
    auto log = std::make_unique<LogCapture>("libquenbitbase.UniThread", UniLogger::LEVEL_ERROR);

    SelfStoppingRunnable task;
    UniThread thread(&task);
    task.thread_ = &thread;
    ASSERT_TRUE(thread.start());
    thread.stop(true);  // returns once run() returned, which it does without blocking
    EXPECT_TRUE(task.result_);

    const std::vector<CapturingAppender::Line> lines = log->entries();
    log.reset();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, UniLogger::LEVEL_ERROR);
    EXPECT_EQ(lines[0].text, "Thread cannot wait for itself, check your function call");
}

struct NameCase {
    const char* name;  // null: never named
    const char* systemName;
};

TEST(UniThreadThreads, SystemNameOfTheRunningThread) {
    const NameCase cases[] = {
        {nullptr, "KV Unnamed thre"},
        {"", "KV Unnamed thre"},
        {"TimerManager", "TimerManager"},
        {"DNSClient UDP Reader", "DNSClient UDP R"},
    };
    for (const NameCase& c : cases) {
        LoopRunnable task;
        UniThread thread(&task);
        if (c.name) thread.setName(c.name);
        ASSERT_TRUE(thread.start());
        ASSERT_TRUE(task.waitEntered());
        thread.stop(true);
        EXPECT_EQ(task.systemName_, c.systemName) << (c.name ? c.name : "(null)");
        EXPECT_STREQ(thread.getName(), c.name ? c.name : "");  // the object keeps it whole
    }
}

TEST(UniThread, SystemNameIsCutWithinLimitsAndOnCharacterBoundaries) {
    EXPECT_EQ(UniThread::systemNameFor(nullptr), "KV Unnamed thre");
    EXPECT_EQ(UniThread::systemNameFor("exactly15bytes!"), "exactly15bytes!");
    EXPECT_EQ(UniThread::systemNameFor("sixteen bytes!!!"), "sixteen bytes!!");
    // 14 ASCII bytes and a two-byte character: the character does not fit whole.
    EXPECT_EQ(UniThread::systemNameFor("abcdefghijklmn\xc3\xa9xyz"), "abcdefghijklmn");
}

TEST(UniThreadThreads, SetNameAfterStartIsKeptForTheNextStart) {
    LoopRunnable task;
    UniThread thread(&task);
    EXPECT_TRUE(thread.setName("First"));
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(task.waitEntered());
    EXPECT_FALSE(thread.setName("Second"));
    EXPECT_STREQ(thread.getName(), "Second");
    thread.stop(true);
    EXPECT_EQ(task.systemName_, "First");

    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(task.waitEntered());
    thread.stop(true);
    EXPECT_EQ(task.systemName_, "Second");
}

TEST(UniThread, PriorityLevelsSpreadOverTheRange) {
    struct Case {
        int level;
        int priority;
    };
    // The round-robin range of Linux is 1..99.
    const Case cases[] = {{0, 1}, {1, 17}, {2, 33}, {4, 66}, {5, 82}, {6, 99}, {-2, 1}, {9, 99}};
    for (const Case& c : cases) {
        EXPECT_EQ(UniThread::priorityForLevel(c.level, 1, 99), c.priority) << c.level;
    }
    EXPECT_EQ(UniThread::priorityForLevel(3, 1, 99), 50);
}

TEST(UniThread, PriorityWeightsForRescheduling) {
    const int expected[] = {10, 25, 40, 50, 60, 75, 90};
    for (int level = 0; level <= 6; ++level) {
        EXPECT_EQ(UniThread::priorityForWeight(level, 0, 100), expected[level]) << level;
    }
    EXPECT_EQ(UniThread::priorityForWeight(-1, 0, 100), 50);
    EXPECT_EQ(UniThread::priorityForWeight(7, 1, 99), 50);
}

TEST(UniThreadThreads, SchedulingOfTheLevels) {
    const int minimum = sched_get_priority_min(SCHED_RR);
    const int maximum = sched_get_priority_max(SCHED_RR);
    for (int level : {0, 3, 6}) {
        LoopRunnable task;
        UniThread thread(&task, level, 512);
        ASSERT_TRUE(thread.start()) << level;
        ASSERT_TRUE(task.waitEntered());
        thread.stop(true);
        if (level == 3) {
            EXPECT_EQ(task.policy_, SCHED_OTHER);
        } else if (task.policy_ == SCHED_RR) {
            EXPECT_EQ(task.priority_, UniThread::priorityForLevel(level, minimum, maximum));
        } else {
            // An unprivileged process: the inherited scheduling.
            EXPECT_EQ(task.policy_, SCHED_OTHER) << level;
        }
    }
}

TEST(UniThreadThreads, SetPriorityNeedsARunningThread) {
    LoopRunnable task;
    UniThread thread(&task);
    EXPECT_FALSE(thread.setPriority(4, SCHED_OTHER));
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(task.waitEntered());
    EXPECT_TRUE(thread.setPriority(4, SCHED_OTHER));  // always permitted
    EXPECT_EQ(thread.getPriority(), 4);
    thread.stop(true);
}

TEST(UniThread, SleepsAndYields) {
    LoopRunnable task;
    UniThread thread(&task);
    thread.sleep(0);
    thread.sleep(-5);
    UniThread::sleepMs(0);
    UniThread::sleepMs(-1);

    const auto start = std::chrono::steady_clock::now();
    thread.sleep(15);
    UniThread::sleepMs(5);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 20);
}

TEST(UniThread, ThreadIdentity) {
    const UniThreadId self = UniThread::getCurrentThreadId();
    EXPECT_TRUE(UniThread::isSameThread(self, pthread_self()));
    EXPECT_EQ(UniThread::setNativeName(self, "x"), 0);
    LoopRunnable task;
    UniThread thread(&task);
    EXPECT_EQ(thread.setPlatformOption(42), 0);
    EXPECT_EQ(thread.getRefCount(), 1);
}

}  // namespace
