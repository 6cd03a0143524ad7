#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BlockedThread.h"
#include "base/thread/UniLockableImpl.h"
#include "base/thread/UniLockableImplRW.h"
#include "base/thread/UniMutex.h"
#include "base/thread/UniRWLock.h"
#include "base/thread/UniSyncEvent.h"

namespace {

// Records the order in which threads pass points of interest.
class Journal {
public:
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> guard(mutex_);
        entries_.push_back(entry);
    }
    std::vector<std::string> entries() {
        std::lock_guard<std::mutex> guard(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

TEST(UniMutex, IsRecursive) {
    UniMutex mutex;
    EXPECT_EQ(mutex.lock(), 0);
    EXPECT_EQ(mutex.lock(), 0);
    EXPECT_TRUE(mutex.tryLock());
    EXPECT_EQ(mutex.unlock(), 0);
    EXPECT_EQ(mutex.unlock(), 0);
    EXPECT_EQ(mutex.unlock(), 0);
    EXPECT_NE(mutex.unlock(), 0);  // one unlock too many is refused
}

TEST(UniMutex, DestroyedWhileStillLockedOnce) {
    auto* mutex = new UniMutex();
    mutex->lock();
    delete mutex;  // gives the lock back and destroys; sanitizers watch the rest
}

TEST(UniMutexThreads, ExcludesOtherThreadsUntilFullyUnlocked) {
    UniMutex mutex;
    mutex.lock();
    mutex.lock();
    std::atomic<bool> gotIt{true};
    std::thread([&] { gotIt = mutex.tryLock(); }).join();
    EXPECT_FALSE(gotIt);

    mutex.unlock();
    std::thread([&] { gotIt = mutex.tryLock(); }).join();
    EXPECT_FALSE(gotIt);  // still held once

    mutex.unlock();
    std::thread([&] {
        gotIt = mutex.tryLock();
        if (gotIt) mutex.unlock();
    }).join();
    EXPECT_TRUE(gotIt);
}

TEST(UniMutexThreads, GuardsACounter) {
    UniMutex mutex;
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                std::lock_guard<UniMutex> guard(mutex);
                ++counter;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, 40000);
}

class LockedThing : public UniLockableImpl {};

TEST(UniLockableImpl, LockUnlockResults) {
    LockedThing thing;
    UniLockable& lockable = thing;
    EXPECT_TRUE(lockable.lock());
    EXPECT_TRUE(lockable.lock());
    std::atomic<bool> otherUnlocked{true};
    // A thread that does not hold the mutex cannot unlock it.
    std::thread([&] { otherUnlocked = lockable.unlock(); }).join();
    EXPECT_FALSE(otherUnlocked);
    EXPECT_TRUE(lockable.unlock());
    EXPECT_TRUE(lockable.unlock());
    EXPECT_FALSE(lockable.unlock());
}

class SharedThing : public UniLockableImplRW {};

TEST(UniLockableImplRW, ForwardsAndReportsTrue) {
    SharedThing thing;
    UniLockableRW& lockable = thing;
    EXPECT_TRUE(lockable.lockRead());
    EXPECT_TRUE(lockable.unlockRead());
    EXPECT_TRUE(lockable.lockWrite());
    EXPECT_TRUE(lockable.lockRead());  // the writer may read
    EXPECT_TRUE(lockable.unlockRead());
    EXPECT_TRUE(lockable.lockWrite());  // and nest writes
    EXPECT_TRUE(lockable.unlockWrite());
    EXPECT_TRUE(lockable.unlockWrite());
}

// A reader thread that takes the lock, reports it, and holds it until released.
class HoldingReader {
public:
    HoldingReader(UniRWLock& lock, Journal& journal, const std::string& name)
        : thread_([this, &lock, &journal, name] {
              tid_ = currentTid();
              lock.lockRead();
              journal.add(name + " in");
              inside_.signal();
              release_.waitForever();
              journal.add(name + " out");
              lock.unlockRead();
          }) {}

    ~HoldingReader() {
        if (thread_.joinable()) thread_.join();
    }

    bool waitInside() { return inside_.wait(5000, 50); }
    void release() { release_.signal(); }
    void join() { thread_.join(); }
    const std::atomic<pid_t>& tid() const { return tid_; }

private:
    UniSyncEvent inside_;
    UniSyncEvent release_;
    std::atomic<pid_t> tid_{0};
    std::thread thread_;
};

TEST(UniRWLockThreads, ReadersHoldTogether) {
    UniRWLock lock;
    Journal journal;
    HoldingReader first(lock, journal, "R1");
    ASSERT_TRUE(first.waitInside());
    HoldingReader second(lock, journal, "R2");
    // The second reader gets in while the first is still inside.
    ASSERT_TRUE(second.waitInside());
    first.release();
    second.release();
    first.join();
    second.join();
    const auto entries = journal.entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0], "R1 in");
    EXPECT_EQ(entries[1], "R2 in");
}

TEST(UniRWLockThreads, WriterWaitsForReadersAndGoesBeforeLaterReaders) {
    UniRWLock lock;
    Journal journal;
    HoldingReader first(lock, journal, "R1");
    ASSERT_TRUE(first.waitInside());
    HoldingReader second(lock, journal, "R2");
    ASSERT_TRUE(second.waitInside());

    std::atomic<pid_t> writerTid{0};
    std::thread writer([&] {
        writerTid = currentTid();
        lock.lockWrite();
        journal.add("W in");
        lock.unlockWrite();
    });
    EXPECT_TRUE(waitUntilSleeping(writerTid));  // waiting for the readers

    std::atomic<pid_t> lateTid{0};
    std::thread lateReader([&] {
        lateTid = currentTid();
        lock.lockRead();
        journal.add("R3 in");
        lock.unlockRead();
    });
    EXPECT_TRUE(waitUntilSleeping(lateTid));  // queued behind the writer

    first.release();
    first.join();
    second.release();
    second.join();
    writer.join();
    lateReader.join();

    const std::vector<std::string> expected = {"R1 in",  "R2 in", "R1 out",
                                               "R2 out", "W in",  "R3 in"};
    EXPECT_EQ(journal.entries(), expected);
}

TEST(UniRWLockThreads, WritersExcludeEachOther) {
    UniRWLock lock;
    int value = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if ((i + t) % 3 == 0) {
                    lock.lockWrite();
                    ++value;
                    lock.unlockWrite();
                } else {
                    lock.lockRead();
                    volatile int seen = value;
                    (void)seen;
                    lock.unlockRead();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    int writes = 0;
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 2000; ++i) writes += ((i + t) % 3 == 0);
    }
    EXPECT_EQ(value, writes);
}

TEST(UniRWLockThreads, DestroyWaitsForReaderInside) {
    auto* lock = new UniRWLock();
    Journal journal;
    HoldingReader reader(*lock, journal, "R");
    ASSERT_TRUE(reader.waitInside());

    std::atomic<pid_t> destroyerTid{0};
    std::thread destroyer([&] {
        destroyerTid = currentTid();
        delete lock;
        journal.add("destroyed");
    });
    EXPECT_TRUE(waitUntilSleeping(destroyerTid));
    reader.release();
    reader.join();
    destroyer.join();

    const std::vector<std::string> expected = {"R in", "R out", "destroyed"};
    EXPECT_EQ(journal.entries(), expected);
}

}  // namespace
