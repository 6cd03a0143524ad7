#pragma once

#include <cstdint>

#include "base/container/FifoBufferST.h"
#include "log/stats/detail/TimeMovingWindowBase.h"

// TimeMovingWindow for 32-bit integer samples (the audio jitter buffers feed
// it their buffer size). Differences from the double window:
// - the byte queues are unlocked; the window mutex is the only lock;
// - getSum wraps on overflow;
// - the average weighs x(i-1) by t(i) - t(i-1) (0 for equal times) and divides
//   by the whole span t(n-1) - t(0) (1 when that span is 0), truncating;
// - the deviation is integer arithmetic around the integer average, taken to
//   single precision only for the square root, and truncated.
// The formulas hold for non-negative samples whose products with an interval
// stay below 2^32.
//
// getSum, getMax and getMin remember their last result whenever the window
// holds samples, getAverage whenever it holds two or more.
class TimeMovingWindowInt : public TimeMovingWindowBase<int32_t, FifoBufferST> {
public:
    // capacity 0 means windowMs samples; negative values count as 0.
    TimeMovingWindowInt(int windowMs, int capacity, MillisecondClock* clock = nullptr);
    virtual ~TimeMovingWindowInt();

    // add, clear, getCount, getNewest, getOldest, getOldestAge, copyValues,
    // copyTimes, printValues, getWindowMs and getCapacity: the shared window's.

    int getSum();
    int getMax();
    int getMin();
    int getAverage();
    int getStdDev();

    void print();

    // The results the statistics last remembered (0 until then).
    int getLastSum() const;
    int getLastAverage() const;
    int getLastMax() const;
    int getLastMin() const;

private:
    int averageLocked(int count);

    int lastSum_ = 0;
    int lastAverage_ = 0;
    int lastMax_ = 0;
    int lastMin_ = 0;
};
