#pragma once

#include <atomic>

#include "base/container/TUniVector.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "base/thread/UniThreadPooled.h"

class Runnable;
class UniLogger;

// Hands out threads to run short tasks on a bounded, reused set: an idle
// thread is reused, the most recently returned first; a new one is created
// while fewer than maxThreads exist; otherwise acquire() fails. A thread comes
// back when its run has ended and its caller has released it (see
// UniThreadPooled).
class UniThreadPool {
public:
    // A null name gives "ThreadPool 0x" + the pool's address in hexadecimal;
    // a priority outside -1..6 is logged and replaced by -1 (level 3). A null
    // logger gives the category "libquenbitbase.UniThreadPool". maxThreads 0
    // or less never hands out a thread.
    UniThreadPool(int maxThreads, const char* name, int priority = -1, UniLogger* logger = nullptr);
    // Stops every thread's task, waits for them, releases the pool's references.
    virtual ~UniThreadPool();

    UniThreadPool(const UniThreadPool&) = delete;
    UniThreadPool& operator=(const UniThreadPool&) = delete;

    // A thread bound to task, or null when all maxThreads are busy or a
    // thread cannot be created. With startNow the task starts at once and the
    // caller holds no reference; without it the caller calls start() and
    // then release(). threadName is not used.
    UniThreadPooled* acquire(Runnable* task, bool startNow, const char* threadName = nullptr);

    // ThreadPool[busy/total]_"name"
    UniStr describe() const;
    int getThreadCount() const;
    void getCounts(int& idleCount, int& busyCount) const;
    void setPlatformOption(int option);
    const UniStr& getName() const { return name_; }
    // The level the pool's threads run at (3 for -1).
    int getThreadLevel() const { return priority_ < 0 ? 3 : priority_; }

    // Takes a thread back into the idle list (from UniThreadPooled::release).
    void giveBack(UniThreadPooled* thread);
    // A hand-back under way (UniThreadPooled::release, between reading its
    // pool and its last call into it): the destructor waits until none is
    // left before it releases its threads and goes.
    void beginHandBack() { handBacks_.fetch_add(1, std::memory_order_acq_rel); }
    void endHandBack() { handBacks_.fetch_sub(1, std::memory_order_acq_rel); }

private:
    // Without mutex_: a new thread with its inner thread started, or null.
    UniThreadPooled* createThread();

    int maxThreads_;
    int priority_;
    UniStr name_;
    UniLogger* logger_;
    TUniVector<UniThreadPooled*> idle_;  // most recently returned last
    TUniVector<UniThreadPooled*> all_;   // creation order; one reference each
    int platformOption_ = -1;
    int creating_ = 0;  // threads being created outside the mutex
    std::atomic<int> handBacks_{0};
    mutable UniMutex mutex_;
};
