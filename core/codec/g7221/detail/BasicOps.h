#pragma once

#include <cstdint>

// The ITU-T G.191 basic operators that the G.722.1 fixed-point arithmetic is
// defined in: 16-bit and 32-bit saturating add and subtract, fractional
// multiply(-accumulate) with doubling, arithmetic shifts that saturate on the
// way left, rounding and normalisation. Each gives exactly the operator's
// result; overflow is computed in wider types, never left to signed wrap.
namespace g7221::op {

constexpr int32_t kMax32 = INT32_MAX;
constexpr int32_t kMin32 = INT32_MIN;

constexpr int16_t saturate(int32_t value) {
    return value > INT16_MAX ? INT16_MAX
                             : (value < INT16_MIN ? INT16_MIN : static_cast<int16_t>(value));
}
constexpr int32_t saturate32(int64_t value) {
    return value > kMax32 ? kMax32 : (value < kMin32 ? kMin32 : static_cast<int32_t>(value));
}

constexpr int16_t add(int16_t a, int16_t b) {
    return saturate(int32_t{a} + b);
}
constexpr int16_t sub(int16_t a, int16_t b) {
    return saturate(int32_t{a} - b);
}
constexpr int16_t negate(int16_t a) {
    return a == INT16_MIN ? INT16_MAX : static_cast<int16_t>(-a);
}
constexpr int16_t abs_s(int16_t a) {
    return a == INT16_MIN ? INT16_MAX : static_cast<int16_t>(a < 0 ? -a : a);
}
// The low 16 bits, as the operator keeps them (two's complement).
constexpr int16_t extract_l(int32_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(value));
}
constexpr int16_t extract_h(int32_t value) {
    return static_cast<int16_t>(value >> 16);
}

constexpr int16_t shr(int16_t a, int n);
// Left shift that saturates; a negative count shifts right.
constexpr int16_t shl(int16_t a, int n) {
    if (n < 0) return shr(a, n < -16 ? 16 : -n);
    if (n > 15) return a == 0 ? 0 : (a > 0 ? INT16_MAX : INT16_MIN);
    const int32_t result = int32_t{a} * (int32_t{1} << n);
    if (result != static_cast<int16_t>(result)) return a > 0 ? INT16_MAX : INT16_MIN;
    return static_cast<int16_t>(result);
}
// Arithmetic (flooring) right shift; a negative count shifts left.
constexpr int16_t shr(int16_t a, int n) {
    if (n < 0) return shl(a, n < -16 ? 16 : -n);
    if (n >= 15) return a < 0 ? -1 : 0;
    return static_cast<int16_t>(a >> n);
}

constexpr int32_t L_add(int32_t a, int32_t b) {
    return saturate32(int64_t{a} + b);
}
constexpr int32_t L_sub(int32_t a, int32_t b) {
    return saturate32(int64_t{a} - b);
}
constexpr int32_t L_mult(int16_t a, int16_t b) {
    const int32_t product = int32_t{a} * b;
    return product == 0x40000000 ? kMax32 : product * 2;
}
constexpr int32_t L_mac(int32_t acc, int16_t a, int16_t b) {
    return L_add(acc, L_mult(a, b));
}
constexpr int32_t L_mult0(int16_t a, int16_t b) {
    return int32_t{a} * b;
}
constexpr int32_t L_mac0(int32_t acc, int16_t a, int16_t b) {
    return L_add(acc, L_mult0(a, b));
}

constexpr int32_t L_shr(int32_t value, int n);
constexpr int32_t L_shl(int32_t value, int n) {
    if (n <= 0) return L_shr(value, n < -32 ? 32 : -n);
    for (; n > 0; --n) {
        if (value > 0x3fffffff) return kMax32;
        if (value < -0x40000000) return kMin32;
        value *= 2;
    }
    return value;
}
constexpr int32_t L_shr(int32_t value, int n) {
    if (n < 0) return L_shl(value, n < -32 ? 32 : -n);
    if (n >= 31) return value < 0 ? -1 : 0;
    return value >> n;
}
constexpr uint32_t LU_shr(uint32_t value, int n) {
    return n >= 32 ? 0 : value >> n;
}

constexpr int16_t round16(int32_t value) {
    return extract_h(L_add(value, 0x8000));
}
constexpr int16_t mult(int16_t a, int16_t b) {
    return saturate((int32_t{a} * b) >> 15);
}

// Left shifts that bring a non-zero value's leading bit next to the sign.
constexpr int norm_s(int16_t a) {
    if (a == 0) return 0;
    if (a == -1) return 15;
    int32_t v = a < 0 ? ~int32_t{a} : a;
    int n = 0;
    for (; v < 0x4000; ++n) v <<= 1;
    return n;
}

}  // namespace g7221::op
