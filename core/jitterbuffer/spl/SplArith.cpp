// Divisions, bit counts, vector fills, shifts, gains, dot products, energies
// and correlations of the signal library.
#include "jitterbuffer/spl/Spl.h"

#include <cstring>

namespace {

// 16-bit absolute value as the peak searches see it: -32768 stays -32768.
int16_t splArithAbs16Wrapped(int16_t v) {
    return v < 0 ? static_cast<int16_t>(-static_cast<int32_t>(v)) : v;
}

// Keeps the low 16 bits, so values out of range wrap: 40000 becomes -25536.
int16_t splArithTrunc16(int32_t v) {
    return static_cast<int16_t>(v);
}

}  // namespace

uint32_t SplDivU32ByU16(uint32_t num, uint16_t den) {
    if (den == 0) return 0xFFFFFFFFu;
    return num / den;
}

int32_t SplDiv32By16(int32_t num, int16_t den) {
    if (den == 0) return 0x7FFFFFFF;
    // INT32_MIN / -1 is the one quotient that does not fit: it wraps.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(num) / den));
}

int16_t SplDiv32By16Short(int32_t num, int16_t den) {
    if (den == 0) return 0x7FFF;
    // The quotient is cut to its low 16 bits, not saturated: 100000 / 1 gives -31072.
    return static_cast<int16_t>(static_cast<int64_t>(num) / den);
}

// Binary long division, one fractional bit per round. For 1/4 the second round sets the only bit,
// giving 2^29, which is 0.25 in Q31. When |num| >= |den|, or den is 0, every round sets its bit
// and the magnitude is 0x7FFFFFFF.
int32_t SplDivToQ31(int32_t num, int32_t den) {
    if (num == 0) return 0;
    int changeSign = 0;
    // Widened before negating, because the magnitude of INT32_MIN does not fit 32 bits. The 31
    // doublings below need the 64 bits too.
    uint64_t n = static_cast<uint64_t>(num < 0 ? -static_cast<int64_t>(num) : num);
    uint64_t d = static_cast<uint64_t>(den < 0 ? -static_cast<int64_t>(den) : den);
    if (num < 0) ++changeSign;
    if (den < 0) ++changeSign;
    uint32_t div = 0;
    for (int k = 0; k < 31; ++k) {
        div <<= 1;
        n <<= 1;
        if (n >= d) {
            n -= d;
            div += 1;
        }
    }
    int32_t result = static_cast<int32_t>(div);
    return changeSign == 1 ? SplNegW32(result) : result;
}

// The denominator must be normalised: from denHi = 16384 upward the first estimate fits 16 bits,
// below that it does not. For 0.25 / 0.5 (num 0x20000000, denHi 16384, denLow 0) the estimate is
// 32767 and the result 0x3FFFFFF8, just under 0.5 in Q31.
int32_t SplDivBySplit(int32_t num, int16_t denHi, int16_t denLow) {
    // Start from 0x1FFFFFFF / denHi (Q14), one Newton-Raphson step to 1/den
    // (Q29), then the product with num in hi/low parts (Q28), shifted to Q31.
    const int16_t approx = static_cast<int16_t>(SplDiv32By16(0x1FFFFFFF, denHi));
    int32_t t = SplAddW32(SplShlW32(SplMul16(denHi, approx), 1),
                          SplShlW32(SplMul16(denLow, approx) >> 15, 1));
    // This is 2 - den x estimate in Q30, the Newton-Raphson correction factor, with 0x7FFFFFFF
    // standing for 2.0.
    t = SplSubW32(0x7FFFFFFF, t);
    int16_t tHi = static_cast<int16_t>(t >> 16);
    int16_t tLow = static_cast<int16_t>(SplSubW32(t, SplShlW32(tHi, 16)) >> 1);
    t = SplShlW32(SplAddW32(SplMul16(tHi, approx), SplMul16(tLow, approx) >> 15), 1);
    tHi = static_cast<int16_t>(t >> 16);
    tLow = static_cast<int16_t>(SplSubW32(t, SplShlW32(tHi, 16)) >> 1);
    const int16_t numHi = static_cast<int16_t>(num >> 16);
    const int16_t numLow = static_cast<int16_t>(SplSubW32(num, SplShlW32(numHi, 16)) >> 1);
    t = SplAddW32(SplAddW32(SplMul16(numHi, tHi), SplMul16(numHi, tLow) >> 15),
                  SplMul16(numLow, tHi) >> 15);
    return SplShlW32(t, 3);
}

int16_t SplBitLength(uint32_t value) {
    int16_t bits = 0;
    while (value != 0) {
        ++bits;
        value >>= 1;
    }
    return bits;
}

// Negative values are complemented so that their leading sign bits count like leading zeros: 1 and
// -2 both give 30. Both 0 and -1 would reach __builtin_clz with 0, which is undefined, so they
// return early.
int16_t SplNormShift(int32_t value) {
    if (value == 0) return 0;
    uint32_t v = static_cast<uint32_t>(value < 0 ? ~value : value);
    if (v == 0) return 31;
    return static_cast<int16_t>(__builtin_clz(v) - 1);
}

int16_t SplLeadingZeros(uint32_t value) {
    if (value == 0) return 0;
    return static_cast<int16_t>(__builtin_clz(value));
}

void SplFill16(int16_t* v, int16_t value, int count) {
    for (int i = 0; i < count; ++i) v[i] = value;
}

void SplFill32(int32_t* v, int32_t value, int count) {
    for (int i = 0; i < count; ++i) v[i] = value;
}

int SplZero16(int16_t* v, int count) {
    SplFill16(v, 0, count);
    return count;
}

int SplZero32(int32_t* v, int count) {
    SplFill32(v, 0, count);
    return count;
}

int SplOnes16(int16_t* v, int count) {
    SplFill16(v, 1, count);
    return count;
}

int SplOnes32(int32_t* v, int count) {
    SplFill32(v, 1, count);
    return count;
}

// dstEnd is the last element of the destination, which is filled towards lower addresses; count -
// 1 elements must exist before it.
void SplCopyReversed(int16_t* dstEnd, const int16_t* src, int count) {
    for (int i = 0; i < count; ++i) dstEnd[-i] = src[i];
}

// memmove allows out to overlap the input, as when a buffer's tail is moved to its front. count
// must not exceed inLength.
int SplCopyTail(const int16_t* in, int inLength, int count, int16_t* out) {
    if (count > 0) std::memmove(out, in + (inLength - count), sizeof(int16_t) * count);
    return count;
}

// A positive shift goes right, a negative one left. Bits pushed out on the left are lost, as the
// result wraps instead of saturating.
void SplShift16(int16_t* out, int count, const int16_t* in, int shift) {
    for (int i = 0; i < count; ++i) {
        out[i] = shift > 0 ? static_cast<int16_t>(in[i] >> shift)
                           : splArithTrunc16(SplShlW32(in[i], -shift));
    }
}

void SplShift32(int32_t* out, int count, const int32_t* in, int shift) {
    for (int i = 0; i < count; ++i) {
        out[i] = shift > 0 ? (in[i] >> shift) : SplShlW32(in[i], -shift);
    }
}

void SplShift32To16(int16_t* out, int count, const int32_t* in, int shift) {
    for (int i = 0; i < count; ++i) {
        // The 64-bit intermediate keeps the bits of a left shift, so the clamp sees the true
        // value: 20000 with shift -1 becomes 40000 and is held at 32767.
        int64_t v = shift >= 0 ? (static_cast<int64_t>(in[i]) >> shift)
                               : static_cast<int64_t>(in[i]) * (int64_t{1} << -shift);
        if (v > 32767) v = 32767;
        if (v < -32768) v = -32768;
        out[i] = static_cast<int16_t>(v);
    }
}

int16_t SplSaturate16(int32_t value) {
    if (value > 32767) return 32767;
    if (value < -32768) return -32768;
    return static_cast<int16_t>(value);
}

// Wraps where SplGain16Sat clamps. For input 20000, gain 24576 and shift 13 the scaled value is
// 60000: this routine yields -5536, the other 32767.
void SplGain16(const int16_t* in, int16_t* out, int16_t gain, int count, int shift) {
    for (int i = 0; i < count; ++i) out[i] = splArithTrunc16(SplMul16(in[i], gain) >> shift);
}

void SplGain16Sat(const int16_t* in, int16_t* out, int16_t gain, int count, int shift) {
    for (int i = 0; i < count; ++i) out[i] = SplSaturate16(SplMul16(in[i], gain) >> shift);
}

// Each product has its own shift, so the two gains may be in different Q formats; each is
// truncated before the sum.
void SplMix2(const int16_t* in1, int16_t gain1, int shift1, const int16_t* in2, int16_t gain2,
             int shift2, int16_t* out, int count) {
    for (int i = 0; i < count; ++i) {
        out[i] = splArithTrunc16(
            SplAddW32(SplMul16(in1[i], gain1) >> shift1, SplMul16(in2[i], gain2) >> shift2));
    }
}

void SplMultiplyElements(int16_t* out, const int16_t* in, const int16_t* win, int count,
                         int shift) {
    for (int i = 0; i < count; ++i) out[i] = splArithTrunc16(SplMul16(in[i], win[i]) >> shift);
}

// winEnd is the last window element and is read backwards, which lets one rising window table
// serve as the falling half too.
void SplMultiplyReversed(int16_t* out, const int16_t* in, const int16_t* winEnd, int count,
                         int shift) {
    for (int i = 0; i < count; ++i) out[i] = splArithTrunc16(SplMul16(in[i], winEnd[-i]) >> shift);
}

void SplAddShift(int16_t* out, const int16_t* in1, const int16_t* in2, int count, int shift) {
    for (int i = 0; i < count; ++i) out[i] = splArithTrunc16((in1[i] + in2[i]) >> shift);
}

// The offset is added before the shift, so it can act as a rounding term, such as 8192 with shift
// 14. The old out value is added after it, unscaled.
void SplAddScaledTo(int16_t* out, const int16_t* in, int16_t gain, int32_t offset, int shift,
                    int count) {
    for (int i = 0; i < count; ++i) {
        out[i] =
            splArithTrunc16(SplAddW32(out[i], SplAddW32(offset, SplMul16(in[i], gain)) >> shift));
    }
}

void SplScaleOffset(int16_t* out, const int16_t* in, int16_t gain, int32_t offset, int shift,
                    int count) {
    for (int i = 0; i < count; ++i) {
        out[i] = splArithTrunc16(SplAddW32(offset, SplMul16(in[i], gain)) >> shift);
    }
}

// The shift is applied to each product, not to the sum, to leave headroom while accumulating. The
// result is therefore scaled down by 2^shift.
int32_t SplDotScaled(const int16_t* a, const int16_t* b, int count, int shift) {
    shift = SplClampShift(shift);
    int32_t sum = 0;
    for (int i = 0; i < count; ++i) sum = SplAddW32(sum, SplMul16(a[i], b[i]) >> shift);
    return sum;
}

// Finds the right shift that lets `times` squares of the peak be added in 32 bits. With peak 10000
// and times 160, the count needs 8 bits and the square has 4 spare bits, so the shift is 4 and the
// sum is at most 160 x 6250000 = 10^9.
int SplSquareScaling(const int16_t* in, int count, int times) {
    const int bits = SplBitLength(static_cast<uint32_t>(times));
    int16_t peak = -1;
    for (int i = 0; i < count; ++i) {
        const int16_t a = splArithAbs16Wrapped(in[i]);
        if (a > peak) peak = a;
    }
    // Empty or silent input has no peak to scale for, so the products stay unshifted.
    if (peak <= 0) return 0;
    const int t = SplNormShift(SplMul16(peak, peak));
    return t > bits ? 0 : bits - t;
}

// The scaling follows from the data, so energies of two signals compare only after their shifts
// are brought into line. outShift may be null if the caller does not need it.
int32_t SplEnergyScaled(const int16_t* in, int count, int* outShift) {
    const int shift = SplSquareScaling(in, count, count);
    int32_t energy = 0;
    for (int i = 0; i < count; ++i) energy = SplAddW32(energy, SplMul16(in[i], in[i]) >> shift);
    if (outShift != nullptr) *outShift = shift;
    return energy;
}

// r needs order + 1 entries. One shift, derived from the peak and the full count, serves every
// lag, so ratios such as r[k] / r[0] stay meaningful.
int SplAutocorr(const int16_t* in, int count, int order, int32_t* r, int* outShift) {
    if (order < 0) order = count;
    if (count < order) return -1;
    const int16_t peak = SplPeakAbs16(in, count);
    int shift = 0;
    if (peak > 0) {
        const int bits = SplBitLength(static_cast<uint32_t>(count));
        const int t = SplNormShift(SplMul16(peak, peak));
        shift = t > bits ? 0 : bits - t;
    }
    for (int k = 0; k <= order; ++k) {
        int32_t sum = 0;
        // Lag k has count - k products; at k = count there are none and r[k] is 0.
        for (int j = 0; j + k < count; ++j)
            sum = SplAddW32(sum, SplMul16(in[j], in[j + k]) >> shift);
        r[k] = sum;
    }
    if (outShift != nullptr) *outShift = shift;
    return order + 1;
}

int SplPeakAbsIndex16(const int16_t* in, int count) {
    if (in == nullptr || count <= 0) return -1;
    int index = 0;
    int best = -1;
    for (int i = 0; i < count; ++i) {
        // Computed as int, so -32768 counts as 32768 and beats 32767, unlike in the 16-bit
        // absolute value used for scaling.
        const int a = in[i] < 0 ? -in[i] : in[i];
        // Strict comparison returns the first of equal peaks. Starting from -1 makes an all-zero
        // input give index 0.
        if (a > best) {
            best = a;
            index = i;
        }
    }
    return index;
}

// Signed search: the largest value wins, not the largest magnitude, and the earliest among equals.
// The -1 for null or empty input must be checked before the result is used as an index.
int SplPeakIndex16(const int16_t* in, int count) {
    if (in == nullptr || count <= 0) return -1;
    int index = 0;
    for (int i = 1; i < count; ++i) {
        if (in[i] > in[index]) index = i;
    }
    return index;
}

int SplPeakIndex32(const int32_t* in, int count) {
    if (in == nullptr || count <= 0) return -1;
    int index = 0;
    for (int i = 1; i < count; ++i) {
        if (in[i] > in[index]) index = i;
    }
    return index;
}

// For {3, -7, -7} the result is 1, since a later equal value does not replace the first.
int SplTroughIndex16(const int16_t* in, int count) {
    if (in == nullptr || count <= 0) return -1;
    int index = 0;
    for (int i = 1; i < count; ++i) {
        if (in[i] < in[index]) index = i;
    }
    return index;
}

// Compares the values directly without negating or subtracting, so INT32_MIN is handled like any
// other value.
int SplTroughIndex32(const int32_t* in, int count) {
    if (in == nullptr || count <= 0) return -1;
    int index = 0;
    for (int i = 1; i < count; ++i) {
        if (in[i] < in[index]) index = i;
    }
    return index;
}
