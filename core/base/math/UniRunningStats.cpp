#include "base/math/UniRunningStats.h"

#include <limits>

void UniRunningStats::reset() {
    *this = UniRunningStats();
}

void UniRunningStats::add(double x) {
    const uint64_t n = count_;
    if (n == std::numeric_limits<uint64_t>::max()) {
        reset();
        return;
    }
    count_ = n + 1;
    last_ = x;
    // Welford's update keeps the mean exact enough without a running sum that
    // could overflow or lose small samples.
    mean_ += (x - mean_) / static_cast<double>(n + 1);
    if (n == 0 || x < min_) min_ = x;
    if (n == 0 || x > max_) max_ = x;
}

bool UniRunningStats::get(double value, double& out) const {
    if (count_ == 0) return false;
    out = value;
    return true;
}

bool UniRunningStats::getMin(double& out) const {
    return get(min_, out);
}

bool UniRunningStats::getMax(double& out) const {
    return get(max_, out);
}

bool UniRunningStats::getMean(double& out) const {
    return get(mean_, out);
}

bool UniRunningStats::getLast(double& out) const {
    return get(last_, out);
}
