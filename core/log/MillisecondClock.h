#pragma once

#include <cstdint>

// The time base of the statistics windows and measurement files: the monotonic
// clock in milliseconds, cut to 32 bits. Differences are taken in unsigned
// 32-bit arithmetic, so the count may wrap (every 49.7 days) without harm.
//
// Classes that measure time take an optional clock; null means the process's
// monotonic clock. Tests pass a clock that they move by hand.
class MillisecondClock {
public:
    virtual ~MillisecondClock() = default;

    virtual uint32_t nowMs() const = 0;

    // The process's monotonic clock: shared, never destroyed, safe from any thread.
    static MillisecondClock* monotonic();
    // Its reading, without the virtual call.
    static uint32_t monotonicNowMs();

    // The given clock, or the monotonic one when null.
    static MillisecondClock* orMonotonic(MillisecondClock* clock) {
        return clock ? clock : monotonic();
    }
};
