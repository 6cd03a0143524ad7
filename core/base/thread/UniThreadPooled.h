#pragma once

#include <atomic>

#include "base/object/Runnable.h"
#include "base/thread/UniMutex.h"
#include "base/thread/UniRWLock.h"
#include "base/thread/UniSyncEvent.h"
#include "base/thread/UniThread.h"
#include "base/thread/UniThreadAbstract.h"

class UniThreadPool;

// A thread borrowed from a UniThreadPool: its own system thread ("inner")
// waits for work, runs the task of the current acquisition once per start()
// and goes back to its pool when the run has ended and the caller has
// released it.
//
// References: 1 while only the pool holds the thread; an acquisition without
// startNow adds one for the caller, and the loop holds one for each run.
// release() gives the thread back to its pool when the count drops to 1.
// Callers release a pooled thread through this class (release() of the base
// does not give it back).
class UniThreadPooled : public UniThreadAbstract, public Runnable {
public:
    // level 0..6; the inner thread (512 KB stack) is created, not started.
    UniThreadPooled(UniThreadPool* pool, int level);

    // Binds the task of the next run (null clears it); waits while a run is
    // in progress.
    void setTask(Runnable* task);
    // Drops one reference: destroys the thread at 0, gives it back to its
    // pool at 1. The count left.
    int release();
    // Starts the inner thread that waits for work (done by the pool).
    bool startInner();
    // The pool is being destroyed: the thread stays out of it from now on.
    void detachFromPool();
    UniThreadPool* getPool() const { return pool_.load(std::memory_order_acquire); }
    void setAutoStart(bool autoStart) { autoStart_.store(autoStart, std::memory_order_relaxed); }

    // Forwarded to the inner thread.
    bool setName(const char* name) override;
    const char* getName() const override;
    int setPlatformOption(long option) override;
    void sleep(int ms) override;
    bool setPriority(int level, int policy) override;
    UniThreadId getThreadId() const override;

    // Runs the bound task once on the inner thread. True at once while a run
    // is in progress; otherwise returns once the run has begun (or, for an
    // acquisition with startNow, once the loop has been woken).
    bool start() override;
    // Asks the running task to stop; with wait, returns once its run() has
    // returned. False when nothing runs or no task is bound.
    bool stop(bool wait) override;
    // True while the task's run() executes.
    bool isRunning() const override { return busy_.load(std::memory_order_acquire); }

    // The loop of the inner thread.
    void run() override;
    void setStopRequested(bool requested) override;

protected:
    // Stops the task and the inner thread; only through release().
    ~UniThreadPooled() override;

private:
    Runnable* task_ = nullptr;  // borrowed; guarded by taskLock_
    UniThread* inner_;          // one reference
    std::atomic<UniThreadPool*> pool_;
    UniMutex poolMutex_;  // orders a hand-back's start with the pool's detach
    UniSyncEvent wake_;
    UniMutex runMutex_;  // held while the task runs
    UniRWLock taskLock_;
    std::atomic<int> pendingStart_{0};
    std::atomic<bool> autoStart_{false};
    std::atomic<bool> busy_{false};
    std::atomic<bool> loopEnded_{true};  // no loop to wake: start() must not wait
};
