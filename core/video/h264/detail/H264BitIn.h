#pragma once

#include <cstdint>
#include <cstring>

#include "base/stream/BitReaderMem.h"

// The RBSP of a NAL unit payload: every emulation-prevention byte (the 03 of
// 00 00 03) removed. At most `capacity` bytes are written (the rest of a long
// payload is not needed by the headers read from it); the count written.
inline int h264Unescape(const uint8_t* in, int length, uint8_t* out, int capacity) {
    int zeros = 0;
    int written = 0;
    for (int i = 0; i < length && written < capacity; ++i) {
        if (zeros == 0) {
            // A run of non-zero bytes holds no emulation prevention: copied whole.
            const void* zero = std::memchr(in + i, 0, static_cast<size_t>(length - i));
            int run =
                zero ? static_cast<int>(static_cast<const uint8_t*>(zero) - (in + i)) : length - i;
            if (run > capacity - written) run = capacity - written;
            std::memcpy(out + written, in + i, static_cast<size_t>(run));
            written += run;
            i += run;
            if (i >= length || written >= capacity) break;
        }
        const uint8_t b = in[i];
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out[written++] = b;
    }
    return written;
}

// Bytes of a payload that the header parsers look at.
constexpr int kH264HeaderRbspBytes = 2048;

// The reading side of the H.264 syntax: fixed-width fields, flags and
// Exp-Golomb codes over a bounded bit reader. A field cut by the end of the
// data, or a code with 31 or more leading zeros, is absent (-1).
class H264BitIn {
public:
    H264BitIn(const uint8_t* data, int length) : reader_(data, length) {}

    // n bits (1..31), -1 when cut by the end.
    int u(int n) {
        if (n <= 0) return 0;
        int value = 0;
        for (int i = 0; i < n; ++i) {
            const int bit = reader_.readBit();
            if (bit < 0) {
                ended_ = true;
                return -1;
            }
            value = (value << 1) | bit;
        }
        return value;
    }
    // 32 bits, -1 when cut.
    int64_t u32() {
        const int hi = u(16);
        const int lo = u(16);
        if (hi < 0 || lo < 0) return -1;
        return (static_cast<int64_t>(hi) << 16) | lo;
    }
    // A byte-wide field: 255 when cut.
    int u8() {
        const int v = u(8);
        return v < 0 ? 255 : v;
    }
    // A flag: 0 when cut.
    int flag() {
        const int v = u(1);
        return v < 0 ? 0 : v;
    }
    // The codeNum of ue(v); -1 when absent.
    int ue() {
        int zeros = 0;
        for (;;) {
            const int bit = reader_.readBit();
            if (bit < 0) {
                ended_ = true;
                return -1;
            }
            if (bit == 1) break;
            if (++zeros >= 31) return -1;
        }
        if (zeros == 0) return 0;
        const int rest = u(zeros);
        if (rest < 0) return -1;
        return static_cast<int>((1u << zeros) - 1u + static_cast<unsigned>(rest));
    }
    // se(v); an absent code gives 0.
    int se() {
        const int k = ue();
        if (k <= 0) return 0;
        return (k & 1) ? (k + 1) / 2 : -(k / 2);
    }
    bool ended() const { return ended_; }
    int bitPosition() { return reader_.getBitPosition(); }

private:
    BitReaderMem reader_;
    bool ended_ = false;
};
