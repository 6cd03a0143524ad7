#include "audio/resampler/AudioResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Zeroth-order modified Bessel function, summed as its power series until a
// term falls below 1e-21 of the sum.
double resamplerBesselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    const double half = x / 2.0;
    for (int m = 1; m < 500; ++m) {
        term *= half / m;
        const double squared = term * term;
        sum += squared;
        if (squared < sum * 1e-21) break;
    }
    return sum;
}

int16_t resamplerRoundQ14(double value) {
    const double rounded = value < 0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5);
    return static_cast<int16_t>(std::clamp(rounded, -32768.0, 32767.0));
}

// Nearest integer, halves away from zero, saturated to 16 bits.
inline int16_t resamplerSaturate(double value) {
    if (value >= 32767.0) return 32767;
    if (value <= -32768.0) return -32768;
    return static_cast<int16_t>(static_cast<int>(value < 0 ? value - 0.5 : value + 0.5));
}

}  // namespace

int32_t AudioResampler::dotNarrowPlain(const int16_t* row, const int16_t* input) {
    int32_t sum = 0;
    for (int t = 0; t < kRowLength; ++t) sum += static_cast<int32_t>(row[t]) * input[t];
    return sum;
}

int32_t AudioResampler::dotNarrow(const int16_t* row, const int16_t* input) {
#if defined(__SSE2__)
    // Eight products a step, pairwise summed in 32 bits: exact, since a narrow
    // row's absolute sum times full scale stays below 2^31.
    static_assert(kRowLength >= 8);
    __m128i acc = _mm_setzero_si128();
    int t = 0;
    for (; t + 8 <= kRowLength; t += 8) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + t));
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + t));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(r, x));
    }
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
    int32_t sum = _mm_cvtsi128_si32(acc);
    for (; t < kRowLength; ++t) sum += static_cast<int32_t>(row[t]) * input[t];
    return sum;
#else
    return dotNarrowPlain(row, input);
#endif
}

AudioResampler::AudioResampler(int inputRate, int outputRate)
    : inputRate_(inputRate), outputRate_(outputRate) {
    creationResult_ = createFilter();
    hasFilter_ = creationResult_ == kOk;
}

int AudioResampler::getOutputLength(int n) const {
    if (n <= 0 || inputRate_ <= 0 || outputRate_ <= 0) return 0;
    return static_cast<int>(std::ceil(static_cast<double>(outputRate_) * n / inputRate_));
}

int AudioResampler::createFilter() {
    if (inputRate_ <= 0 || outputRate_ <= 0) return kErrorTooLarge;
    // 1. Reduce the rates by their common factors.
    int64_t m = inputRate_;
    int64_t l = outputRate_;
    for (int64_t d = 2; d <= std::min(m, l);) {
        if (m % d == 0 && l % d == 0) {
            m /= d;
            l /= d;
            d = 2;
        } else {
            ++d;
        }
    }
    // 3. Prototype length.
    int64_t k;
    if (l >= m) {
        k = static_cast<int64_t>(static_cast<double>(l) * 16.000005);
    } else {
        const float ratio =
            static_cast<float>(32.0 * static_cast<double>(l) / static_cast<double>(m));
        k = static_cast<int64_t>(static_cast<double>(m) * (static_cast<double>(ratio) + 0.00001) *
                                 0.5);
    }
    const int64_t n = std::max(l, m);
    // 4. The state must fit a 31-bit byte count.
    const int64_t bytes =
        2 * (((l + 7) / 8) * 8 + kRowLength * l) + 8 * (((l + 4) / 4) * 4) + 2 * k + 50;
    if (bytes >= (int64_t{1} << 31) - 2) return kErrorTooLarge;
    // The sample-picking path needs no table.
    m_ = static_cast<int>(m);
    l_ = static_cast<int>(l);
    try {
        // 5. Kaiser-windowed sinc.
        std::vector<double> h(static_cast<size_t>(k) + 1);
        const double i0Beta = resamplerBesselI0(kKaiserBeta);
        h[0] = kRollOff;
        for (int64_t i = 1; i <= k; ++i) {
            const double x = M_PI * static_cast<double>(i) / static_cast<double>(n);
            const double r = static_cast<double>(i) / static_cast<double>(k);
            h[i] = std::sin(kRollOff * x) / x *
                   resamplerBesselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0Beta;
        }
        // 6. Unit gain at 0 Hz for phase 0.
        double sum = h[0];
        for (int64_t i = n; i <= k; i += n) sum += 2.0 * h[i];
        // 7. Q14.
        prototype_.resize(h.size());
        for (size_t i = 0; i < h.size(); ++i)
            prototype_[i] = resamplerRoundQ14(h[i] / sum * 16384.0);
        // 8. One row per phase. Every row is laid out from input base - 16
        // (row 0's 33 taps; the other rows' 32 taps after a zero), padded with
        // zeros to kRowLength, so that one fixed-length loop serves all rows
        // and each output still uses exactly the taps of its phase.
        rows_.assign(static_cast<size_t>(l) * kRowLength, 0);
        int64_t rowNorm = 0;
        for (int64_t p = 0; p < l; ++p) {
            int16_t* row = &rows_[static_cast<size_t>(p) * kRowLength];
            const int first = p == 0 ? -kHalfLength : -kHalfLength + 1;
            int64_t norm = 0;
            for (int j = first; j <= kHalfLength; ++j) {
                const int64_t index = std::llabs(static_cast<int64_t>(j) * l - p);
                const int16_t c = index <= k ? prototype_[static_cast<size_t>(index)] : 0;
                row[j + kHalfLength] = c;
                norm += std::abs(static_cast<int>(c));
            }
            rowNorm = std::max(rowNorm, norm);
        }
        // A row whose absolute sum times full scale stays below 2^31 can sum
        // in 32 bits exactly (the vectorisable form); the others use 64.
        narrowSums_ = rowNorm * 32768 < (int64_t{1} << 31);
        // 9. Steps: the input advance after an output of each phase (with all
        // rows starting at base - 16 no row needs the one-sample correction).
        steps_.assign(static_cast<size_t>(l), 0);
        int64_t g = 0;
        for (int64_t i = 0; i < l; ++i, g += m) {
            steps_[static_cast<size_t>(g % l)] = static_cast<int16_t>((g + m) / l - g / l);
        }
    } catch (const std::bad_alloc&) {
        return kErrorNoMemory;
    }
    outputScale_ = kNorm / 16384.0 * std::min(1.0, static_cast<double>(l) / static_cast<double>(m));
    return kOk;
}

int AudioResampler::filterRun(int len, int16_t* out, int capacity, int written) {
    const int64_t base = static_cast<int64_t>(time_);
    int64_t phase =
        static_cast<int64_t>(std::floor((time_ - static_cast<double>(base)) * l_ + 0.5));
    int64_t b = base;
    if (phase >= l_) {
        phase -= l_;
        ++b;
    }
    const int16_t* input = history_ + (b - kHalfLength);
    int64_t o = phase + static_cast<int64_t>(l_) * b;
    const int64_t end = (static_cast<int64_t>(len) + base) * l_;
    const int16_t* rows = rows_.data();
    const int16_t* steps = steps_.data();
    const int64_t m = m_;
    const int64_t l = l_;
    int64_t p = phase;
    int outputs = 0;
    while (o < end) {
        // An output past the capacity is dropped: its position still advances.
        if (written + outputs < capacity) {
            const int16_t* row = rows + p * kRowLength;
            int64_t acc;
            if (narrowSums_) {
                acc = dotNarrow(row, input);
            } else {
                acc = 0;
                for (int t = 0; t < kRowLength; ++t) acc += static_cast<int32_t>(row[t]) * input[t];
            }
            out[written + outputs] = resamplerSaturate(static_cast<double>(acc) * outputScale_);
        }
        ++outputs;
        o += m;
        input += steps[p];
        p += m;
        while (p >= l) p -= l;
    }
    time_ += static_cast<double>(outputs) * m_ / l_;
    return outputs;
}

int AudioResampler::process(const int16_t* in, int16_t* out, int n, int capacity) {
    if (!hasFilter_) return -1;
    if (n <= 0 || in == nullptr) return 0;
    if (out == nullptr) capacity = 0;
    // Below 1/32: pick samples, leave the history alone.
    if (outputRate_ < inputRate_ / 32) {
        const int count = getOutputLength(n);
        const double step = static_cast<double>(inputRate_) / outputRate_;
        double position = 0.0;
        int written = 0;
        for (int i = 0; i < count; ++i, position += step) {
            const int index = std::min(n - 1, static_cast<int>(position));
            if (written < capacity) out[written++] = in[index];
        }
        return written;
    }
    int produced = 0;
    int consumed = 0;
    while (consumed < n) {
        const int take = std::min(n - consumed, kHistoryFill - historyCount_);
        std::memcpy(history_ + historyCount_, in + consumed,
                    static_cast<size_t>(take) * sizeof(int16_t));
        historyCount_ += take;
        consumed += take;
        const int len = historyCount_ - static_cast<int>(time_) - kHalfLength;
        if (len > 0) {
            produced += filterRun(len, out, capacity, produced);
            const int shift = static_cast<int>(time_) - kHalfLength;
            if (shift > 0) {
                std::memmove(history_, history_ + shift,
                             static_cast<size_t>(historyCount_ - shift) * sizeof(int16_t));
                historyCount_ -= shift;
                time_ -= shift;
            }
        } else if (take == 0) {
            break;  // cannot happen with a filter of this length; guards the loop
        }
    }
    return std::min(produced, capacity);
}
