#pragma once

#include <cstdint>

// Accumulates a stream of samples into minimum, maximum, last value, running
// mean and count without keeping the samples. Not locked: its owner updates
// it under its own locking.
class UniRunningStats {
public:
    UniRunningStats() = default;

    void reset();
    // When the count would wrap, everything is reset and the sample dropped.
    void add(double x);

    // False, and out unchanged, while no sample was added.
    bool getMin(double& out) const;
    bool getMax(double& out) const;
    bool getMean(double& out) const;
    bool getLast(double& out) const;

    uint64_t getCount() const { return count_; }

private:
    bool get(double value, double& out) const;

    double min_ = 0;
    double max_ = 0;
    double last_ = 0;
    double mean_ = 0;
    uint64_t count_ = 0;
};
