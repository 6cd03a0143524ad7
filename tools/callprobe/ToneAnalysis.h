#pragma once

// The test tone and how well it came through: the ratio in decibels of what
// a fitted sine explains to the rest is the tone's SNR.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/math/ToneFit.h"

namespace callprobe {

constexpr double kPi = 3.14159265358979323846;

// A sine of amplitude (of full scale 32767) at frequencyHz, sample rate
// rateHz, continuing from *phase (radians, updated).
inline void makeTone(int16_t* out, int count, double frequencyHz, int rateHz, double amplitude,
                     double* phase) {
    const double step = 2.0 * kPi * frequencyHz / rateHz;
    for (int i = 0; i < count; ++i) {
        out[i] = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(*phase)));
        *phase += step;
        if (*phase > 2.0 * kPi) *phase -= 2.0 * kPi;
    }
}

// SNR in dB of the tone at frequencyHz in samples; -100 for fewer than one
// period or no signal at all, 100 for a perfect fit.
inline double toneSnrDb(const std::vector<int16_t>& samples, double frequencyHz, int rateHz) {
    double signal = 0, noise = 0;
    if (!fitTone(samples.data(), samples.size(), frequencyHz, rateHz, &signal, &noise)) {
        return -100.0;
    }
    return powerRatioDb(signal, noise);
}

// The same over audio that a jitter buffer has played, fitted in windows.
inline double toneSnrDbWindowed(const std::vector<int16_t>& samples, double frequencyHz, int rateHz,
                                size_t windowSamples) {
    return ::toneSnrDbWindowed(samples.data(), samples.size(), frequencyHz, rateHz, windowSamples);
}

}  // namespace callprobe
