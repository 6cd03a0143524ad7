#pragma once

#include <cstdint>

// The platform's clocks. All readers are static and thread-safe:
// - getMicroseconds: monotonic time for measuring intervals (timers, executors,
//   statistics); it never goes backwards and does not follow wall-clock steps.
// - getMilliseconds: the wall clock, milliseconds since 1970-01-01 UTC.
// - getNtpTime: the wall clock as a 64-bit NTP timestamp (RTCP sender reports).
//
// Classes that measure time hold a UniClock member or use getInstance(); the
// object itself carries no state.
class UniClock {
public:
    UniClock();
    ~UniClock();

    // The process-wide clock object, created on first use.
    static UniClock* getInstance();

    // Monotonic microseconds since an arbitrary fixed point (boot on Linux).
    static int64_t getMicroseconds();

    // Wall clock in milliseconds since 1970.
    static int64_t getMilliseconds();

    // Wall clock as NTP time: seconds since 1900 in the high 32 bits, the
    // fraction of the second in units of 2^-32 s in the low 32 bits.
    static uint64_t getNtpTime();

    // The NTP timestamp of a wall-clock time given in microseconds since 1970
    // (what getNtpTime applies to the current time).
    static uint64_t toNtpTime(int64_t unixMicroseconds);

    // Seconds from 1900-01-01 (NTP era 0) to 1970-01-01.
    static constexpr uint64_t NTP_UNIX_EPOCH_SECONDS = 2208988800ULL;
};
