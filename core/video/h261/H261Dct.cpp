#include "video/h261/H261Dct.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

// Basis values c(k)/2 * cos((2n+1) k pi / 16) scaled by 2^15, stored by output
// sample n: idctBasis[n][k]. The largest is below 2^14, so products of a 16-bit
// input fit 31 bits.
constexpr int kIdctCoefBits = 15;
// Fractional bits kept between the row and the column pass.
constexpr int kIdctMidBits = 5;
constexpr int kIdctRowShift = kIdctCoefBits - kIdctMidBits;
constexpr int kIdctColShift = kIdctCoefBits + kIdctMidBits;

struct DctBasis {
    alignas(16) int16_t idct[8][8];
    double fdct[8][8];                     // fdct[k][n] = c(k)/2 cos(...)
    alignas(32) float fdctF[8][8];         // the same in single precision
    alignas(32) float fdctFT[8][8];        // transposed: fdctFT[n][k]
    alignas(16) float fdctSplat[8][8][4];  // fdctF[k][n] in four lanes
};

DctBasis makeDctBasis() {
    DctBasis b{};
    for (int k = 0; k < 8; ++k) {
        double ck = k == 0 ? std::numbers::sqrt2 / 2.0 : 1.0;
        for (int n = 0; n < 8; ++n) {
            double v = ck / 2.0 * std::cos((2 * n + 1) * k * std::numbers::pi / 16.0);
            b.fdct[k][n] = v;
            b.fdctF[k][n] = static_cast<float>(v);
            b.fdctFT[n][k] = static_cast<float>(v);
            for (float& lane : b.fdctSplat[k][n]) lane = static_cast<float>(v);
            b.idct[n][k] = static_cast<int16_t>(std::lround(v * (1 << kIdctCoefBits)));
        }
    }
    return b;
}

const DctBasis& dctBasis() {
    static const DctBasis basis = makeDctBasis();
    return basis;
}

int16_t idctSaturate16(int32_t v) {
    return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
}

// Sum of 8 products with the wrap-around of 32-bit SIMD lanes.
int32_t idctDot(const int16_t* a, const int16_t* coef) {
    uint32_t s = 0;
    for (int k = 0; k < 8; ++k) s += static_cast<uint32_t>(static_cast<int32_t>(a[k]) * coef[k]);
    return static_cast<int32_t>(s);
}

int32_t idctRound(int32_t v, int shift) {
    return static_cast<int32_t>(static_cast<uint32_t>(v) + (1u << (shift - 1))) >> shift;
}

}  // namespace

// Single precision, the row pass then the column pass, every output's sum
// taken in the order n = 0..7 from 0; within 1 of the double-precision
// transform. The SSE2 and AVX2 forms add the same products in the same order
// (no fused multiply-add), so all forms give the same integers.
void h261ForwardDctPlain(const int16_t* in, int16_t* out) {
    const DctBasis& b = dctBasis();
    alignas(16) float rows[8][8];
    for (int y = 0; y < 8; ++y) {
        float acc[8] = {};
        for (int n = 0; n < 8; ++n) {
            const float v = in[y * 8 + n];
            for (int k = 0; k < 8; ++k) acc[k] += b.fdctFT[n][k] * v;
        }
        for (int k = 0; k < 8; ++k) rows[y][k] = acc[k];
    }
    for (int k = 0; k < 8; ++k) {
        float acc[8] = {};
        for (int n = 0; n < 8; ++n) {
            const float c = b.fdctF[k][n];
            for (int x = 0; x < 8; ++x) acc[x] += c * rows[n][x];
        }
        for (int x = 0; x < 8; ++x) {
            const float v = acc[x];
            out[k * 8 + x] = idctSaturate16(static_cast<int32_t>(v + (v >= 0 ? 0.5f : -0.5f)));
        }
    }
}

#if defined(__SSE2__)
void h261ForwardDctSse2(const int16_t* in, int16_t* out) {
    const DctBasis& b = dctBasis();
    alignas(16) float rows[8][8];
    for (int y = 0; y < 8; ++y) {
        // The row as floats, each sample then spread over a register.
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + y * 8));
        const __m128 first = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(r, r), 16));
        const __m128 second = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(r, r), 16));
        __m128 lo = _mm_setzero_ps();
        __m128 hi = _mm_setzero_ps();
        auto step = [&](int n, __m128 v) {
            lo = _mm_add_ps(lo, _mm_mul_ps(_mm_load_ps(&b.fdctFT[n][0]), v));
            hi = _mm_add_ps(hi, _mm_mul_ps(_mm_load_ps(&b.fdctFT[n][4]), v));
        };
        step(0, _mm_shuffle_ps(first, first, 0x00));
        step(1, _mm_shuffle_ps(first, first, 0x55));
        step(2, _mm_shuffle_ps(first, first, 0xAA));
        step(3, _mm_shuffle_ps(first, first, 0xFF));
        step(4, _mm_shuffle_ps(second, second, 0x00));
        step(5, _mm_shuffle_ps(second, second, 0x55));
        step(6, _mm_shuffle_ps(second, second, 0xAA));
        step(7, _mm_shuffle_ps(second, second, 0xFF));
        _mm_store_ps(&rows[y][0], lo);
        _mm_store_ps(&rows[y][4], hi);
    }
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 sign = _mm_set1_ps(-0.0f);
    for (int k = 0; k < 8; ++k) {
        __m128 lo = _mm_setzero_ps();
        __m128 hi = _mm_setzero_ps();
        for (int n = 0; n < 8; ++n) {
            const __m128 c = _mm_load_ps(b.fdctSplat[k][n]);
            lo = _mm_add_ps(lo, _mm_mul_ps(c, _mm_load_ps(&rows[n][0])));
            hi = _mm_add_ps(hi, _mm_mul_ps(c, _mm_load_ps(&rows[n][4])));
        }
        // Halves away from zero: add 0.5 with the value's sign, then truncate.
        lo = _mm_add_ps(lo, _mm_or_ps(half, _mm_and_ps(lo, sign)));
        hi = _mm_add_ps(hi, _mm_or_ps(half, _mm_and_ps(hi, sign)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k * 8),
                         _mm_packs_epi32(_mm_cvttps_epi32(lo), _mm_cvttps_epi32(hi)));
    }
}

// Eight lanes a register: a row's eight outputs, then a column pass output's
// eight columns.
__attribute__((target("avx2"))) void h261ForwardDctAvx2(const int16_t* in, int16_t* out) {
    const DctBasis& b = dctBasis();
    alignas(32) float samples[8][8];
    for (int y = 0; y < 8; ++y) {
        const __m256i r =
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + y * 8)));
        _mm256_store_ps(samples[y], _mm256_cvtepi32_ps(r));
    }
    alignas(32) float rows[8][8];
    for (int y = 0; y < 8; ++y) {
        __m256 acc = _mm256_setzero_ps();
        for (int n = 0; n < 8; ++n) {
            acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_load_ps(b.fdctFT[n]),
                                                   _mm256_broadcast_ss(&samples[y][n])));
        }
        _mm256_store_ps(rows[y], acc);
    }
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    for (int k = 0; k < 8; ++k) {
        __m256 acc = _mm256_setzero_ps();
        for (int n = 0; n < 8; ++n) {
            acc = _mm256_add_ps(
                acc, _mm256_mul_ps(_mm256_broadcast_ss(&b.fdctF[k][n]), _mm256_load_ps(rows[n])));
        }
        acc = _mm256_add_ps(acc, _mm256_or_ps(half, _mm256_and_ps(acc, sign)));
        const __m256i whole = _mm256_cvttps_epi32(acc);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out + k * 8),
            _mm_packs_epi32(_mm256_castsi256_si128(whole), _mm256_extracti128_si256(whole, 1)));
    }
}
#else
void h261ForwardDctSse2(const int16_t* in, int16_t* out) {
    h261ForwardDctPlain(in, out);
}
void h261ForwardDctAvx2(const int16_t* in, int16_t* out) {
    h261ForwardDctPlain(in, out);
}
#endif

bool h261ForwardDctHasAvx2() {
#if defined(__SSE2__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

void h261ForwardDct(const int16_t* in, int16_t* out) {
    if (h261ForwardDctHasAvx2()) {
        h261ForwardDctAvx2(in, out);
    } else {
        h261ForwardDctSse2(in, out);
    }
}

void h261ForwardDctExact(const int16_t* in, int16_t* out) {
    const DctBasis& b = dctBasis();
    double tmp[8][8];
    for (int y = 0; y < 8; ++y) {
        for (int k = 0; k < 8; ++k) {
            double s = 0;
            for (int n = 0; n < 8; ++n) s += b.fdct[k][n] * in[y * 8 + n];
            tmp[y][k] = s;
        }
    }
    for (int x = 0; x < 8; ++x) {
        for (int k = 0; k < 8; ++k) {
            double s = 0;
            for (int n = 0; n < 8; ++n) s += b.fdct[k][n] * tmp[n][x];
            out[k * 8 + x] = idctSaturate16(static_cast<int32_t>(std::lround(s)));
        }
    }
}

void h261InverseDctPlain(const int16_t* in, int16_t* out) {
    const DctBasis& b = dctBasis();
    // Rows, then the transposed intermediate's rows (the columns).
    int16_t mid[8][8];  // mid[x][y]: transposed
    for (int y = 0; y < 8; ++y) {
        for (int n = 0; n < 8; ++n)
            mid[n][y] = idctSaturate16(idctRound(idctDot(in + y * 8, b.idct[n]), kIdctRowShift));
    }
    for (int x = 0; x < 8; ++x) {
        for (int n = 0; n < 8; ++n) {
            int32_t v = idctRound(idctDot(mid[x], b.idct[n]), kIdctColShift);
            out[n * 8 + x] = static_cast<int16_t>(std::clamp<int32_t>(v, -256, 255));
        }
    }
}

#if defined(__SSE2__)
namespace {

// Rows of 8 words become columns: r[k] afterwards holds lane i = old r[i][k].
void idctTranspose8(__m128i r[8]) {
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Pairs of basis values (k = 2j, 2j + 1) of output n as 32-bit lanes, for
// pmaddwd against interleaved inputs.
struct IdctPairs {
    __m128i pair[8][4];
};

const IdctPairs& idctPairs() {
    static const IdctPairs pairs = [] {
        IdctPairs p{};
        const DctBasis& b = dctBasis();
        for (int n = 0; n < 8; ++n) {
            for (int j = 0; j < 4; ++j) {
                const uint32_t lo = static_cast<uint16_t>(b.idct[n][2 * j]);
                const uint32_t hi = static_cast<uint16_t>(b.idct[n][2 * j + 1]);
                p.pair[n][j] = _mm_set1_epi32(static_cast<int32_t>(lo | hi << 16));
            }
        }
        return p;
    }();
    return pairs;
}

// One pass over eight lines at once: in[k] holds input k of every line (lane
// = line); out[n] gets output n of every line, the 32-bit sums (wrapping as
// the plain form's) rounded, shifted and saturated to 16 bits.
void idctPassSse2(const __m128i in[8], int shift, __m128i out[8]) {
    const IdctPairs& c = idctPairs();
    const __m128i round = _mm_set1_epi32(1 << (shift - 1));
    const __m128i count = _mm_cvtsi32_si128(shift);
    __m128i lo[4];
    __m128i hi[4];
    for (int j = 0; j < 4; ++j) {
        lo[j] = _mm_unpacklo_epi16(in[2 * j], in[2 * j + 1]);
        hi[j] = _mm_unpackhi_epi16(in[2 * j], in[2 * j + 1]);
    }
    for (int n = 0; n < 8; ++n) {
        __m128i sumLo = _mm_madd_epi16(lo[0], c.pair[n][0]);
        __m128i sumHi = _mm_madd_epi16(hi[0], c.pair[n][0]);
        for (int j = 1; j < 4; ++j) {
            sumLo = _mm_add_epi32(sumLo, _mm_madd_epi16(lo[j], c.pair[n][j]));
            sumHi = _mm_add_epi32(sumHi, _mm_madd_epi16(hi[j], c.pair[n][j]));
        }
        sumLo = _mm_sra_epi32(_mm_add_epi32(sumLo, round), count);
        sumHi = _mm_sra_epi32(_mm_add_epi32(sumHi, round), count);
        out[n] = _mm_packs_epi32(sumLo, sumHi);
    }
}

}  // namespace

// Both passes run on eight lines at once: the rows (after a transpose, lane =
// row), whose outputs are already the columns' inputs by column, then a
// transpose gives lane = column and the outputs come out as rows.
void h261InverseDctSse2(const int16_t* in, int16_t* out) {
    __m128i v[8];
    for (int y = 0; y < 8; ++y)
        v[y] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * y));
    idctTranspose8(v);
    __m128i mid[8];  // mid[n]: output n of every row
    idctPassSse2(v, kIdctRowShift, mid);
    idctTranspose8(mid);  // mid[y]: lane x = output x of row y
    __m128i rows[8];
    idctPassSse2(mid, kIdctColShift, rows);
    const __m128i minV = _mm_set1_epi16(-256);
    const __m128i maxV = _mm_set1_epi16(255);
    for (int n = 0; n < 8; ++n) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * n),
                         _mm_min_epi16(_mm_max_epi16(rows[n], minV), maxV));
    }
}
#else
void h261InverseDctSse2(const int16_t* in, int16_t* out) {
    h261InverseDctPlain(in, out);
}
#endif

void h261InverseDct(const int16_t* in, int16_t* out) {
    h261InverseDctSse2(in, out);
}

// Row 0 alone is non-zero: every row output is dc times the first basis value
// (the same for every n), and so is every column output of that value.
int16_t h261InverseDctOfDc(int16_t dc) {
    const int32_t c0 = dctBasis().idct[0][0];
    const int16_t mid = idctSaturate16(idctRound(static_cast<int32_t>(dc) * c0, kIdctRowShift));
    return static_cast<int16_t>(std::clamp<int32_t>(idctRound(mid * c0, kIdctColShift), -256, 255));
}

void h261ZeroBlock(int16_t* block) {
    std::memset(block, 0, 64 * sizeof(int16_t));
}
