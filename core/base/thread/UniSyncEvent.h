#pragma once

#include <pthread.h>

// Auto-reset event on which the core's threads wait: signal() releases exactly
// one wait (now or, when nobody waits, the next one). It stands on the system
// mutex and condition variable alone so that the locks and threads can use it.
//
// Timed waits measure against the monotonic clock, so stepping the wall clock
// neither stretches nor cuts them.
class UniSyncEvent {
public:
    UniSyncEvent();
    ~UniSyncEvent();

    UniSyncEvent(const UniSyncEvent&) = delete;
    UniSyncEvent& operator=(const UniSyncEvent&) = delete;

    // Marks the event signalled and wakes one waiter.
    void signal();

    // Waits until signalled and consumes the signal; false only when the
    // event's mutex cannot be used.
    bool waitForever();

    // timeoutMs -1 waits for ever; 0 tests the event without blocking
    // (consumes a pending signal and returns true, else false); any other
    // value is timedWait(). sliceMs is the polling slice used while another
    // thread holds the event's mutex (callers pass 50).
    bool wait(int timeoutMs, int sliceMs = 50);

    // Waits at most timeoutMs for the signal and consumes it. True when the
    // event was signalled by the deadline.
    bool timedWait(int timeoutMs, int sliceMs = 50);

private:
    // Takes the mutex without ever blocking past the deadline: a busy mutex is
    // retried after sleeping a slice (or the shorter time left).
    bool lockBefore(const struct timespec& deadline, int sliceMs);

    pthread_cond_t condition_;
    pthread_mutex_t mutex_;
    bool signalled_ = false;
    bool usable_ = false;
};
