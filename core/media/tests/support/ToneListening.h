#pragma once

// Measures of a steady tone heard at the far end of a call, shared by the
// tests that put calls through packet loss, jitter and the network
// emulator: the tone's fitted SNR, its quietest window, its largest step and
// its longest run of digital silence.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/math/ToneFit.h"
#include "testsupport/AudioQuality.h"

namespace tone_listening {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 48000;

inline size_t at(double seconds, int rate = kRate) {
    return static_cast<size_t>(seconds * rate);
}

inline std::vector<int16_t> tone(double hz, int rate, size_t count, double amplitude) {
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * kPi * hz * static_cast<double>(i) / rate)));
    return samples;
}

inline std::vector<int16_t> slice(const std::vector<int16_t>& samples, size_t from, size_t count) {
    if (from >= samples.size()) return {};
    return std::vector<int16_t>(
        samples.begin() + static_cast<long>(from),
        samples.begin() + static_cast<long>(std::min(samples.size(), from + count)));
}

// The tone fitted afresh in every 100 ms (the jitter buffer's time
// stretching moves its phase), what the fits explain against the rest.
inline double fittedToneSnrDb(const std::vector<int16_t>& samples, double hz, int rate) {
    const size_t piece = static_cast<size_t>(rate / 10);
    double signal = 0, noise = 0;
    for (size_t from = 0; from + piece <= samples.size(); from += piece) {
        double s = 0, n = 0;
        if (!fitTone(samples.data() + from, piece, hz, rate, &s, &n)) return -100;
        signal += s;
        noise += n;
    }
    return signal > 0 ? powerRatioDb(signal, noise) : -100;
}

// The quietest 20 ms window against the tone's level, in dB (0 or below).
inline double quietestWindowDb(const std::vector<int16_t>& samples, double toneLevelDb,
                               int rate = kRate) {
    const size_t window = at(0.02, rate);
    double lowest = 0;
    for (size_t from = 0; from + window <= samples.size(); from += window)
        lowest = std::min(lowest, rmsLevelDb(slice(samples, from, window)) - toneLevelDb);
    return lowest;
}

inline int largestStep(const std::vector<int16_t>& samples) {
    int step = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        step = std::max(step, std::abs(samples[i] - samples[i - 1]));
    return step;
}

// The longest run of samples that are exactly zero (digital silence: a
// buffer that played nothing), in ms; where it began in *atSample.
inline double longestSilenceMs(const std::vector<int16_t>& samples, int rate = kRate,
                               size_t* atSample = nullptr) {
    size_t longest = 0, run = 0, began = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] != 0) {
            run = 0;
            continue;
        }
        if (++run > longest) {
            longest = run;
            began = i + 1 - run;
        }
    }
    if (atSample != nullptr) *atSample = began;
    return 1000.0 * static_cast<double>(longest) / rate;
}

}  // namespace tone_listening
