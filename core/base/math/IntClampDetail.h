#pragma once

#include <climits>

// Narrowing a wide integer without wrapping, shared by the event and date code.
namespace int_clamp_detail {

// The value held to the range of int.
inline int clampToInt(long long value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace int_clamp_detail
