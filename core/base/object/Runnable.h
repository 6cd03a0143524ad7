#pragma once

#include <atomic>

// The task that a thread, a pooled thread or an executor runs. A body that
// loops checks isStopRequested() at each turn and returns once it is set.
class Runnable {
public:
    virtual ~Runnable() = default;

    virtual void run() = 0;

    // The thread object clears the flag before it starts the body and sets it
    // when asked to stop. A body that waits on an event overrides this to store
    // the flag and then signal that event, so that it wakes and sees the request.
    virtual void setStopRequested(bool requested) {
        stopRequested_.store(requested, std::memory_order_relaxed);
    }

    bool isStopRequested() const { return stopRequested_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> stopRequested_{false};
};
