#pragma once

// The test tone and how well it came through: a sine of a known frequency is
// fitted to the received samples by least squares (its sine and cosine
// parts); what the fit explains is the signal, the rest is noise and
// distortion. The ratio in decibels is the tone's SNR.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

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

// Fits the tone to n samples at data: the power it explains (signal) and the
// rest (noise), both summed over the samples; false when the fit fails.
inline bool toneFit(const int16_t* data, size_t n, double frequencyHz, int rateHz, double* signalSum,
                    double* noiseSum) {
    if (n < static_cast<size_t>(rateHz / frequencyHz) + 1) return false;
    const int16_t* samples = data;
    // Normal equations of x ~ a sin + b cos + c.
    double ss = 0, cc = 0, sc = 0, s1 = 0, c1 = 0, xs = 0, xc = 0, x1 = 0, xx = 0;
    const double step = 2.0 * kPi * frequencyHz / rateHz;
    for (size_t i = 0; i < n; ++i) {
        const double s = std::sin(step * static_cast<double>(i));
        const double c = std::cos(step * static_cast<double>(i));
        const double x = samples[i];
        ss += s * s;
        cc += c * c;
        sc += s * c;
        s1 += s;
        c1 += c;
        xs += x * s;
        xc += x * c;
        x1 += x;
        xx += x * x;
    }
    const double count = static_cast<double>(n);
    // Solve the 3x3 system by Cramer's rule.
    const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, count}};
    const double r[3] = {xs, xc, x1};
    const auto det3 = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det3(m);
    if (std::fabs(d) < 1e-9) return false;
    double coefficient[3];
    for (int k = 0; k < 3; ++k) {
        double replaced[3][3];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) replaced[i][j] = j == k ? r[i] : m[i][j];
        }
        coefficient[k] = det3(replaced) / d;
    }
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; ++i) {
        const double fit = coefficient[0] * std::sin(step * static_cast<double>(i)) +
                           coefficient[1] * std::cos(step * static_cast<double>(i));
        const double residual = samples[i] - fit - coefficient[2];
        signal += fit * fit;
        noise += residual * residual;
    }
    (void)xx;
    *signalSum = signal;
    *noiseSum = noise;
    return true;
}

inline double snrFromSums(double signal, double noise) {
    if (signal <= 0) return -100.0;
    if (noise <= 0) return 100.0;
    return 10.0 * std::log10(signal / noise);
}

// SNR in dB of the tone at frequencyHz in samples; -100 for fewer than one
// period or no signal at all, 100 for a perfect fit.
inline double toneSnrDb(const std::vector<int16_t>& samples, double frequencyHz, int rateHz) {
    double signal = 0, noise = 0;
    if (!toneFit(samples.data(), samples.size(), frequencyHz, rateHz, &signal, &noise)) {
        return -100.0;
    }
    return snrFromSums(signal, noise);
}

// The same over audio that a jitter buffer has played: time stretching,
// compression and concealment shift the tone's phase, so the tone is fitted
// afresh in every window of windowSamples (a last, shorter window included
// when it holds a period), and the SNR is that of the summed signal and
// noise powers.
inline double toneSnrDbWindowed(const std::vector<int16_t>& samples, double frequencyHz,
                                int rateHz, size_t windowSamples) {
    double signal = 0, noise = 0;
    bool any = false;
    for (size_t at = 0; at < samples.size(); at += windowSamples) {
        const size_t n = std::min(windowSamples, samples.size() - at);
        double s = 0, e = 0;
        if (!toneFit(samples.data() + at, n, frequencyHz, rateHz, &s, &e)) continue;
        signal += s;
        noise += e;
        any = true;
    }
    return any ? snrFromSums(signal, noise) : -100.0;
}

}  // namespace callprobe
