#pragma once

#include <cstdint>

// Numeric routines shared by strings, buffers, codecs and resamplers. All
// static and reentrant.
class UniMath {
public:
    // A signed 128-bit value as two 64-bit halves: value = high * 2^64 + low.
    struct Int128 {
        uint64_t low;
        int64_t high;
    };

    virtual ~UniMath() = default;

    // The nearest integer under the current rounding mode (ties to even by
    // default). NaN and values outside the int range give INT_MIN, the
    // processor's "integer indefinite" result.
    static int round(double value);
    // The ceiling or floor as an int; out of range or NaN as round().
    static int ceil(double value);
    static int floor(double value);

    // The number of set bits.
    static int countBits(unsigned value);
    // The smallest power of two >= n; 0 for 0 and for n above 2^31.
    static unsigned roundUpToPowerOf2(unsigned n);
    // The value of the highest or lowest set bit (of the bit pattern); 0 for 0.
    static unsigned highestBit(int value);
    static unsigned lowestBit(int value);

    // Multiplies each of the n values by factor in place; returns factor.
    static double scale(double* values, unsigned n, double factor);
    // The largest or smallest of n values; 0 for n == 0.
    static double maxOf(const double* values, unsigned n);
    static double minOf(const double* values, unsigned n);
    // The sum of the n products, each formed in 32 bits; 0 for n <= 0.
    static int64_t dotProduct16(const short* a, const short* b, int n);
    // The square root, truncated.
    static int isqrt(unsigned value);

    // The exact signed product a * b.
    static Int128 mul128(int64_t a, int64_t b);
    // The 128-bit product a * b divided by c: quotient and remainder (the
    // remainder takes the sign of the product, as C division does). False, and
    // the outputs untouched, when c is 0 or the quotient does not fit 64 bits.
    static bool mulDiv128(int64_t a, int64_t b, int64_t c, int64_t* quotient, int64_t* remainder);
};
