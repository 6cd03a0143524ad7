#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/object/Runnable.h"
#include "base/time/MillisecondClock.h"
#include "callcontrol/method/MethodContext.h"

class UniLogger;
class UniThread;

// The first-in, first-out queue of method contexts of one owner (an endpoint,
// a call, the registrar), with the owner's wake-up signal.
//
// Any thread may post; the owner's threads wait for the signal and drain the
// queue. The signal is an auto-reset flag: post() sets it and wakes one
// waiting thread, a thread that returns from wait() clears it, so several
// posts before a thread wakes lead to one wake-up and one drain of all of
// them. The queue's lock guards only the container: executing runs without
// it, so posting never waits for a running command.
//
// Times are the owner's clock (MillisecondClock seam; null = monotonic), in
// 32-bit milliseconds compared by unsigned difference.
class MethodQueue {
public:
    explicit MethodQueue(MillisecondClock* clock = nullptr);
    // Contexts still queued are deleted unexecuted (with what they hold).
    ~MethodQueue();

    MethodQueue(const MethodQueue&) = delete;
    MethodQueue& operator=(const MethodQueue&) = delete;

    // Stamps enqueueTimeMs, appends the context and signals. A null context is
    // ignored (false). A context the queue cannot store is deleted (false).
    bool post(MethodContext* context);
    // Takes the first context, or null when the queue is empty. The caller
    // executes and frees it.
    MethodContext* take();
    int size() const;
    bool isEmpty() const { return size() == 0; }

    // Sets the flag and wakes one waiting thread.
    void signal();
    // Wakes every waiting thread (shutdown); the flag is set as by signal().
    void signalAll();
    // Waits until the flag is set or *stop becomes true (checked on every
    // wake-up), then clears the flag. True when woken by the flag.
    bool wait(const std::atomic<bool>* stop = nullptr);

    // Deletes every queued context unexecuted; the number deleted.
    int discardAll();

    uint32_t nowMs() const { return clock_->nowMs(); }
    MillisecondClock* getClock() const { return clock_; }

private:
    MillisecondClock* const clock_;
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<MethodContext*> contexts_;
    bool signalled_ = false;
    int waiters_ = 0;
};

// How a thread reports on the contexts it drains: owner threads of the
// endpoint and the registrar warn when a context waited or ran more than
// kWarnAfterMs; a call's thread does not.
struct MethodDrainReport {
    static constexpr uint32_t kWarnAfterMs = 100;

    UniLogger* logger = nullptr;  // null: no warnings
    std::string ownerName;
};

// Takes the contexts off the front one by one until the queue is empty and
// hands each to the executor (which frees it); warns per report. With stop,
// it also returns once *stop is set, leaving the rest queued: posters that
// keep the queue busy must not keep a stopping thread from ending. The number
// executed. Usable on any thread (owner threads, destructors, tests).
int drainMethodQueue(MethodQueue& queue, MethodContextExecutor& executor,
                     const MethodDrainReport* report, const std::atomic<bool>* stop = nullptr);

// The threads of one owner: 1 (a call, the registrar) to 20 (an endpoint)
// threads sharing the owner's queue, each running the drain loop:
//   log "%s: Starting thread." (when startLine), then until stopped: wait for
//   the signal; when the owner is shutting down signal again at once, so that
//   every thread wakes in turn; drain the queue.
// The stop request is tested only between drains.
class MethodQueueThreads {
public:
    struct Options {
        // Log "%s: Starting thread." at info level when a thread starts.
        bool startLine = true;
        // Starvation and slow-command warnings (endpoint, registrar).
        bool timingWarnings = true;
        int priority = 3;
        int stackSizeKB = 512;
    };

    // The queue and executor outlive the threads. logger: the owner's.
    MethodQueueThreads(MethodQueue& queue, MethodContextExecutor& executor, UniLogger* logger);
    // Stops and joins the threads that remain.
    ~MethodQueueThreads();

    MethodQueueThreads(const MethodQueueThreads&) = delete;
    MethodQueueThreads& operator=(const MethodQueueThreads&) = delete;

    // Starts count threads (at least 1) named threadNames[i] (the object
    // keeps the full name; the system gets at most 15 bytes). ownerName
    // begins the log lines. False, with nothing running, when a thread cannot
    // be started or threads run already.
    bool start(const std::vector<std::string>& threadNames, const std::string& ownerName,
               const Options& options);
    bool start(const std::vector<std::string>& threadNames, const std::string& ownerName) {
        return start(threadNames, ownerName, Options());
    }

    // Marks the owner as shutting down: woken threads signal again before
    // they drain (the wake-up chain).
    void setShuttingDown(bool shuttingDown) {
        shuttingDown_.store(shuttingDown, std::memory_order_release);
    }
    bool isShuttingDown() const { return shuttingDown_.load(std::memory_order_acquire); }

    // Asks every thread to stop and wakes them all; with wait, returns once
    // every thread has left its loop and frees the thread objects. Must not
    // be called with wait from one of these threads.
    void stop(bool wait);

    int getThreadCount() const;
    // The names given at start (full length).
    std::vector<std::string> getThreadNames() const;
    // True when the calling thread is one of these threads.
    bool isCurrentThreadOne() const;

private:
    class Worker;

    MethodQueue& queue_;
    MethodContextExecutor& executor_;
    UniLogger* logger_;
    std::atomic<bool> shuttingDown_{false};
    // Guards the two vectors; never held while a thread starts or stops.
    mutable std::mutex threadsMutex_;
    bool starting_ = false;  // under threadsMutex_
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<UniThread*> threads_;
};
