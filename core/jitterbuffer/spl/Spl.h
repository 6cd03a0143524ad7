#pragma once

// The jitter-buffer engine's fixed-point signal-processing library.
//
// Conventions: 16-bit samples; 32-bit accumulators that wrap on overflow
// (computed with the modular helpers below, never by signed overflow) unless a
// routine says it saturates; right shifts of signed values are arithmetic;
// "Qn" means n fractional bits; a value in hi/low form is a 32-bit x held as
// hi = x >> 16 and low = (x - (hi << 16)) >> 1 (15 bits).
//
// Every routine works on caller-owned arrays and allocates nothing, except the
// real-FFT record. A few routines are reached through a variant table that
// SplInitOnce fills once per process with the portable variants (faster ones
// could be installed per processor); the table starts out holding the portable
// variants too, so a call before the initialisation is still safe.

#include <cstdint>

// ---------------------------------------------------------------------------
// Modular (wrapping) 32-bit arithmetic for the accumulators the routines let
// wrap, and left shifts of negative values, both without undefined behaviour.
inline int32_t SplAddW32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t SplSubW32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t SplMulW32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t SplNegW32(int32_t a) {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}
// a << s for 0 <= s < 32, wrapping like the hardware shift.
inline int32_t SplShlW32(int32_t a, int s) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) << s);
}
// a << s for s >= 0, a >> -s for s < 0 (the usual "shift by a signed count").
inline int32_t SplShiftW32(int32_t a, int s) {
    if (s >= 0) return s >= 32 ? 0 : SplShlW32(a, s);
    return -s >= 32 ? (a < 0 ? -1 : 0) : (a >> -s);
}
// A right-shift count held to 0..31, so that a scaling derived from silent
// input (which can exceed 31) shifts every product to its sign.
inline int SplClampShift(int s) {
    return s < 0 ? 0 : (s > 31 ? 31 : s);
}
// 16 x 16 -> 32 bit product (never overflows except -32768 x -32768, which
// wraps like the hardware multiply).
inline int32_t SplMul16(int16_t a, int16_t b) {
    return SplMulW32(a, b);
}

// ---------------------------------------------------------------------------
// Tables.
inline constexpr int kSplSineLength = 1024;
inline constexpr int kSplHannLength = 256;
inline constexpr int kSplGaussLength = 512;
// sin(2 pi k / 1024) in Q15; entry k + 256 is the cosine.
extern const int16_t kSplSine[kSplSineLength];
// Rising half Hann window, Q14: round(16384 sin^2(pi (k+1) / 512)).
extern const int16_t kSplHannRise[kSplHannLength];
// Unit-variance Gaussian sequence, Q13.
extern const int16_t kSplGauss[kSplGaussLength];
// Bit-reversal index pairs for 7 stages (56 pairs) and 8 stages (120 pairs),
// each pair as two consecutive entries.
inline constexpr int kSplBitRev7Pairs = 56;
inline constexpr int kSplBitRev8Pairs = 120;
extern const int16_t kSplBitRev7[2 * kSplBitRev7Pairs];
extern const int16_t kSplBitRev8[2 * kSplBitRev8Pairs];

// ---------------------------------------------------------------------------
// One-time set-up of the variant table (process-wide, thread safe).
void SplInitOnce();

// Divisions.
uint32_t SplDivU32ByU16(uint32_t num, uint16_t den);  // den 0: 0xFFFFFFFF
int32_t SplDiv32By16(int32_t num, int16_t den);       // den 0: 0x7FFFFFFF
int16_t SplDiv32By16Short(int32_t num, int16_t den);  // den 0: 0x7FFF
int32_t SplDivToQ31(int32_t num, int32_t den);        // |num|/|den| in Q31
int32_t SplDivBySplit(int32_t num, int16_t denHi, int16_t denLow);

// Bit counts.
int16_t SplBitLength(uint32_t value);     // significant bits, 0 for 0
int16_t SplNormShift(int32_t value);      // normalising left shift, 0 for 0
int16_t SplLeadingZeros(uint32_t value);  // leading zero bits, 0 for 0

// Vector fill and copy.
void SplFill16(int16_t* v, int16_t value, int count);
void SplFill32(int32_t* v, int32_t value, int count);
int SplZero16(int16_t* v, int count);
int SplZero32(int32_t* v, int count);
int SplOnes16(int16_t* v, int count);
int SplOnes32(int32_t* v, int count);
void SplCopyReversed(int16_t* dstEnd, const int16_t* src, int count);
int SplCopyTail(const int16_t* in, int inLength, int count, int16_t* out);

// Shifts and saturation.
void SplShift16(int16_t* out, int count, const int16_t* in, int shift);
void SplShift32(int32_t* out, int count, const int32_t* in, int shift);
void SplShift32To16(int16_t* out, int count, const int32_t* in, int shift);
int16_t SplSaturate16(int32_t value);

// Gains and mixes.
void SplGain16(const int16_t* in, int16_t* out, int16_t gain, int count, int shift);
void SplGain16Sat(const int16_t* in, int16_t* out, int16_t gain, int count, int shift);
void SplMix2(const int16_t* in1, int16_t gain1, int shift1, const int16_t* in2, int16_t gain2,
             int shift2, int16_t* out, int count);
int SplMix2Rounded(const int16_t* in1, int16_t gain1, const int16_t* in2, int16_t gain2, int shift,
                   int16_t* out, int count);  // variant table; -1 for bad arguments
void SplMultiplyElements(int16_t* out, const int16_t* in, const int16_t* win, int count, int shift);
void SplMultiplyReversed(int16_t* out, const int16_t* in, const int16_t* winEnd, int count,
                         int shift);
void SplAddShift(int16_t* out, const int16_t* in1, const int16_t* in2, int count, int shift);
void SplAddScaledTo(int16_t* out, const int16_t* in, int16_t gain, int32_t offset, int shift,
                    int count);
void SplScaleOffset(int16_t* out, const int16_t* in, int16_t gain, int32_t offset, int shift,
                    int count);

// Products, energies, correlations.
int32_t SplDotScaled(const int16_t* a, const int16_t* b, int count, int shift);
int SplSquareScaling(const int16_t* in, int count, int times);
int32_t SplEnergyScaled(const int16_t* in, int count, int* outShift);
// r[0..order] (order < 0: order = count); -1 when count < order, else order + 1.
int SplAutocorr(const int16_t* in, int count, int order, int32_t* r, int* outShift);
// out[i] = sum_{j<length} (seq1[j] * seq2[j + i*step]) >> shift, i < count (variant table).
void SplCrossCorr(int32_t* out, const int16_t* seq1, const int16_t* seq2, int length, int count,
                  int shift, int step);
// Decimating FIR in Q12 (variant table); 0 or -1.
int SplDecimateFir(const int16_t* in, int inLength, int16_t* out, int outLength,
                   const int16_t* coefQ12, int coefCount, int factor, int delay);

// Extremes.
int16_t SplPeakAbs16(const int16_t* in, int count);  // variant table
int32_t SplPeakAbs32(const int32_t* in, int count);  // variant table
int16_t SplPeak16(const int16_t* in, int count);     // variant table
int32_t SplPeak32(const int32_t* in, int count);     // variant table
int16_t SplTrough16(const int16_t* in, int count);   // variant table
int32_t SplTrough32(const int32_t* in, int count);   // variant table
int SplPeakAbsIndex16(const int16_t* in, int count);
int SplPeakIndex16(const int16_t* in, int count);
int SplPeakIndex32(const int32_t* in, int count);
int SplTroughIndex16(const int16_t* in, int count);
int SplTroughIndex32(const int32_t* in, int count);

// Window and filters.
void SplHannRise(int16_t* out, int size);
int SplArFilterHiLo(const int16_t* aQ12, int aLength, const int16_t* x, int xLength,
                    int16_t* stateHi, int stateHiLength, int16_t* stateLow, int stateLowLength,
                    int16_t* outHi, int16_t* outLow);
// All-pole filter; out must hold aLength - 1 previous outputs before out[0].
// Refuses (-1, nothing written) length < 1 or aLength < 2; else 0.
int WebRtcSpl_FilterARFastQ12(const int16_t* in, int16_t* out, const int16_t* aQ12, int aLength,
                              int length);
// All-zero filter; in must hold bLength - 1 previous inputs before in[0].
void SplMaFilterQ12(const int16_t* in, int16_t* out, const int16_t* bQ12, int bLength, int length);
// Levinson-Durbin; aQ12[0..order], kQ15[0..order-1]; 1 stable, 0 unstable.
int SplLevinson(const int32_t* r, int16_t* aQ12, int16_t* kQ15, int order);

// Random numbers.
uint32_t SplNextSeed(uint32_t* seed);
int16_t SplRandUniform(uint32_t* seed);
int16_t SplRandGauss(uint32_t* seed);
int SplRandUniformFill(int16_t* out, int count, uint32_t* seed);

// Square roots.
int32_t SplSqrtSeries(int32_t x);
int32_t SplSqrtApprox(int32_t value);
int32_t SplIntSqrt(int32_t value);

// Complex FFT over interleaved re/im pairs (2^stages points, at most 1024).
int SplFftComplex(int16_t* data, int stages, int mode);   // 0, or -1 (data unchanged)
int SplIfftComplex(int16_t* data, int stages, int mode);  // total scaling shift, or -1
void SplBitReversePermute(int16_t* data, int stages);

// Real FFT (allocates its record; not used by the engine itself).
struct SplRealFft;
SplRealFft* SplRealFftCreate(int order);  // order 0..10, else null
void SplRealFftFree(SplRealFft* fft);
// 2^order real samples in, 2^(order-1) + 1 complex values (interleaved) out; 0 or -1.
int SplRealFftForward(SplRealFft* fft, const int16_t* realIn, int16_t* complexOut);
// The conjugate-symmetric spectrum in (2^(order-1) + 1 complex values), 2^order
// real samples out; returns the inverse's scaling shift, or -1.
int SplRealFftInverse(SplRealFft* fft, const int16_t* complexIn, int16_t* realOut);
