#include "base/time/UniClock.h"

#include <sys/time.h>
#include <time.h>

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;

// Microseconds of the wall clock since 1970.
int64_t wallClockMicroseconds() {
    struct timeval now {};
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>(now.tv_sec) * kMicrosPerSecond + now.tv_usec;
}

}  // namespace

// The monotonic clock reports nanoseconds directly, so there is no tick-to-time
// factor to compute: the constructor only exists so that classes can hold a
// clock member, as they would to guarantee a calibrated clock elsewhere.
UniClock::UniClock() = default;
UniClock::~UniClock() = default;

UniClock* UniClock::getInstance() {
    // Initialisation of a function-local static is thread-safe and happens on
    // first use; the object is never destroyed before other statics that may
    // still read the time, since it holds nothing to destroy.
    static UniClock instance;
    return &instance;
}

int64_t UniClock::getMicroseconds() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kMicrosPerSecond + now.tv_nsec / 1000;
}

int64_t UniClock::getMilliseconds() {
    return wallClockMicroseconds() / 1000;
}

uint64_t UniClock::getNtpTime() {
    return toNtpTime(wallClockMicroseconds());
}

uint64_t UniClock::toNtpTime(int64_t unixMicroseconds) {
    const uint64_t t = static_cast<uint64_t>(unixMicroseconds) +
                       NTP_UNIX_EPOCH_SECONDS * static_cast<uint64_t>(kMicrosPerSecond);
    const uint64_t seconds = t / kMicrosPerSecond;
    const uint64_t micros = t % kMicrosPerSecond;
    // micros < 10^6, so micros << 32 stays far below 2^64.
    const uint64_t fraction = (micros << 32) / kMicrosPerSecond;
    // The seconds field wraps with the NTP era (2036), as NTP itself does.
    return (seconds << 32) | (fraction & 0xFFFFFFFFULL);
}
