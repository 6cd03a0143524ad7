#include "base/math/UniMath.h"

#include <climits>
#include <cmath>

namespace {

// What the processor's conversion gives for a value that no int can hold.
constexpr int kIntegerIndefinite = INT_MIN;

int toIntOrIndefinite(double integral) {
    if (!(integral >= static_cast<double>(INT_MIN) && integral <= static_cast<double>(INT_MAX))) {
        return kIntegerIndefinite;  // NaN fails both comparisons
    }
    return static_cast<int>(integral);
}

}  // namespace

int UniMath::round(double value) {
    return toIntOrIndefinite(std::nearbyint(value));
}

int UniMath::ceil(double value) {
    return toIntOrIndefinite(std::ceil(value));
}

int UniMath::floor(double value) {
    return toIntOrIndefinite(std::floor(value));
}

int UniMath::countBits(unsigned value) {
    // Sums of pairs, then nibbles, then bytes.
    value = value - ((value >> 1) & 0x55555555u);
    value = (value & 0x33333333u) + ((value >> 2) & 0x33333333u);
    value = (value + (value >> 4)) & 0x0F0F0F0Fu;
    return static_cast<int>((value * 0x01010101u) >> 24);
}

unsigned UniMath::roundUpToPowerOf2(unsigned n) {
    if (n == 0 || n > 0x80000000u) return 0;
    unsigned v = n - 1;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

unsigned UniMath::highestBit(int value) {
    unsigned v = static_cast<unsigned>(value);
    if (v == 0) return 0;
    return 1u << (31 - __builtin_clz(v));
}

unsigned UniMath::lowestBit(int value) {
    const unsigned v = static_cast<unsigned>(value);
    return v & (0u - v);
}

double UniMath::scale(double* values, unsigned n, double factor) {
    if (values == nullptr) return factor;
    for (unsigned i = 0; i < n; ++i) values[i] *= factor;
    return factor;
}

double UniMath::maxOf(const double* values, unsigned n) {
    if (values == nullptr || n == 0) return 0;
    double best = values[0];
    for (unsigned i = 1; i < n; ++i) {
        if (values[i] > best) best = values[i];
    }
    return best;
}

double UniMath::minOf(const double* values, unsigned n) {
    if (values == nullptr || n == 0) return 0;
    double best = values[0];
    for (unsigned i = 1; i < n; ++i) {
        if (values[i] < best) best = values[i];
    }
    return best;
}

int64_t UniMath::dotProduct16(const short* a, const short* b, int n) {
    if (a == nullptr || b == nullptr || n <= 0) return 0;
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) {
        // Two 16-bit factors always fit a 32-bit product.
        const int32_t product = static_cast<int32_t>(a[i]) * static_cast<int32_t>(b[i]);
        sum += product;
    }
    return sum;
}

int UniMath::isqrt(unsigned value) {
    // Digit by digit, two bits of the value per bit of the root.
    unsigned remainder = value;
    unsigned root = 0;
    unsigned bit = 1u << 30;
    while (bit > remainder) bit >>= 2;
    while (bit != 0) {
        if (remainder >= root + bit) {
            remainder -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    return static_cast<int>(root);
}

UniMath::Int128 UniMath::mul128(int64_t a, int64_t b) {
    const __int128 product = static_cast<__int128>(a) * b;
    return Int128{static_cast<uint64_t>(static_cast<unsigned __int128>(product)),
                  static_cast<int64_t>(product >> 64)};
}

bool UniMath::mulDiv128(int64_t a, int64_t b, int64_t c, int64_t* quotient, int64_t* remainder) {
    if (c == 0) return false;
    const __int128 product = static_cast<__int128>(a) * b;
    const __int128 q = product / c;
    if (q < INT64_MIN || q > INT64_MAX) return false;
    if (quotient != nullptr) *quotient = static_cast<int64_t>(q);
    if (remainder != nullptr) *remainder = static_cast<int64_t>(product % c);
    return true;
}
