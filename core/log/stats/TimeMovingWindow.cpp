#include "log/stats/TimeMovingWindow.h"

#include <cmath>
#include <cstdio>
#include <mutex>

TimeMovingWindow::TimeMovingWindow(int windowMs, int capacity, MillisecondClock* clock)
    : TimeMovingWindowBase(windowMs, capacity, clock) {}

TimeMovingWindow::~TimeMovingWindow() = default;

double TimeMovingWindow::getSum() {
    std::lock_guard<UniMutex> guard(mutex_);
    const int count = refreshLocked();
    const double* values = samples_.values();
    double sum = 0.0;
    for (int i = 0; i < count; ++i) sum += values[i];
    return sum;
}

double TimeMovingWindow::getMax() {
    std::lock_guard<UniMutex> guard(mutex_);
    const int count = refreshLocked();
    return count > 0 ? samples_.largest(count) : 0.0;
}

double TimeMovingWindow::getMin() {
    std::lock_guard<UniMutex> guard(mutex_);
    const int count = refreshLocked();
    return count > 0 ? samples_.smallest(count) : 0.0;
}

// Expects the scratch arrays filled with count samples.
double TimeMovingWindow::averageLocked(int count) {
    const double* values = samples_.values();
    const uint32_t* times = samples_.times();
    if (count <= 0) return 0.0;
    if (count == 1) return values[0];
    double sum = 0.0;
    double total = 0.0;
    for (int i = 1; i < count; ++i) {
        const int32_t step = static_cast<int32_t>(times[i] - times[i - 1]);
        const double weight = step > 0 ? static_cast<double>(step) : 1.0;
        sum += values[i - 1] * weight;
        total += weight;
    }
    return sum / total;
}

double TimeMovingWindow::getAverage() {
    std::lock_guard<UniMutex> guard(mutex_);
    const int count = refreshLocked();
    samples_.copyTimes();
    return averageLocked(count);
}

double TimeMovingWindow::getStdDev() {
    std::lock_guard<UniMutex> guard(mutex_);
    const int count = refreshLocked();
    if (count < 2) return 0.0;
    samples_.copyTimes();
    const double mean = averageLocked(count);
    const double* values = samples_.values();
    double squares = 0.0;
    // The newest sample has no weight in the average and takes no part here.
    for (int i = 0; i < count - 1; ++i) {
        const double d = values[i] - mean;
        squares += d * d;
    }
    return std::sqrt(squares / (count - 1));
}

void TimeMovingWindow::print() {
    std::lock_guard<UniMutex> guard(mutex_);
    const int count = getCount();
    std::printf(
        "windowSize=%d, currentSize=%d, oldest=%5f, newest=%5f, avg=%5f, min=%5f, max=%5f\n",
        samples_.windowMs(), count, getOldest(), getNewest(), getAverage(), getMin(), getMax());
}
