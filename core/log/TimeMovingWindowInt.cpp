#include "log/TimeMovingWindowInt.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <new>

namespace {

constexpr int kValueBytes = sizeof(int32_t);
constexpr int kTimeBytes = sizeof(uint32_t);
// A byte ring stores at most its capacity minus two bytes.
constexpr int kRingSlack = 2;

int normalisedCapacity(int windowMs, int capacity) {
    if (capacity == 0) capacity = windowMs;
    return capacity > 0 ? capacity : 0;
}

}  // namespace

TimeMovingWindowInt::TimeMovingWindowInt(int windowMs, int capacity, MillisecondClock* clock)
    : values_(normalisedCapacity(windowMs, capacity) * kValueBytes + kRingSlack),
      times_(normalisedCapacity(windowMs, capacity) * kTimeBytes + kRingSlack),
      scratchValues_(new (std::nothrow) int32_t[normalisedCapacity(windowMs, capacity) + 1]),
      scratchTimes_(new (std::nothrow) uint32_t[normalisedCapacity(windowMs, capacity) + 1]),
      windowMs_(windowMs),
      capacity_(normalisedCapacity(windowMs, capacity)),
      clock_(MillisecondClock::orMonotonic(clock)) {
    // Without scratch space no query could read the samples: take none.
    if (!scratchValues_ || !scratchTimes_) {
        values_.setCapacity(kRingSlack);
        times_.setCapacity(kRingSlack);
        capacity_ = 0;
    }
}

TimeMovingWindowInt::~TimeMovingWindowInt() {
    delete[] scratchValues_;
    delete[] scratchTimes_;
}

void TimeMovingWindowInt::add(int value) {
    const uint32_t now = clock_->nowMs();
    const int32_t sample = value;
    std::lock_guard<UniMutex> guard(mutex_);
    // Both rings fill together; a sample goes in whole or not at all.
    if (values_.getFreeSpace() < kValueBytes || times_.getFreeSpace() < kTimeBytes) return;
    values_.write(&sample, kValueBytes);
    times_.write(&now, kTimeBytes);
}

void TimeMovingWindowInt::clear() {
    std::lock_guard<UniMutex> guard(mutex_);
    values_.clear();
    times_.clear();
}

// A sample expires once it is more than the window length old (an unsigned
// 32-bit age, so the wrap of the millisecond count is harmless).
void TimeMovingWindowInt::expire(uint32_t now) {
    uint32_t oldest = 0;
    while (times_.peek(&oldest, kTimeBytes, 0) == kTimeBytes) {
        if (now - oldest <= static_cast<uint32_t>(windowMs_)) break;
        times_.read(nullptr, kTimeBytes);
        values_.read(nullptr, kValueBytes);
    }
}

int TimeMovingWindowInt::copyValuesLocked() {
    const int count = values_.getUsedSpace() / kValueBytes;
    if (count > 0) values_.peek(scratchValues_, count * kValueBytes, 0);
    return count;
}

int TimeMovingWindowInt::copyTimesLocked() {
    const int count = times_.getUsedSpace() / kTimeBytes;
    if (count > 0) times_.peek(scratchTimes_, count * kTimeBytes, 0);
    return count;
}

int TimeMovingWindowInt::copyValues() {
    std::lock_guard<UniMutex> guard(mutex_);
    return copyValuesLocked();
}

int TimeMovingWindowInt::copyTimes() {
    std::lock_guard<UniMutex> guard(mutex_);
    return copyTimesLocked();
}

int TimeMovingWindowInt::getCount() {
    std::lock_guard<UniMutex> guard(mutex_);
    expire(clock_->nowMs());
    return copyValuesLocked();
}

int TimeMovingWindowInt::getSum() {
    std::lock_guard<UniMutex> guard(mutex_);
    expire(clock_->nowMs());
    const int count = copyValuesLocked();
    if (count == 0) return 0;
    // A 32-bit sum that wraps on overflow.
    uint32_t sum = 0;
    for (int i = 0; i < count; ++i) sum += static_cast<uint32_t>(scratchValues_[i]);
    lastSum_ = static_cast<int32_t>(sum);
    return lastSum_;
}

int TimeMovingWindowInt::getMax() {
    std::lock_guard<UniMutex> guard(mutex_);
    expire(clock_->nowMs());
    const int count = copyValuesLocked();
    if (count == 0) return 0;
    int32_t result = scratchValues_[0];
    for (int i = 1; i < count; ++i) {
        if (scratchValues_[i] > result) result = scratchValues_[i];
    }
    lastMax_ = result;
    return result;
}

int TimeMovingWindowInt::getMin() {
    std::lock_guard<UniMutex> guard(mutex_);
    expire(clock_->nowMs());
    const int count = copyValuesLocked();
    if (count == 0) return 0;
    int32_t result = scratchValues_[0];
    for (int i = 1; i < count; ++i) {
        if (scratchValues_[i] < result) result = scratchValues_[i];
    }
    lastMin_ = result;
    return result;
}

int TimeMovingWindowInt::getNewest() {
    std::lock_guard<UniMutex> guard(mutex_);
    expire(clock_->nowMs());
    const int count = copyValuesLocked();
    return count > 0 ? scratchValues_[count - 1] : 0;
}

int TimeMovingWindowInt::getOldest() {
    std::lock_guard<UniMutex> guard(mutex_);
    expire(clock_->nowMs());
    const int count = copyValuesLocked();
    return count > 0 ? scratchValues_[0] : 0;
}

// Expects the scratch arrays filled with count samples. Each product of a
// sample and its interval is a 32-bit unsigned number summed in 64 bits; the
// division is signed 64-bit and truncates.
int TimeMovingWindowInt::averageLocked(int count) {
    if (count <= 0) return 0;
    if (count == 1) return scratchValues_[0];
    uint64_t sum = 0;
    for (int i = 1; i < count; ++i) {
        const uint32_t step = scratchTimes_[i] - scratchTimes_[i - 1];
        sum += static_cast<uint32_t>(static_cast<uint32_t>(scratchValues_[i - 1]) * step);
    }
    const uint32_t span = scratchTimes_[count - 1] - scratchTimes_[0];
    const int64_t divisor = span == 0 ? 1 : static_cast<int64_t>(span);
    lastAverage_ = static_cast<int32_t>(static_cast<int64_t>(sum) / divisor);
    return lastAverage_;
}

int TimeMovingWindowInt::getAverage() {
    std::lock_guard<UniMutex> guard(mutex_);
    expire(clock_->nowMs());
    const int count = copyValuesLocked();
    copyTimesLocked();
    return averageLocked(count);
}

int TimeMovingWindowInt::getStdDev() {
    std::lock_guard<UniMutex> guard(mutex_);
    expire(clock_->nowMs());
    const int count = copyValuesLocked();
    if (count < 2) return 0;
    copyTimesLocked();
    const uint32_t mean = static_cast<uint32_t>(averageLocked(count));
    uint64_t squares = 0;
    // The newest sample has no weight in the average and takes no part here.
    for (int i = 0; i < count - 1; ++i) {
        const uint32_t d = static_cast<uint32_t>(scratchValues_[i]) - mean;
        squares += static_cast<uint32_t>(d * d);
    }
    const float variance = static_cast<float>(squares / static_cast<uint64_t>(count - 1));
    return static_cast<int>(std::sqrt(variance));
}

int TimeMovingWindowInt::getOldestAge() {
    const uint32_t now = clock_->nowMs();
    std::lock_guard<UniMutex> guard(mutex_);
    expire(now);
    uint32_t oldest = 0;
    if (times_.peek(&oldest, kTimeBytes, 0) != kTimeBytes) return 0;
    return static_cast<int>(now - oldest);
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
        windowMs_, count, getOldest(), getNewest(), getAverage(), getMin(), getMax());
}

void TimeMovingWindowInt::printValues() {
    std::lock_guard<UniMutex> guard(mutex_);
    const int count = copyValuesLocked();
    for (int i = 0; i < count; ++i) std::printf("%d\n", scratchValues_[i]);
}
