// The variant table: routines reached through function pointers so that a
// faster variant could be installed per processor. Here it always holds the
// portable variants; SplInitOnce installs them once per process. The table
// starts out holding them as well, and its slots are atomics, so calls before
// or during the initialisation are safe.
#include "jitterbuffer/spl/Spl.h"
#include "jitterbuffer/spl/detail/SplPortable.h"

#include <atomic>
#include <mutex>

namespace {

int16_t splVarPeakAbs16(const int16_t* in, int count) {
    if (in == nullptr || count < 1) return -1;
    int32_t peak = 0;
    for (int i = 0; i < count; ++i) {
        const int32_t a = in[i] < 0 ? -static_cast<int32_t>(in[i]) : in[i];
        if (a > peak) peak = a;
    }
    return static_cast<int16_t>(peak > 32767 ? 32767 : peak);
}

int32_t splVarPeakAbs32(const int32_t* in, int count) {
    if (in == nullptr || count < 1) return -1;
    uint32_t peak = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t a =
            in[i] < 0 ? 0u - static_cast<uint32_t>(in[i]) : static_cast<uint32_t>(in[i]);
        if (a > peak) peak = a;
    }
    return static_cast<int32_t>(peak > 0x7FFFFFFFu ? 0x7FFFFFFFu : peak);
}

int16_t splVarPeak16(const int16_t* in, int count) {
    int16_t best = INT16_MIN;
    if (in == nullptr) return best;
    for (int i = 0; i < count; ++i) best = in[i] > best ? in[i] : best;
    return best;
}

int32_t splVarPeak32(const int32_t* in, int count) {
    int32_t best = INT32_MIN;
    if (in == nullptr) return best;
    for (int i = 0; i < count; ++i) best = in[i] > best ? in[i] : best;
    return best;
}

int16_t splVarTrough16(const int16_t* in, int count) {
    int16_t best = INT16_MAX;
    if (in == nullptr) return best;
    for (int i = 0; i < count; ++i) best = in[i] < best ? in[i] : best;
    return best;
}

int32_t splVarTrough32(const int32_t* in, int count) {
    int32_t best = INT32_MAX;
    if (in == nullptr) return best;
    for (int i = 0; i < count; ++i) best = in[i] < best ? in[i] : best;
    return best;
}

void splVarCrossCorr(int32_t* out, const int16_t* seq1, const int16_t* seq2, int length, int count,
                     int shift, int step) {
    shift = SplClampShift(shift);
    for (int i = 0; i < count; ++i) {
        const int16_t* s2 = seq2 + static_cast<long>(i) * step;
        int32_t sum = 0;
        for (int j = 0; j < length; ++j) sum = SplAddW32(sum, SplMul16(seq1[j], s2[j]) >> shift);
        out[i] = sum;
    }
}

int splVarDecimateFir(const int16_t* in, int inLength, int16_t* out, int outLength,
                      const int16_t* coef, int coefCount, int factor, int delay) {
    if (outLength <= 0 || coefCount <= 0) return -1;
    const long end = static_cast<long>(delay) + static_cast<long>(factor) * (outLength - 1) + 1;
    if (inLength < end) return -1;
    for (long i = delay; i < end; i += factor) {
        int32_t sum = 2048;  // one half in Q12
        for (int j = 0; j < coefCount; ++j) sum = SplAddW32(sum, SplMul16(coef[j], in[i - j]));
        *out++ = SplSaturate16(sum >> 12);
    }
    return 0;
}

int splVarMix2Rounded(const int16_t* in1, int16_t gain1, const int16_t* in2, int16_t gain2,
                      int shift, int16_t* out, int count) {
    if (in1 == nullptr || in2 == nullptr || out == nullptr || count <= 0 || shift < 0) return -1;
    const int32_t round = shift > 0 ? SplShlW32(1, shift - 1) : 0;
    for (int i = 0; i < count; ++i) {
        const int32_t sum =
            SplAddW32(SplAddW32(SplMul16(in1[i], gain1), SplMul16(in2[i], gain2)), round);
        out[i] = static_cast<int16_t>(sum >> shift);
    }
    return 0;
}

using SplPeakAbs16Fn = int16_t (*)(const int16_t*, int);
using SplPeakAbs32Fn = int32_t (*)(const int32_t*, int);
using SplCrossCorrFn = void (*)(int32_t*, const int16_t*, const int16_t*, int, int, int, int);
using SplDecimateFirFn = int (*)(const int16_t*, int, int16_t*, int, const int16_t*, int, int, int);
using SplMix2RoundedFn = int (*)(const int16_t*, int16_t, const int16_t*, int16_t, int, int16_t*,
                                 int);
using SplRealFftCreateFn = SplRealFft* (*)(int);
using SplRealFftFreeFn = void (*)(SplRealFft*);
using SplRealFftForwardFn = int (*)(SplRealFft*, const int16_t*, int16_t*);

struct SplVariantTable {
    std::atomic<SplPeakAbs16Fn> peakAbs16{splVarPeakAbs16};
    std::atomic<SplPeakAbs32Fn> peakAbs32{splVarPeakAbs32};
    std::atomic<SplPeakAbs16Fn> peak16{splVarPeak16};
    std::atomic<SplPeakAbs32Fn> peak32{splVarPeak32};
    std::atomic<SplPeakAbs16Fn> trough16{splVarTrough16};
    std::atomic<SplPeakAbs32Fn> trough32{splVarTrough32};
    std::atomic<SplCrossCorrFn> crossCorr{splVarCrossCorr};
    std::atomic<SplDecimateFirFn> decimateFir{splVarDecimateFir};
    std::atomic<SplMix2RoundedFn> mix2Rounded{splVarMix2Rounded};
    std::atomic<SplRealFftCreateFn> realFftCreate{SplRealFftCreatePortable};
    std::atomic<SplRealFftFreeFn> realFftFree{SplRealFftFreePortable};
    std::atomic<SplRealFftForwardFn> realFftForward{SplRealFftForwardPortable};
    std::atomic<SplRealFftForwardFn> realFftInverse{SplRealFftInversePortable};
};

SplVariantTable gSplVariants;
std::once_flag gSplVariantsOnce;

}  // namespace

void SplInitOnce() {
    std::call_once(gSplVariantsOnce, [] {
        gSplVariants.peakAbs16.store(splVarPeakAbs16, std::memory_order_relaxed);
        gSplVariants.peakAbs32.store(splVarPeakAbs32, std::memory_order_relaxed);
        gSplVariants.peak16.store(splVarPeak16, std::memory_order_relaxed);
        gSplVariants.peak32.store(splVarPeak32, std::memory_order_relaxed);
        gSplVariants.trough16.store(splVarTrough16, std::memory_order_relaxed);
        gSplVariants.trough32.store(splVarTrough32, std::memory_order_relaxed);
        gSplVariants.crossCorr.store(splVarCrossCorr, std::memory_order_relaxed);
        gSplVariants.decimateFir.store(splVarDecimateFir, std::memory_order_relaxed);
        gSplVariants.mix2Rounded.store(splVarMix2Rounded, std::memory_order_relaxed);
        gSplVariants.realFftCreate.store(SplRealFftCreatePortable, std::memory_order_relaxed);
        gSplVariants.realFftFree.store(SplRealFftFreePortable, std::memory_order_relaxed);
        gSplVariants.realFftForward.store(SplRealFftForwardPortable, std::memory_order_relaxed);
        gSplVariants.realFftInverse.store(SplRealFftInversePortable, std::memory_order_relaxed);
    });
}

int16_t SplPeakAbs16(const int16_t* in, int count) {
    return gSplVariants.peakAbs16.load(std::memory_order_relaxed)(in, count);
}

int32_t SplPeakAbs32(const int32_t* in, int count) {
    return gSplVariants.peakAbs32.load(std::memory_order_relaxed)(in, count);
}

int16_t SplPeak16(const int16_t* in, int count) {
    return gSplVariants.peak16.load(std::memory_order_relaxed)(in, count);
}

int32_t SplPeak32(const int32_t* in, int count) {
    return gSplVariants.peak32.load(std::memory_order_relaxed)(in, count);
}

int16_t SplTrough16(const int16_t* in, int count) {
    return gSplVariants.trough16.load(std::memory_order_relaxed)(in, count);
}

int32_t SplTrough32(const int32_t* in, int count) {
    return gSplVariants.trough32.load(std::memory_order_relaxed)(in, count);
}

void SplCrossCorr(int32_t* out, const int16_t* seq1, const int16_t* seq2, int length, int count,
                  int shift, int step) {
    gSplVariants.crossCorr.load(std::memory_order_relaxed)(out, seq1, seq2, length, count, shift,
                                                           step);
}

int SplDecimateFir(const int16_t* in, int inLength, int16_t* out, int outLength,
                   const int16_t* coefQ12, int coefCount, int factor, int delay) {
    return gSplVariants.decimateFir.load(std::memory_order_relaxed)(
        in, inLength, out, outLength, coefQ12, coefCount, factor, delay);
}

int SplMix2Rounded(const int16_t* in1, int16_t gain1, const int16_t* in2, int16_t gain2, int shift,
                   int16_t* out, int count) {
    return gSplVariants.mix2Rounded.load(std::memory_order_relaxed)(in1, gain1, in2, gain2, shift,
                                                                    out, count);
}

SplRealFft* SplRealFftCreate(int order) {
    return gSplVariants.realFftCreate.load(std::memory_order_relaxed)(order);
}

void SplRealFftFree(SplRealFft* fft) {
    gSplVariants.realFftFree.load(std::memory_order_relaxed)(fft);
}

int SplRealFftForward(SplRealFft* fft, const int16_t* realIn, int16_t* complexOut) {
    return gSplVariants.realFftForward.load(std::memory_order_relaxed)(fft, realIn, complexOut);
}

int SplRealFftInverse(SplRealFft* fft, const int16_t* complexIn, int16_t* realOut) {
    return gSplVariants.realFftInverse.load(std::memory_order_relaxed)(fft, complexIn, realOut);
}
