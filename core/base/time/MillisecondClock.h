#pragma once

#include <cstdint>

// The core's one seam to the monotonic clock in milliseconds.
//
// nowMs() is the 32-bit tick that statistics windows, timers, sessions and
// protocol timers compare: differences are taken in unsigned 32-bit
// arithmetic, so the count may wrap (every 49.7 days) without harm.
//
// Classes that measure time take an optional clock; null means the process's
// monotonic clock. Tests pass a clock that they move by hand, so timers and
// give-ups run without sleeping.
class MillisecondClock {
public:
    virtual ~MillisecondClock() = default;

    virtual uint32_t nowMs() const = 0;

    // The process's monotonic clock: shared, never destroyed, safe from any thread.
    static MillisecondClock* monotonic();
    // Its reading, without the virtual call.
    static uint32_t monotonicNowMs();
    // The same clock without the 32-bit cut, for deadlines that must not wrap
    // (connect and read time-outs, waits).
    static int64_t monotonicNowMs64();

    // The given clock, or the monotonic one when null.
    static MillisecondClock* orMonotonic(MillisecondClock* clock) {
        return clock ? clock : monotonic();
    }
};
