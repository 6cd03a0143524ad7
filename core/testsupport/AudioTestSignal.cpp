/*
 * Synthesises a repeatable speech-like signal and scores a decoded signal by its best
 * signal-to-noise ratio over a range of delays. The synthesis alternates 240 ms sounds with 60 ms
 * gaps; every fifth sound is noise, the others are harmonics weighted by three formant resonances.
 * The noise generator has a fixed seed and is drawn in sample order, so an added or removed draw
 * changes all the noise after it.
 */
#include "testsupport/AudioTestSignal.h"

#include <cmath>
#include <random>

std::vector<int16_t> makeSpeechLikeSignal(int sampleRate, double seconds, double peak) {
    struct Vowel {
        double f1, f2, f3;
    };
    static const Vowel kVowels[] = {{730, 1090, 2440}, {270, 2290, 3010}, {530, 1840, 2480},
                                    {570, 840, 2410},  {440, 1020, 2240}, {300, 870, 2240}};
    constexpr double kPi = 3.14159265358979323846;
    const int total = static_cast<int>(sampleRate * seconds);
    const double nyquistLimit = 0.45 * sampleRate;
    // 1 / sqrt(k) for every harmonic below the limit (f0 is at least 90 Hz).
    std::vector<double> kInverseRoots(static_cast<size_t>(nyquistLimit / 90.0) + 2);
    for (size_t k = 1; k < kInverseRoots.size(); ++k)
        kInverseRoots[k] = 1.0 / std::sqrt(static_cast<double>(k));
    std::vector<int16_t> out(total);
    std::mt19937 random(20261217);
    std::normal_distribution<double> noise(0.0, 1.0);
    const int syllable = sampleRate * 24 / 100;  // 240 ms
    const int gap = sampleRate * 6 / 100;        // 60 ms
    double phase = 0.0;
    double lastNoise = 0.0;
    for (int n = 0; n < total; ++n) {
        const int index = n / (syllable + gap);
        const int within = n % (syllable + gap);
        const double t = static_cast<double>(n) / sampleRate;
        double value = 0.0;
        if (within < syllable) {
            const double envelope = std::sin(kPi * within / syllable);
            // Noise, vowel and pitch offset cycle over 5, 6 and 4 sounds, so a combination recurs
            // only after 60.
            if (index % 5 == 4) {
                // Unvoiced: differenced noise, bright like a fricative.
                const double white = noise(random);
                value = 0.06 * (white - lastNoise) * envelope;
                lastNoise = white;
            } else {
                const Vowel& vowel = kVowels[index % 6];
                // Ranges from 90 to 174 Hz. The size of kInverseRoots relies on the lower end.
                const double f0 = 120.0 + 30.0 * std::sin(2 * kPi * 0.9 * t) + 8.0 * (index % 4);
                // Adding up the phase keeps the waveform continuous while f0 changes.
                phase += 2 * kPi * f0 / sampleRate;
                // Removes whole turns only, so the sine of every harmonic is unchanged.
                if (phase > 2 * kPi * 1000) phase -= 2 * kPi * 1000;
                double sum = 0.0;
                // sin(k * phase) by rotation, one sine and cosine a sample
                // instead of one per harmonic (differences near 1e-12).
                const double sin1 = std::sin(phase);
                const double cos1 = std::cos(phase);
                double sinK = sin1;
                double cosK = cos1;
                for (int k = 1; k * f0 < nyquistLimit; ++k) {
                    const double f = k * f0;
                    double gain = 0.0;
                    for (double formant : {vowel.f1, vowel.f2, vowel.f3}) {
                        const double bandwidth = 80.0 + formant * 0.06;
                        const double x = (f - formant) / bandwidth;
                        // Each resonance peaks at 1 and halves one bandwidth away: for 730 Hz,
                        // about 124 Hz off.
                        gain += 1.0 / (1.0 + x * x);
                    }
                    sum += gain * kInverseRoots[k] * sinK;
                    // Held apart because the cosK update still needs the old sinK.
                    const double nextSin = sinK * cos1 + cosK * sin1;
                    cosK = cosK * cos1 - sinK * sin1;
                    sinK = nextSin;
                }
                value = 0.22 * sum * envelope;
            }
        }
        // Added in the gaps too, so they are not digital silence.
        value += 0.002 * noise(random);
        double sample = peak * value;
        // peak is a scale, not a bound, so the sample is clamped before the narrowing cast.
        if (sample > 32767) sample = 32767;
        if (sample < -32768) sample = -32768;
        out[n] = static_cast<int16_t>(std::lround(sample));
    }
    return out;
}

double snrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded, int maxLag,
             int* bestLag) {
    double best = -1e9;
    const size_t usable = reference.size() < decoded.size() ? reference.size() : decoded.size();
    for (int lag = 0; lag <= maxLag; ++lag) {
        double signal = 0.0;
        double error = 0.0;
        for (size_t i = 0; i + lag < usable; ++i) {
            const double x = reference[i];
            const double e = x - decoded[i + lag];
            signal += x * x;
            error += e * e;
        }
        // An exact match has no error; 1e-9 keeps the ratio finite. A lag with no signal gives
        // minus infinity and is never chosen.
        const double snr = 10.0 * std::log10(signal / (error > 0 ? error : 1e-9));
        if (snr > best) {
            best = snr;
            if (bestLag != nullptr) *bestLag = lag;
        }
    }
    return best;
}
