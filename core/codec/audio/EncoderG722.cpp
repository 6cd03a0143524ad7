#include "codec/audio/CodecG722.h"

#include <array>
#include <cstring>

#include "codec/audio/G722Adpcm.h"

namespace {

// Ones' complement magnitude, 15 bits.
int32_t magnitude(int32_t e) {
    return e >= 0 ? e : -(e + 1);
}

// The transmit QMF over a window of 24 halved inputs x(j-23)..x(j), oldest
// first: xA + xB is the window times h in reverse order, and xA - xB the
// same with the taps of odd index negated (they make xB).
constexpr int kTxWindow = 24;
constexpr auto kTxSumTaps = [] {
    std::array<int16_t, kTxWindow> taps{};
    for (int t = 0; t < kTxWindow; ++t) {
        taps[kTxWindow - 1 - t] = static_cast<int16_t>(g722::kQmf[t]);
    }
    return taps;
}();
constexpr auto kTxDifferenceTaps = [] {
    std::array<int16_t, kTxWindow> taps{};
    for (int t = 0; t < kTxWindow; ++t) {
        taps[kTxWindow - 1 - t] = static_cast<int16_t>(t % 2 == 0 ? g722::kQmf[t] : -g722::kQmf[t]);
    }
    return taps;
}();

// Exact: 16-bit inputs times 16-bit taps summed in 32 bits (at most 16384 x
// 12962), so the order of the sum does not matter and it vectorises.
int32_t txDot(const int16_t* window, const std::array<int16_t, kTxWindow>& taps) {
    int32_t sum = 0;
    for (int i = 0; i < kTxWindow; ++i) sum += int32_t{window[i]} * taps[static_cast<size_t>(i)];
    return sum;
}

// QUANTL's decision: the smallest i in 1..29 with wd < (Q6[i] x det) >> 12,
// else 30. The levels grow with i, so the levels at or below wd are 1..i-1
// and a branch-free binary search finds i - 1.
int quantiseLow(int32_t wd, int32_t det) {
    int below = 0;
    for (int step = 16; step > 0; step >>= 1) {
        const int probe = below + step;
        if (probe <= 29 && ((g722::kQ6[probe] * det) >> 12) <= wd) below = probe;
    }
    return below + 1;
}

}  // namespace

EncoderG722::EncoderG722(int mode) : CodecG722(mode), EncoderAudio(CLASS_G722) {}

int EncoderG722::encode(const int16_t* pcm, uint8_t* out) {
    static_assert(kTxHistory == kTxWindow - 1);
    if (!growWork(kSamplesPerBlock)) return -1;

    // Transmit QMF: one low and one high sample per two inputs, the outputs
    // after the 2nd, 4th, ..., 16th input of the block.
    int16_t x[kTxHistory + kSamplesPerBlock];
    std::memcpy(x, history_, sizeof history_);
    for (int j = 0; j < kSamplesPerBlock; ++j) {
        x[kTxHistory + j] = static_cast<int16_t>(pcm[j] >> 1);
    }
    for (int j = 1; j < kSamplesPerBlock; j += 2) {
        const int16_t* window = x + j;  // x(j-23)..x(j)
        lowWork_[j >> 1] =
            static_cast<int16_t>(g722::clamp(txDot(window, kTxSumTaps) >> 13, -16384, 16383));
        highWork_[j >> 1] = static_cast<int16_t>(
            g722::clamp(txDot(window, kTxDifferenceTaps) >> 13, -16383, 16383));
    }
    std::memcpy(history_, x + kSamplesPerBlock, sizeof history_);

    // The lower bit rates drop the low band's least significant bits; the
    // predictor below uses only the four most significant ones anyway.
    const uint8_t octetMask = mode_ == 1 ? 0xFF : (mode_ == 2 ? 0xFE : 0xFC);
    for (int k = 0; k < kOctetsPerBlock; ++k) {
        // Low band: QUANTL, INVQAL, LOGSCL/SCALEL, block 4L.
        const int32_t el = g722::clamp(lowWork_[k] - low_.s, -32768, 32767);
        const int i = quantiseLow(magnitude(el), low_.det);
        const int il = el < 0 ? g722::kILN[i] : g722::kILP[i];
        const int32_t dl = (low_.det * g722::kQM4[il >> 2]) >> 15;
        g722::adaptLow(low_, il >> 2);
        g722::predict(low_, dl);

        // High band: QUANTH, INVQAH, LOGSCH/SCALEH, block 4H.
        const int32_t eh = g722::clamp(highWork_[k] - high_.s, -32768, 32767);
        const int m = magnitude(eh) >= ((high_.det * 4512) >> 15) ? 2 : 1;
        const int ih = eh < 0 ? g722::kIHN[m] : g722::kIHP[m];
        const int32_t dh = (high_.det * g722::kQM2[ih]) >> 15;
        g722::adaptHigh(high_, ih);
        g722::predict(high_, dh);

        out[k] = static_cast<uint8_t>((il | ih << 6) & octetMask);
    }
    return kOctetsPerBlock;
}
