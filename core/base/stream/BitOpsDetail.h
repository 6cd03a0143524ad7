#pragma once

#include <cstdint>

// Bit arithmetic shared by the bit readers and writers.
namespace bit_ops_detail {

// The position (0 = least significant) of the lowest set bit of a non-zero mask.
inline int bitIndex(uint32_t mask) {
    return __builtin_ctz(mask);
}

// A value with the count lowest bits set (all 64 for a count of 64 or more).
inline uint64_t lowBits(int count) {
    return count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
}

}  // namespace bit_ops_detail
