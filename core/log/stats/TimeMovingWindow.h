#pragma once

#include <cstdint>

#include "base/container/FifoBufferMT.h"
#include "base/thread/UniMutex.h"
#include "base/time/MillisecondClock.h"
#include "log/stats/detail/TimedSampleRing.h"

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
class TimeMovingWindow {
public:
    // capacity 0 means windowMs samples; negative values count as 0. A null
    // clock means the process's monotonic clock.
    TimeMovingWindow(int windowMs, int capacity, MillisecondClock* clock = nullptr);
    virtual ~TimeMovingWindow();

    TimeMovingWindow(const TimeMovingWindow&) = delete;
    TimeMovingWindow& operator=(const TimeMovingWindow&) = delete;

    // Appends the value with the current time; dropped when the window is full.
    void add(double value);
    void clear();

    // Each query first drops the expired samples; an empty window gives 0.
    int getCount();
    double getSum();
    double getMax();
    double getMin();
    double getNewest();
    double getOldest();
    // Each value weighs the time until the next sample arrived (at least 1 ms);
    // the newest value has no weight yet.
    double getAverage();
    // Around getAverage(), over all samples but the newest, divided by n - 1.
    double getStdDev();
    // Now minus the time of the oldest sample in ms; 0 for an empty window.
    int getOldestAge();

    // Copy the contents into the scratch arrays without expiring; the count.
    int copyValues();
    int copyTimes();

    // One summary line, and every sample (oldest first), on standard output.
    void print();
    void printValues();

    int getWindowMs() const { return samples_.windowMs(); }
    int getCapacity() const { return samples_.capacity(); }

private:
    // Drops the expired samples and copies the rest; the count.
    int refreshLocked();
    double averageLocked(int count);

    TimedSampleRing<double, FifoBufferMT> samples_;
    UniMutex mutex_;
    MillisecondClock* clock_;
};
