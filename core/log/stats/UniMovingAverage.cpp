#include "log/stats/UniMovingAverage.h"

#include <new>

UniMovingAverage::UniMovingAverage(int capacity) {
    init(capacity);
}

UniMovingAverage::~UniMovingAverage() {
    delete[] values_;
}

bool UniMovingAverage::init(int capacity) {
    delete[] values_;
    values_ = nullptr;
    capacity_ = 0;
    clear();
    if (capacity <= 0) return true;
    values_ = new (std::nothrow) double[capacity]();
    if (!values_) return false;
    capacity_ = capacity;
    return true;
}

void UniMovingAverage::clear() {
    sum_ = 0.0;
    count_ = 0;
    next_ = 0;
}

void UniMovingAverage::push(double x) {
    if (capacity_ <= 0) return;
    if (count_ < capacity_) {
        ++count_;
    } else {
        sum_ -= values_[next_];
    }
    sum_ += x;
    values_[next_] = x;
    if (++next_ == capacity_) next_ = 0;
}

double UniMovingAverage::average() const {
    return count_ > 0 ? sum_ / count_ : 0.0;
}

bool UniMovingAverage::getRecent(int k, double* out) const {
    if (k < 0 || k >= count_ || !out) return false;
    int index = next_ - k - 1;
    if (k >= next_) index += capacity_;
    *out = values_[index];
    return true;
}
