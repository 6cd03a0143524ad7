// Window, all-pole and all-zero filters, Levinson-Durbin recursion, random
// numbers and square roots of the signal library.
#include "jitterbuffer/spl/Spl.h"

namespace {

constexpr int kSplLevinsonMaxOrder = 20;
// Clamp of the filters' Q12 sums, so that after rounding they fit 16 bits.
constexpr int64_t kSplFilterSumMax = 134215679;
constexpr int64_t kSplFilterSumMin = -134217728;

int16_t splFiltHi(int32_t v) {
    return static_cast<int16_t>(v >> 16);
}

int16_t splFiltLow(int32_t v, int16_t hi) {
    return static_cast<int16_t>(SplSubW32(v, SplShlW32(hi, 16)) >> 1);
}

// hi/low value back to 32 bits.
int32_t splFiltJoin(int16_t hi, int16_t low) {
    return SplAddW32(SplShlW32(hi, 16), SplShlW32(low, 1));
}

// (a * b) in Q31 from two hi/low values, as the recursion multiplies them.
int32_t splFiltMulHiLo(int16_t aHi, int16_t aLow, int16_t bHi, int16_t bLow) {
    return SplShlW32(SplAddW32(SplAddW32(SplMul16(aHi, bHi), SplMul16(aHi, bLow) >> 15),
                               SplMul16(aLow, bHi) >> 15),
                     1);
}

int32_t splFiltAbs(int32_t v) {
    return v < 0 ? SplNegW32(v) : v;
}

// 1 - K^2 in Q31 for K in hi/low form.
int32_t splFiltOneMinusSquare(int16_t kHi, int16_t kLow) {
    int32_t sq = SplShlW32(SplAddW32(SplMul16(kHi, kLow) >> 14, SplMul16(kHi, kHi)), 1);
    sq = splFiltAbs(sq);
    return SplSubW32(0x7FFFFFFF, sq);
}

}  // namespace

void SplHannRise(int16_t* out, int size) {
    if (out == nullptr || size <= 0) return;
    const int32_t factor =
        SplDiv32By16(0x40000000, static_cast<int16_t>(size > 32767 ? 32767 : size));
    int32_t index = size <= 512 ? -0x200000 : -0x100000;
    for (int i = 0; i < size; ++i) {
        index = SplAddW32(index, factor);
        int k = index >> 22;
        // Sizes above 1024 would start below the table; clamp to its range.
        if (k < 0) k = 0;
        if (k >= kSplHannLength) k = kSplHannLength - 1;
        out[i] = kSplHannRise[k];
    }
}

int SplArFilterHiLo(const int16_t* aQ12, int aLength, const int16_t* x, int xLength,
                    int16_t* stateHi, int stateHiLength, int16_t* stateLow, int stateLowLength,
                    int16_t* outHi, int16_t* outLow) {
    (void)stateLowLength;
    for (int i = 0; i < xLength; ++i) {
        int32_t hi = SplShlW32(x[i], 12);
        int32_t lo = 0;
        for (int j = 1; j < aLength; ++j) {
            const int back = i - j;  // output index j samples back
            int16_t yHi;
            int16_t yLow;
            if (back >= 0) {
                yHi = outHi[back];
                yLow = outLow[back];
            } else {
                yHi = stateHi[stateHiLength + back];
                yLow = stateLow[stateHiLength + back];
            }
            hi = SplSubW32(hi, SplMul16(aQ12[j], yHi));
            lo = SplSubW32(lo, SplMul16(aQ12[j], yLow));
        }
        hi = SplAddW32(hi, lo >> 12);
        outHi[i] = static_cast<int16_t>(SplAddW32(hi, 2048) >> 12);
        outLow[i] = static_cast<int16_t>(SplSubW32(hi, SplShlW32(outHi[i], 12)));
    }
    if (xLength >= stateHiLength) {
        SplCopyTail(outHi, xLength, aLength - 1, stateHi);
        SplCopyTail(outLow, xLength, aLength - 1, stateLow);
    } else {
        for (int i = 0; i < stateHiLength - xLength; ++i) {
            stateHi[i] = stateHi[i + xLength];
            stateLow[i] = stateLow[i + xLength];
        }
        for (int i = 0; i < xLength; ++i) {
            stateHi[stateHiLength - xLength + i] = outHi[i];
            stateLow[stateHiLength - xLength + i] = outLow[i];
        }
    }
    return xLength;
}

int WebRtcSpl_FilterARFastQ12(const int16_t* in, int16_t* out, const int16_t* aQ12, int aLength,
                              int length) {
    // "data_length > 0" and "coefficients_length > 1": refused, not crashed on.
    if (length <= 0 || aLength <= 1) return -1;
    for (int i = 0; i < length; ++i) {
        int64_t sum = 0;
        for (int j = aLength - 1; j > 0; --j) sum += static_cast<int64_t>(aQ12[j]) * out[i - j];
        int64_t o = static_cast<int64_t>(aQ12[0]) * in[i] - sum;
        if (o > kSplFilterSumMax) o = kSplFilterSumMax;
        if (o < kSplFilterSumMin) o = kSplFilterSumMin;
        out[i] = static_cast<int16_t>((o + 2048) >> 12);
    }
    return 0;
}

void SplMaFilterQ12(const int16_t* in, int16_t* out, const int16_t* bQ12, int bLength, int length) {
    for (int i = 0; i < length; ++i) {
        int64_t o = 0;
        for (int j = 0; j < bLength; ++j) o += static_cast<int64_t>(bQ12[j]) * in[i - j];
        if (o > kSplFilterSumMax) o = kSplFilterSumMax;
        if (o < kSplFilterSumMin) o = kSplFilterSumMin;
        out[i] = static_cast<int16_t>((o + 2048) >> 12);
    }
}

int SplLevinson(const int32_t* r, int16_t* aQ12, int16_t* kQ15, int order) {
    if (order < 1 || order > kSplLevinsonMaxOrder) return 0;
    int16_t rHi[kSplLevinsonMaxOrder + 1];
    int16_t rLow[kSplLevinsonMaxOrder + 1];
    int16_t aHi[kSplLevinsonMaxOrder + 1] = {};
    int16_t aLow[kSplLevinsonMaxOrder + 1] = {};
    int16_t updHi[kSplLevinsonMaxOrder + 1] = {};
    int16_t updLow[kSplLevinsonMaxOrder + 1] = {};

    // 1. Normalise by the shift of r[0]; keep hi/low.
    int norm = SplNormShift(r[0]);
    for (int i = 0; i <= order; ++i) {
        const int32_t v = SplShlW32(r[i], norm);
        rHi[i] = splFiltHi(v);
        rLow[i] = splFiltLow(v, rHi[i]);
    }

    // 2. K1 = -r1 / r0 in Q31.
    const int32_t r1 = splFiltJoin(rHi[1], rLow[1]);
    int32_t t = SplDivBySplit(splFiltAbs(r1), rHi[0], rLow[0]);
    if (r1 > 0) t = SplNegW32(t);
    int16_t kHi = splFiltHi(t);
    int16_t kLow = splFiltLow(t, kHi);
    kQ15[0] = kHi;
    t >>= 4;  // A1 in Q27
    aHi[1] = splFiltHi(t);
    aLow[1] = splFiltLow(t, aHi[1]);

    // 3. alpha = r0 (1 - K1^2).
    int32_t oneMinus = splFiltOneMinusSquare(kHi, kLow);
    int16_t tHi = splFiltHi(oneMinus);
    int16_t tLow = splFiltLow(oneMinus, tHi);
    int32_t alpha = splFiltMulHiLo(rHi[0], rLow[0], tHi, tLow);
    int alphaExp = SplNormShift(alpha);
    alpha = SplShlW32(alpha, alphaExp);
    int16_t alphaHi = splFiltHi(alpha);
    int16_t alphaLow = splFiltLow(alpha, alphaHi);

    // 4. The recursion.
    for (int i = 2; i <= order; ++i) {
        int32_t sum = 0;
        for (int j = 1; j < i; ++j) {
            sum = SplAddW32(sum, SplShlW32(SplMul16(rHi[j], aHi[i - j]), 1));
            sum = SplAddW32(sum, SplShlW32(SplAddW32(SplMul16(rHi[j], aLow[i - j]) >> 15,
                                                     SplMul16(rLow[j], aHi[i - j]) >> 15),
                                           1));
        }
        sum = SplShlW32(sum, 4);
        sum = SplAddW32(sum, splFiltJoin(rHi[i], rLow[i]));

        int32_t k = SplDivBySplit(splFiltAbs(sum), alphaHi, alphaLow);
        if (sum > 0) k = SplNegW32(k);
        norm = SplNormShift(k);
        if (alphaExp <= norm || k == 0) {
            k = SplShlW32(k, alphaExp);
        } else {
            k = k > 0 ? 0x7FFFFFFF : static_cast<int32_t>(0x80000000u);
        }
        kHi = splFiltHi(k);
        kLow = splFiltLow(k, kHi);
        kQ15[i - 1] = kHi;
        const int32_t absK = kHi < 0 ? -static_cast<int32_t>(kHi) : kHi;
        if (absK > 32750) return 0;  // unstable

        for (int j = 1; j < i; ++j) {
            int32_t a = splFiltJoin(aHi[j], aLow[j]);
            a = SplAddW32(a, SplShlW32(SplAddW32(SplAddW32(SplMul16(kHi, aHi[i - j]),
                                                           SplMul16(kHi, aLow[i - j]) >> 15),
                                                 SplMul16(kLow, aHi[i - j]) >> 15),
                                       1));
            updHi[j] = splFiltHi(a);
            updLow[j] = splFiltLow(a, updHi[j]);
        }
        k >>= 4;  // Q27
        updHi[i] = splFiltHi(k);
        updLow[i] = splFiltLow(k, updHi[i]);

        oneMinus = splFiltOneMinusSquare(kHi, kLow);
        tHi = splFiltHi(oneMinus);
        tLow = splFiltLow(oneMinus, tHi);
        alpha = splFiltMulHiLo(alphaHi, alphaLow, tHi, tLow);
        norm = SplNormShift(alpha);
        alpha = SplShlW32(alpha, norm);
        alphaHi = splFiltHi(alpha);
        alphaLow = splFiltLow(alpha, alphaHi);
        alphaExp += norm;

        for (int j = 1; j <= i; ++j) {
            aHi[j] = updHi[j];
            aLow[j] = updLow[j];
        }
    }

    // 5. Q27 to Q12 with rounding.
    aQ12[0] = 4096;
    for (int i = 1; i <= order; ++i) {
        const int32_t a = splFiltJoin(aHi[i], aLow[i]);
        aQ12[i] = static_cast<int16_t>(SplAddW32(SplShlW32(a, 1), 32768) >> 16);
    }
    return 1;
}

uint32_t SplNextSeed(uint32_t* seed) {
    *seed = (*seed * 69069u + 1u) & 0x7FFFFFFFu;
    return *seed;
}

int16_t SplRandUniform(uint32_t* seed) {
    return static_cast<int16_t>(SplNextSeed(seed) >> 16);
}

int16_t SplRandGauss(uint32_t* seed) {
    return kSplGauss[(SplNextSeed(seed) >> 23) & 511u];
}

int SplRandUniformFill(int16_t* out, int count, uint32_t* seed) {
    for (int i = 0; i < count; ++i) out[i] = SplRandUniform(seed);
    return count;
}

int32_t SplSqrtSeries(int32_t x) {
    // 1 + h - 0.5 h^2 + 0.5 h^3 - 0.625 h^4 + 0.875 h^5 with h = x/2 - 0.5.
    int32_t a = SplSubW32(x >> 1, 0x40000000);
    const int16_t h = static_cast<int16_t>(a >> 16);
    a = SplAddW32(SplAddW32(a, 0x40000000), 0x40000000);
    const int32_t b = SplShlW32(SplMul16(h, h), 1);
    a = SplAddW32(a, SplNegW32(b) >> 1);
    int32_t t = SplNegW32(b) >> 16;
    t = SplShlW32(SplMulW32(t, t), 1);
    int16_t t16 = static_cast<int16_t>(t >> 16);
    a = SplAddW32(a, SplShlW32(SplMul16(t16, -20480), 1));
    t = SplShlW32(SplMul16(h, t16), 1);
    t16 = static_cast<int16_t>(t >> 16);
    a = SplAddW32(a, SplShlW32(SplMul16(t16, 28672), 1));
    t16 = static_cast<int16_t>(b >> 16);
    t = SplShlW32(SplMul16(h, t16), 1);
    a = SplAddW32(a, t >> 1);
    return SplAddW32(a, 32768);
}

int32_t SplSqrtApprox(int32_t value) {
    if (value == 0) return 0;
    const int s = SplNormShift(value);
    int32_t a = SplShlW32(value, s);
    a = a < 0x7FFF8000 ? a + 32768 : 0x7FFFFFFF;
    const int16_t x = static_cast<int16_t>(a >> 16);
    const int n = s >> 1;  // the de-normalising right shift
    a = SplShlW32(x, 16);
    if (a < 0) a = SplNegW32(a);
    a = SplSqrtSeries(a);
    if (2 * n == s) {
        const int16_t t16 = static_cast<int16_t>(a >> 16);
        a = SplAddW32(SplShlW32(SplMul16(23170, t16), 1), 32768);
        a = (a & 0x7FFF0000) >> 15;
    } else {
        a >>= 16;
    }
    a &= 0x0000FFFF;
    return a >> n;
}

int32_t SplIntSqrt(int32_t value) {
    int64_t v = value;
    int64_t root = 0;
    for (int n = 15; n >= 0; --n) {
        const int64_t attempt = root + (int64_t{1} << n);
        if (v >= (attempt << n)) {
            v -= attempt << n;
            root |= int64_t{2} << n;
        }
    }
    return static_cast<int32_t>(root >> 1);
}
