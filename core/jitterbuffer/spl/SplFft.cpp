// Radix-2 complex FFT and inverse over interleaved 16-bit re/im pairs, the
// bit-reversal permutation and the real FFT record built on them.
#include "jitterbuffer/spl/Spl.h"
#include "jitterbuffer/spl/detail/SplPortable.h"

#include <new>

namespace {

constexpr int kSplFftMaxStages = 10;
constexpr int kSplFftMaxPoints = 1 << kSplFftMaxStages;
// Mode 1 computes the butterflies with 14 extra fractional bits and rounds.
constexpr int kSplFftExtraBits = 14;

void splFftSwapPair(int16_t* data, int a, int b) {
    const int16_t re = data[2 * a];
    const int16_t im = data[2 * a + 1];
    data[2 * a] = data[2 * b];
    data[2 * a + 1] = data[2 * b + 1];
    data[2 * b] = re;
    data[2 * b + 1] = im;
}

int16_t splFftNeg16(int16_t v) {
    return static_cast<int16_t>(-static_cast<int32_t>(v));
}

// One radix-2 pass over n points with butterfly span l (twiddle step 1 << k),
// each output scaled down by 1 << shift: the forward transform halves every
// pass (shift 1) and takes the conjugate twiddles; the inverse scales by the
// block peak. Mode 0 truncates; mode 1 keeps kSplFftExtraBits more bits and
// rounds.
void splFftPass(int16_t* data, int n, int l, int k, bool inverse, int mode, int shift) {
    const int istep = l << 1;
    const int32_t round = static_cast<int32_t>(8192) << shift;
    const int s = shift + kSplFftExtraBits;
    for (int m = 0; m < l; ++m) {
        const int w = m << k;
        const int16_t wr = kSplSine[w + 256];
        const int16_t wi = inverse ? kSplSine[w] : splFftNeg16(kSplSine[w]);
        for (int i = m; i < n; i += istep) {
            const int j = i + l;
            const int32_t pr = SplSubW32(SplMul16(wr, data[2 * j]), SplMul16(wi, data[2 * j + 1]));
            const int32_t pi = SplAddW32(SplMul16(wr, data[2 * j + 1]), SplMul16(wi, data[2 * j]));
            if (mode == 0) {
                const int32_t tr = pr >> 15;
                const int32_t ti = pi >> 15;
                const int32_t qr = data[2 * i];
                const int32_t qi = data[2 * i + 1];
                data[2 * j] = static_cast<int16_t>((qr - tr) >> shift);
                data[2 * j + 1] = static_cast<int16_t>((qi - ti) >> shift);
                data[2 * i] = static_cast<int16_t>((qr + tr) >> shift);
                data[2 * i + 1] = static_cast<int16_t>((qi + ti) >> shift);
            } else {
                const int32_t tr = SplAddW32(pr, 1) >> (15 - kSplFftExtraBits);
                const int32_t ti = SplAddW32(pi, 1) >> (15 - kSplFftExtraBits);
                const int32_t qr = SplShlW32(data[2 * i], kSplFftExtraBits);
                const int32_t qi = SplShlW32(data[2 * i + 1], kSplFftExtraBits);
                data[2 * j] = static_cast<int16_t>(SplAddW32(SplSubW32(qr, tr), round) >> s);
                data[2 * j + 1] = static_cast<int16_t>(SplAddW32(SplSubW32(qi, ti), round) >> s);
                data[2 * i] = static_cast<int16_t>(SplAddW32(SplAddW32(qr, tr), round) >> s);
                data[2 * i + 1] = static_cast<int16_t>(SplAddW32(SplAddW32(qi, ti), round) >> s);
            }
        }
    }
}

}  // namespace

struct SplRealFft {
    int order;
    int16_t buffer[2 * kSplFftMaxPoints + 4];
};

int SplFftComplex(int16_t* data, int stages, int mode) {
    if (stages < 0 || stages > kSplFftMaxStages) return -1;
    const int n = 1 << stages;
    int k = kSplFftMaxStages - 1;
    for (int l = 1; l < n; l <<= 1, --k) splFftPass(data, n, l, k, false, mode, 1);
    return 0;
}

int SplIfftComplex(int16_t* data, int stages, int mode) {
    if (stages < 0 || stages > kSplFftMaxStages) return -1;
    const int n = 1 << stages;
    int scale = 0;
    int k = kSplFftMaxStages - 1;
    for (int l = 1; l < n; l <<= 1, --k) {
        // Block scaling: shift 0, 1 or 2 by the current peak.
        int shift = 0;
        const int32_t peak = SplPeakAbs16(data, 2 * n);
        if (peak > 13573) ++shift;
        if (peak > 27146) ++shift;
        scale += shift;
        splFftPass(data, n, l, k, true, mode, shift);
    }
    return scale;
}

void SplBitReversePermute(int16_t* data, int stages) {
    if (stages == 7 || stages == 8) {
        const int16_t* pairs = stages == 7 ? kSplBitRev7 : kSplBitRev8;
        const int count = stages == 7 ? kSplBitRev7Pairs : kSplBitRev8Pairs;
        for (int p = 0; p < count; ++p) splFftSwapPair(data, pairs[2 * p], pairs[2 * p + 1]);
        return;
    }
    if (stages <= 0 || stages > kSplFftMaxStages) return;
    const int n = 1 << stages;
    for (int i = 1; i < n; ++i) {
        int r = 0;
        for (int b = 0; b < stages; ++b) r |= ((i >> b) & 1) << (stages - 1 - b);
        if (r > i) splFftSwapPair(data, i, r);
    }
}

SplRealFft* SplRealFftCreatePortable(int order) {
    if (order < 0 || order > kSplFftMaxStages) return nullptr;
    SplRealFft* fft = new (std::nothrow) SplRealFft();
    if (fft != nullptr) fft->order = order;
    return fft;
}

void SplRealFftFreePortable(SplRealFft* fft) {
    delete fft;
}

int SplRealFftForwardPortable(SplRealFft* fft, const int16_t* realIn, int16_t* complexOut) {
    if (fft == nullptr || realIn == nullptr || complexOut == nullptr) return -1;
    const int n = 1 << fft->order;
    for (int i = 0; i < n; ++i) {
        fft->buffer[2 * i] = realIn[i];
        fft->buffer[2 * i + 1] = 0;
    }
    SplBitReversePermute(fft->buffer, fft->order);
    const int result = SplFftComplex(fft->buffer, fft->order, 1);
    const int outCount = n >= 2 ? n + 2 : 2;
    for (int i = 0; i < outCount; ++i) complexOut[i] = fft->buffer[i];
    return result;
}

int SplRealFftInversePortable(SplRealFft* fft, const int16_t* complexIn, int16_t* realOut) {
    if (fft == nullptr || complexIn == nullptr || realOut == nullptr) return -1;
    const int n = 1 << fft->order;
    if (n < 2) {
        realOut[0] = complexIn[0];
        return 0;
    }
    for (int i = 0; i < n + 2; ++i) fft->buffer[i] = complexIn[i];
    for (int i = n + 2; i < 2 * n; i += 2) {
        fft->buffer[i] = complexIn[2 * n - i];
        fft->buffer[i + 1] = splFftNeg16(complexIn[2 * n - i + 1]);
    }
    SplBitReversePermute(fft->buffer, fft->order);
    const int scale = SplIfftComplex(fft->buffer, fft->order, 1);
    for (int i = 0; i < n; ++i) realOut[i] = fft->buffer[2 * i];
    return scale;
}
