#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <type_traits>

#include "base/thread/UniMutex.h"
#include "base/time/MillisecondClock.h"
#include "log/stats/detail/TimedSampleRing.h"

// What the double and the integer time windows share: the samples with their
// times, the window's (recursive) mutex, the clock, and every operation whose
// result does not depend on the sample's arithmetic (adding, expiring, count,
// oldest and newest, copies, the value listing). The statistics that differ
// between the two (sums, averages, deviations) are the windows' own.
template <typename Value, typename Ring>
class TimeMovingWindowBase {
public:
    TimeMovingWindowBase(const TimeMovingWindowBase&) = delete;
    TimeMovingWindowBase& operator=(const TimeMovingWindowBase&) = delete;

    // Appends the value with the current time; dropped when the window is full.
    void add(Value value) {
        const uint32_t now = clock_->nowMs();
        std::lock_guard<UniMutex> guard(mutex_);
        samples_.add(value, now);
    }

    void clear() {
        std::lock_guard<UniMutex> guard(mutex_);
        samples_.clear();
    }

    // Each query first drops the expired samples; an empty window gives 0.
    int getCount() {
        std::lock_guard<UniMutex> guard(mutex_);
        return refreshLocked();
    }

    Value getNewest() {
        std::lock_guard<UniMutex> guard(mutex_);
        const int count = refreshLocked();
        return count > 0 ? samples_.values()[count - 1] : Value{};
    }

    Value getOldest() {
        std::lock_guard<UniMutex> guard(mutex_);
        const int count = refreshLocked();
        return count > 0 ? samples_.values()[0] : Value{};
    }

    // Now minus the time of the oldest sample in ms; 0 for an empty window.
    int getOldestAge() {
        const uint32_t now = clock_->nowMs();
        std::lock_guard<UniMutex> guard(mutex_);
        samples_.expire(now);
        uint32_t oldest = 0;
        if (!samples_.oldestTime(&oldest)) return 0;
        return static_cast<int>(now - oldest);
    }

    // Copy the contents into the scratch arrays without expiring; the count.
    int copyValues() {
        std::lock_guard<UniMutex> guard(mutex_);
        return samples_.copyValues();
    }

    int copyTimes() {
        std::lock_guard<UniMutex> guard(mutex_);
        return samples_.copyTimes();
    }

    // Every sample (oldest first) on standard output, one a line.
    void printValues() {
        std::lock_guard<UniMutex> guard(mutex_);
        const int count = samples_.copyValues();
        const Value* values = samples_.values();
        for (int i = 0; i < count; ++i) {
            if constexpr (std::is_floating_point_v<Value>) {
                std::printf("%f\n", static_cast<double>(values[i]));
            } else {
                std::printf("%d\n", static_cast<int>(values[i]));
            }
        }
    }

    int getWindowMs() const { return samples_.windowMs(); }
    int getCapacity() const { return samples_.capacity(); }

protected:
    // capacity 0 means windowMs samples; negative values count as 0. A null
    // clock means the process's monotonic clock.
    TimeMovingWindowBase(int windowMs, int capacity, MillisecondClock* clock)
        : samples_(windowMs, capacity), clock_(MillisecondClock::orMonotonic(clock)) {}
    ~TimeMovingWindowBase() = default;

    // Drops the expired samples and copies the rest; the count.
    int refreshLocked() {
        samples_.expire(clock_->nowMs());
        return samples_.copyValues();
    }

    TimedSampleRing<Value, Ring> samples_;
    mutable UniMutex mutex_;
    MillisecondClock* clock_;
};
