#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// Least-squares fit of a*cos + b*sin + c at a known frequency over
// y[start, start + count): amplitude, phase (of a sine, radians) and the RMS
// of what the sine does not explain (noise, distortion, aliases).
struct SineFit {
    double amplitude = 0.0;
    double phase = 0.0;
    double residualRms = 0.0;

    double snrDb() const {
        return 20.0 * std::log10(amplitude / std::sqrt(2.0) / std::max(residualRms, 1e-12));
    }

    static SineFit fit(const std::vector<int16_t>& y, double frequency, int rate, size_t start,
                       size_t count) {
        // Normal equations of the 3 x 3 system.
        double m[3][3] = {};
        double v[3] = {};
        const double w = 2.0 * M_PI * frequency / rate;
        for (size_t i = start; i < start + count && i < y.size(); ++i) {
            const double basis[3] = {std::cos(w * static_cast<double>(i)),
                                     std::sin(w * static_cast<double>(i)), 1.0};
            for (int r = 0; r < 3; ++r) {
                v[r] += basis[r] * y[i];
                for (int c = 0; c < 3; ++c) m[r][c] += basis[r] * basis[c];
            }
        }
        // Gaussian elimination.
        for (int p = 0; p < 3; ++p) {
            for (int r = p + 1; r < 3; ++r) {
                const double f = m[r][p] / m[p][p];
                for (int c = p; c < 3; ++c) m[r][c] -= f * m[p][c];
                v[r] -= f * v[p];
            }
        }
        double x[3];
        for (int r = 2; r >= 0; --r) {
            double s = v[r];
            for (int c = r + 1; c < 3; ++c) s -= m[r][c] * x[c];
            x[r] = s / m[r][r];
        }
        SineFit result;
        result.amplitude = std::sqrt(x[0] * x[0] + x[1] * x[1]);
        // a cos + b sin = A sin(wt + phase) with A cos(phase) = b, A sin(phase) = a.
        result.phase = std::atan2(x[0], x[1]);
        double sum = 0.0;
        size_t n = 0;
        for (size_t i = start; i < start + count && i < y.size(); ++i, ++n) {
            const double model = x[0] * std::cos(w * static_cast<double>(i)) +
                                 x[1] * std::sin(w * static_cast<double>(i)) + x[2];
            sum += (y[i] - model) * (y[i] - model);
        }
        result.residualRms = n > 0 ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
        return result;
    }
};

inline double wrapPhase(double p) {
    while (p > M_PI) p -= 2.0 * M_PI;
    while (p < -M_PI) p += 2.0 * M_PI;
    return p;
}
