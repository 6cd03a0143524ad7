#include "log/TimeMovingWindow.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <new>

namespace {

constexpr int kValueBytes = sizeof(double);
constexpr int kTimeBytes = sizeof(uint32_t);
// A byte ring stores at most its capacity minus two bytes.
constexpr int kRingSlack = 2;

int normalisedCapacity(int windowMs, int capacity) {
    if (capacity == 0) capacity = windowMs;
    return capacity > 0 ? capacity : 0;
}

}  // namespace

TimeMovingWindow::TimeMovingWindow(int windowMs, int capacity, MillisecondClock* clock)
    : values_(normalisedCapacity(windowMs, capacity) * kValueBytes + kRingSlack),
      times_(normalisedCapacity(windowMs, capacity) * kTimeBytes + kRingSlack),
      scratchValues_(new (std::nothrow) double[normalisedCapacity(windowMs, capacity) + 1]),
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

TimeMovingWindow::~TimeMovingWindow() {
    delete[] scratchValues_;
    delete[] scratchTimes_;
}

void TimeMovingWindow::add(double value) {
    const uint32_t now = clock_->nowMs();
    std::lock_guard<UniMutex> guard(mutex_);
    // Both rings fill together; a sample goes in whole or not at all.
    if (values_.getFreeSpace() < kValueBytes || times_.getFreeSpace() < kTimeBytes) return;
    values_.write(&value, kValueBytes);
    times_.write(&now, kTimeBytes);
}

void TimeMovingWindow::clear() {
    std::lock_guard<UniMutex> guard(mutex_);
    values_.clear();
    times_.clear();
}

// A sample expires once it is more than the window length old. The age is an
// unsigned 32-bit difference, so the wrap of the millisecond count is harmless.
void TimeMovingWindow::expire(uint32_t now) {
    uint32_t oldest = 0;
    while (times_.peek(&oldest, kTimeBytes, 0) == kTimeBytes) {
        if (now - oldest <= static_cast<uint32_t>(windowMs_)) break;
        times_.read(nullptr, kTimeBytes);
        values_.read(nullptr, kValueBytes);
    }
}

int TimeMovingWindow::copyValuesLocked() {
    const int count = values_.getUsedSpace() / kValueBytes;
    if (count > 0) values_.peek(scratchValues_, count * kValueBytes, 0);
    return count;
}

int TimeMovingWindow::copyTimesLocked() {
    const int count = times_.getUsedSpace() / kTimeBytes;
    if (count > 0) times_.peek(scratchTimes_, count * kTimeBytes, 0);
    return count;
}

int TimeMovingWindow::copyValues() {
    std::lock_guard<UniMutex> guard(mutex_);
    return copyValuesLocked();
}

int TimeMovingWindow::copyTimes() {
    std::lock_guard<UniMutex> guard(mutex_);
    return copyTimesLocked();
}

int TimeMovingWindow::getCount() {
    std::lock_guard<UniMutex> guard(mutex_);
    expire(clock_->nowMs());
    return copyValuesLocked();
}

double TimeMovingWindow::getSum() {
    std::lock_guard<UniMutex> guard(mutex_);
    expire(clock_->nowMs());
    const int count = copyValuesLocked();
    double sum = 0.0;
    for (int i = 0; i < count; ++i) sum += scratchValues_[i];
    return sum;
}

double TimeMovingWindow::getMax() {
    std::lock_guard<UniMutex> guard(mutex_);
    expire(clock_->nowMs());
    const int count = copyValuesLocked();
    if (count == 0) return 0.0;
    double result = scratchValues_[0];
    for (int i = 1; i < count; ++i) {
        if (scratchValues_[i] > result) result = scratchValues_[i];
    }
    return result;
}

double TimeMovingWindow::getMin() {
    std::lock_guard<UniMutex> guard(mutex_);
    expire(clock_->nowMs());
    const int count = copyValuesLocked();
    if (count == 0) return 0.0;
    double result = scratchValues_[0];
    for (int i = 1; i < count; ++i) {
        if (scratchValues_[i] < result) result = scratchValues_[i];
    }
    return result;
}

double TimeMovingWindow::getNewest() {
    std::lock_guard<UniMutex> guard(mutex_);
    expire(clock_->nowMs());
    const int count = copyValuesLocked();
    return count > 0 ? scratchValues_[count - 1] : 0.0;
}

double TimeMovingWindow::getOldest() {
    std::lock_guard<UniMutex> guard(mutex_);
    expire(clock_->nowMs());
    const int count = copyValuesLocked();
    return count > 0 ? scratchValues_[0] : 0.0;
}

// Expects the scratch arrays filled with count samples.
double TimeMovingWindow::averageLocked(int count) {
    if (count <= 0) return 0.0;
    if (count == 1) return scratchValues_[0];
    double sum = 0.0;
    double total = 0.0;
    for (int i = 1; i < count; ++i) {
        const int32_t step = static_cast<int32_t>(scratchTimes_[i] - scratchTimes_[i - 1]);
        const double weight = step > 0 ? static_cast<double>(step) : 1.0;
        sum += scratchValues_[i - 1] * weight;
        total += weight;
    }
    return sum / total;
}

double TimeMovingWindow::getAverage() {
    std::lock_guard<UniMutex> guard(mutex_);
    expire(clock_->nowMs());
    const int count = copyValuesLocked();
    copyTimesLocked();
    return averageLocked(count);
}

double TimeMovingWindow::getStdDev() {
    std::lock_guard<UniMutex> guard(mutex_);
    expire(clock_->nowMs());
    const int count = copyValuesLocked();
    if (count < 2) return 0.0;
    copyTimesLocked();
    const double mean = averageLocked(count);
    double squares = 0.0;
    // The newest sample has no weight in the average and takes no part here.
    for (int i = 0; i < count - 1; ++i) {
        const double d = scratchValues_[i] - mean;
        squares += d * d;
    }
    return std::sqrt(squares / (count - 1));
}

int TimeMovingWindow::getOldestAge() {
    const uint32_t now = clock_->nowMs();
    std::lock_guard<UniMutex> guard(mutex_);
    expire(now);
    uint32_t oldest = 0;
    if (times_.peek(&oldest, kTimeBytes, 0) != kTimeBytes) return 0;
    return static_cast<int>(now - oldest);
}

void TimeMovingWindow::print() {
    std::lock_guard<UniMutex> guard(mutex_);
    const int count = getCount();
    std::printf(
        "windowSize=%d, currentSize=%d, oldest=%5f, newest=%5f, avg=%5f, min=%5f, max=%5f\n",
        windowMs_, count, getOldest(), getNewest(), getAverage(), getMin(), getMax());
}

void TimeMovingWindow::printValues() {
    std::lock_guard<UniMutex> guard(mutex_);
    const int count = copyValuesLocked();
    for (int i = 0; i < count; ++i) std::printf("%f\n", scratchValues_[i]);
}
