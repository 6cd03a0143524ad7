/*
 * Converts band gains in dB into a linear gain per bin. Init has to build the ramp before SetGains
 * uses it; later SetGains calls reuse that ramp.
 */
#include "echocanceller/canceller/TxEqualizer.h"

#include <algorithm>
#include <cmath>

void C_TxEqualizer::Init() {
    std::fill(Ramp, Ramp + HIGH_BAND, 0.0f);
    for (int i = 1; i < kTxEqBands; ++i) {
        const int a = kTxEqBandBins[i - 1], b = kTxEqBandBins[i];
        // Each pair covers its lower point but not its upper: for points 12 and 16 the ramp is 0
        // at bin 12 and 0.5 at bin 14.
        for (int k = a; k < b && k < HIGH_BAND; ++k)
            Ramp[k] = static_cast<float>(
                (1.0 - std::cos(M_PI * (k - a) / static_cast<double>(b - a))) / 2.0);
    }
    SetGains(kTxEqDefaultGains);
}

void C_TxEqualizer::SetGains(const float* gains) {
    float linear[kTxEqBands];
    for (int i = 0; i < kTxEqBands; ++i) {
        BandGain[i] = std::clamp(gains[i], -kTxEqMaxGain_dB, kTxEqMaxGain_dB);
        linear[i] = std::pow(10.0f, BandGain[i] / 20.0f);
    }
    std::fill(Gain, Gain + LOW_BAND, 1.0f);
    for (int i = 1; i < kTxEqBands; ++i) {
        const int last = std::min(kTxEqBandBins[i], HIGH_BAND);
        // Interpolation is linear in amplitude, not in dB: 3 dB at bin 6 and 0 dB at bin 8 give
        // about 1.206 at bin 7.
        for (int k = kTxEqBandBins[i - 1]; k < last; ++k)
            Gain[k] = linear[i - 1] + (linear[i] - linear[i - 1]) * Ramp[k];
    }
}

void C_TxEqualizer::GetFrequencies(float* out) const {
    for (int i = 0; i < kTxEqBands; ++i)
        out[i] = static_cast<float>(kTxEqBandBins[i]) * SAMPLE_FREQ / (2.0f * FRAME_SIZE);
}
