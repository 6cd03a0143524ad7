#include "base/math/ToneFit.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kToneFitPi = 3.14159265358979323846;

double determinant3(const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

}  // namespace

bool fitTone(const int16_t* samples, size_t n, double frequencyHz, int rateHz, double* signalSum,
             double* noiseSum) {
    *signalSum = 0;
    *noiseSum = 0;
    for (size_t i = 0; i < n; ++i) *noiseSum += static_cast<double>(samples[i]) * samples[i];
    if (frequencyHz <= 0 || rateHz <= 0 || n < static_cast<size_t>(rateHz / frequencyHz) + 1) {
        return false;
    }
    // Normal equations of x ~ a sin + b cos + c, solved by Cramer's rule.
    double ss = 0, cc = 0, sc = 0, s1 = 0, c1 = 0, xs = 0, xc = 0, x1 = 0;
    const double step = 2.0 * kToneFitPi * frequencyHz / rateHz;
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
    }
    const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, static_cast<double>(n)}};
    const double r[3] = {xs, xc, x1};
    const double d = determinant3(m);
    if (std::fabs(d) < 1e-9) return false;
    double k[3];
    for (int column = 0; column < 3; ++column) {
        double replaced[3][3];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) replaced[i][j] = j == column ? r[i] : m[i][j];
        }
        k[column] = determinant3(replaced) / d;
    }
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; ++i) {
        const double fit = k[0] * std::sin(step * static_cast<double>(i)) +
                           k[1] * std::cos(step * static_cast<double>(i));
        const double residual = samples[i] - fit - k[2];
        signal += fit * fit;
        noise += residual * residual;
    }
    *signalSum = signal;
    *noiseSum = noise;
    return true;
}

double powerRatioDb(double signal, double noise) {
    if (signal <= 0) return -100.0;
    if (noise <= 0) return 100.0;
    return 10.0 * std::log10(signal / noise);
}

double toneSnrDbWindowed(const int16_t* samples, size_t n, double frequencyHz, int rateHz,
                         size_t windowSamples) {
    if (windowSamples == 0) return -100.0;
    double signal = 0, noise = 0;
    bool any = false;
    for (size_t at = 0; at < n; at += windowSamples) {
        double s = 0, e = 0;
        if (!fitTone(samples + at, std::min(windowSamples, n - at), frequencyHz, rateHz, &s, &e))
            continue;
        signal += s;
        noise += e;
        any = true;
    }
    return any ? powerRatioDb(signal, noise) : -100.0;
}

size_t steadyToneStart(const int16_t* samples, size_t n, double frequencyHz, int rateHz,
                       size_t windowSamples, double steadyDb, size_t maxSkip) {
    const size_t limit = std::min(n, maxSkip);
    if (windowSamples == 0) return limit;
    for (size_t at = 0; at < limit && at + windowSamples <= n; at += windowSamples) {
        double signal = 0, noise = 0;
        if (fitTone(samples + at, windowSamples, frequencyHz, rateHz, &signal, &noise) &&
            powerRatioDb(signal, noise) >= steadyDb) {
            return at;
        }
    }
    return limit;
}
