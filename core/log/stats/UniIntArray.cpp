#include "log/stats/UniIntArray.h"

#include <climits>
#include <new>

UniIntArray::UniIntArray(unsigned capacity) {
    if (capacity == 0 || capacity > static_cast<unsigned>(INT_MAX)) return;
    values_ = new (std::nothrow) int[capacity]();
    if (values_) capacity_ = static_cast<int>(capacity);
}

UniIntArray::~UniIntArray() {
    delete[] values_;
}
