#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/container/TUniVector.h"
#include "base/object/ReferencedObject.h"
#include "base/object/Runnable.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "base/thread/UniSyncEvent.h"
#include "base/thread/UniThread.h"

// A function that an executor calls again and again.
class Callable {
public:
    virtual void call() = 0;
    virtual ~Callable() = default;
};

// One registration of a Callable with an executor. The executor's list holds
// one reference, every queued copy another; the callable runs under the
// token's mutex, so it never runs twice at once and remove() waits for a call
// in progress.
class CallToken : public ReferencedObject {
public:
    explicit CallToken(Callable* callable) : callable_(callable) {}

    Callable* getCallable() const { return callable_.load(std::memory_order_acquire); }
    bool isRunning() const { return running_.load(std::memory_order_acquire); }

    // Calls the callable unless cancelled. On a worker thread.
    void invoke();
    // Clears the callable once a call in progress has returned (at once from
    // inside that call: the mutex is recursive).
    void cancel();

private:
    std::atomic<Callable*> callable_;  // borrowed; null once cancelled
    UniMutex mutex_;                   // held while the callable runs
    std::atomic<bool> running_{false};
};

class ExecutorWorker;

// Calls every registered Callable about every periodMs on one or more worker
// threads. The executor's own thread ("UniRepeatExecutor - " + name), started
// by the first add(), queues each registration that is not running to a
// worker once per cycle; a registration still queued from the last cycle is
// queued again, so a slow worker may call it twice in a row.
class UniRepeatExecutor : public Runnable {
public:
    // Creates workerCount workers ("ExecWorker-" + name + "-" + index), which
    // start at once; 0 workers count as 1.
    UniRepeatExecutor(unsigned workerCount, int periodMs, const char* name);
    // Stops the cycle, then the workers (queued calls are dropped), then
    // releases every registration.
    ~UniRepeatExecutor() override;

    UniRepeatExecutor(const UniRepeatExecutor&) = delete;
    UniRepeatExecutor& operator=(const UniRepeatExecutor&) = delete;

    // Registers the callable and starts the cycle when it is not running.
    // The token stays the executor's (the caller holds no reference); null
    // for a null callable.
    CallToken* add(Callable* callable);
    // Cancels the registration: returns once a call in progress has ended,
    // and the callable is not called again. May be called from inside the
    // callable itself.
    void remove(CallToken* token);
    void setPlatformOption(int option);

    int getTokenCount() const { return tokens_.size(); }
    unsigned getWorkerCount() const { return workerCount_; }
    // Duration of the last cycle in milliseconds.
    int getLastCycleMs() const { return lastCycleMs_.load(std::memory_order_relaxed); }
    // A worker's queue length at the start of the last cycle (0 for a bad index).
    int getRecordedQueueLength(unsigned worker) const;

    // The cycle on the executor's thread.
    void run() override;

private:
    // The worker to queue the next token to, as described with the cycle.
    unsigned chooseWorker() const;

    const unsigned workerCount_;
    UniThread* thread_;
    ExecutorWorker** workers_;
    TUniVector<CallToken*, true> tokens_;  // one reference each
    std::atomic<int> lastCycleMs_{0};
    std::unique_ptr<std::atomic<int>[]> recordedQueueLengths_;
    const int periodMs_;
    UniMutex startMutex_;  // one start of the cycle thread at a time
};
