#pragma once

#include <cstdio>

// Number formatting shared by UniStr and UniStrBuf. Each helper writes the exact
// text of the printf conversion named beside it into a caller's buffer and returns
// its length; integers are formatted by hand because they sit on the hot path of
// log lines and protocol messages.
namespace uni_detail {

// Room for any of the texts below, "%f" of the largest double included.
constexpr int kNumberTextSize = 400;

// "%llu"
inline int formatUnsigned(unsigned long long value, char* out) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = '\0';
    return n;
}

// "%lld" (and "%d", "%ld" for narrower values)
inline int formatSigned(long long value, char* out) {
    if (value >= 0) return formatUnsigned(static_cast<unsigned long long>(value), out);
    out[0] = '-';
    // Negating in unsigned arithmetic keeps the most negative value defined.
    return 1 + formatUnsigned(0ULL - static_cast<unsigned long long>(value), out + 1);
}

// "%0<minDigits>llx": lowercase, zero-padded to at least minDigits.
inline int formatHex(unsigned long long value, int minDigits, char* out) {
    static const char kHexDigits[] = "0123456789abcdef";
    char digits[16];
    int n = 0;
    do {
        digits[n++] = kHexDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    int pos = 0;
    for (int pad = minDigits - n; pad > 0; --pad) out[pos++] = '0';
    for (int i = 0; i < n; ++i) out[pos++] = digits[n - 1 - i];
    out[pos] = '\0';
    return pos;
}

// "%f", every digit whatever the magnitude.
inline int formatDouble(double value, char* out) {
    const int n = std::snprintf(out, kNumberTextSize, "%f", value);
    if (n < 0) {
        out[0] = '\0';
        return 0;
    }
    return n < kNumberTextSize ? n : kNumberTextSize - 1;
}

// "%p"
inline int formatPointer(const void* pointer, char* out) {
    const int n = std::snprintf(out, kNumberTextSize, "%p", pointer);
    return n < 0 ? 0 : n;
}

}  // namespace uni_detail
