#include "log/stats/TimeMovingWindowInt.h"

#include <cmath>
#include <cstdio>
#include <mutex>

TimeMovingWindowInt::TimeMovingWindowInt(int windowMs, int capacity, MillisecondClock* clock)
    : TimeMovingWindowBase(windowMs, capacity, clock) {}

TimeMovingWindowInt::~TimeMovingWindowInt() = default;

int TimeMovingWindowInt::getSum() {
    std::lock_guard<UniMutex> guard(mutex_);
    const int count = refreshLocked();
    if (count == 0) return 0;
    // A 32-bit sum that wraps on overflow.
    const int32_t* values = samples_.values();
    uint32_t sum = 0;
    for (int i = 0; i < count; ++i) sum += static_cast<uint32_t>(values[i]);
    lastSum_ = static_cast<int32_t>(sum);
    return lastSum_;
}

int TimeMovingWindowInt::getMax() {
    std::lock_guard<UniMutex> guard(mutex_);
    const int count = refreshLocked();
    if (count == 0) return 0;
    lastMax_ = samples_.largest(count);
    return lastMax_;
}

int TimeMovingWindowInt::getMin() {
    std::lock_guard<UniMutex> guard(mutex_);
    const int count = refreshLocked();
    if (count == 0) return 0;
    lastMin_ = samples_.smallest(count);
    return lastMin_;
}

// Expects the scratch arrays filled with count samples. Each product of a
// sample and its interval is a 32-bit unsigned number summed in 64 bits; the
// division is signed 64-bit and truncates.
int TimeMovingWindowInt::averageLocked(int count) {
    const int32_t* values = samples_.values();
    const uint32_t* times = samples_.times();
    if (count <= 0) return 0;
    if (count == 1) return values[0];
    uint64_t sum = 0;
    for (int i = 1; i < count; ++i) {
        const uint32_t step = times[i] - times[i - 1];
        sum += static_cast<uint32_t>(static_cast<uint32_t>(values[i - 1]) * step);
    }
    const uint32_t span = times[count - 1] - times[0];
    const int64_t divisor = span == 0 ? 1 : static_cast<int64_t>(span);
    lastAverage_ = static_cast<int32_t>(static_cast<int64_t>(sum) / divisor);
    return lastAverage_;
}

int TimeMovingWindowInt::getAverage() {
    std::lock_guard<UniMutex> guard(mutex_);
    const int count = refreshLocked();
    samples_.copyTimes();
    return averageLocked(count);
}

int TimeMovingWindowInt::getStdDev() {
    std::lock_guard<UniMutex> guard(mutex_);
    const int count = refreshLocked();
    if (count < 2) return 0;
    samples_.copyTimes();
    const uint32_t mean = static_cast<uint32_t>(averageLocked(count));
    const int32_t* values = samples_.values();
    uint64_t squares = 0;
    // The newest sample has no weight in the average and takes no part here.
    for (int i = 0; i < count - 1; ++i) {
        const uint32_t d = static_cast<uint32_t>(values[i]) - mean;
        squares += static_cast<uint32_t>(d * d);
    }
    const float variance = static_cast<float>(squares / static_cast<uint64_t>(count - 1));
    return static_cast<int>(std::sqrt(variance));
}

int TimeMovingWindowInt::getLastSum() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return lastSum_;
}

int TimeMovingWindowInt::getLastAverage() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return lastAverage_;
}

int TimeMovingWindowInt::getLastMax() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return lastMax_;
}

int TimeMovingWindowInt::getLastMin() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return lastMin_;
}

void TimeMovingWindowInt::print() {
    std::lock_guard<UniMutex> guard(mutex_);
    const int count = getCount();
    std::printf(
        "windowSize=%d, currentSize=%d, oldest=%5d, newest=%5d, avg=%5d, min=%5d, max=%5d\n",
        samples_.windowMs(), count, getOldest(), getNewest(), getAverage(), getMin(), getMax());
}
