#pragma once

#include <cstdint>

#include "base/container/FifoBufferMT.h"
#include "log/stats/detail/TimeMovingWindowBase.h"

// The samples of the last windowMs milliseconds, each with the time it was
// added, and statistics over them: count, sum, minimum, maximum, oldest and
// newest value, a time-weighted average and a standard deviation.
//
// Samples older than the window leave lazily, at the start of every query. A
// window holds at most `capacity` samples; a sample that arrives while it is
// full is dropped until old ones expire. Nothing is allocated after
// construction. Every operation takes the window's (recursive) mutex, so one
// thread may add while another queries.
//
// TimeMovingWindowInt is the same window for 32-bit integer samples.
class TimeMovingWindow : public TimeMovingWindowBase<double, FifoBufferMT> {
public:
    // capacity 0 means windowMs samples; negative values count as 0. A null
    // clock means the process's monotonic clock.
    TimeMovingWindow(int windowMs, int capacity, MillisecondClock* clock = nullptr);
    virtual ~TimeMovingWindow();

    // add, clear, getCount, getNewest, getOldest, getOldestAge, copyValues,
    // copyTimes, printValues, getWindowMs and getCapacity: the shared window's.

    // Each query first drops the expired samples; an empty window gives 0.
    double getSum();
    double getMax();
    double getMin();
    // Each value weighs the time until the next sample arrived (at least 1 ms);
    // the newest value has no weight yet.
    double getAverage();
    // Around getAverage(), over all samples but the newest, divided by n - 1.
    double getStdDev();

    // One summary line on standard output.
    void print();

private:
    double averageLocked(int count);
};
