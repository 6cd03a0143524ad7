#pragma once

// Signals for measuring echo cancellers, shared by the tests of the canceller
// and of the engine that drives it: far-end speech spoken by espeak-ng and
// resampled to 48 kHz, room impulse responses from a seeded image-source
// generator, noise, convolution, and the echo measures (ERLE, near-end loss).
// Nothing is downloaded; every signal is made by the test.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "base/file/WavFile.h"
#include "testsupport/AudioQuality.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchFolder.h"

namespace echoroom {

constexpr int kRate = 48000;
// The canceller's 0 dB: the RMS of a full-scale sine.
constexpr double kFullScaleRms = 23170.475;

inline double rms(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, x.size());
    double sum = 0.0;
    for (size_t n = from; n < to; ++n) sum += static_cast<double>(x[n]) * x[n];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

inline void scaleToDbfs(std::vector<float>& x, double dbfs) {
    const double current = rms(x);
    if (current <= 0.0) return;
    const double gain = kFullScaleRms * std::pow(10.0, dbfs / 20.0) / current;
    for (float& v : x) v = static_cast<float>(v * gain);
}

// Band-limited resampling by a Kaiser-windowed sinc (32 taps a side, cut-off
// at 0.9 of the lower Nyquist frequency), one tabulated kernel per phase.
inline std::vector<float> resample(const std::vector<float>& in, int fromRate, int toRate) {
    const int common = std::gcd(fromRate, toRate);
    const long up = toRate / common,
               down = fromRate / common;  // output n sits at input n * down / up
    const double cutoff = 0.9 * std::min(1.0, static_cast<double>(up) / static_cast<double>(down));
    const int half = 32;
    const double beta = 8.0;
    auto bessel0 = [](double x) {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 30; ++k) {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    };
    const double norm = bessel0(beta);
    std::vector<float> kernel(static_cast<size_t>(up) * 2 * half);
    for (long phase = 0; phase < up; ++phase)
        for (int j = 0; j < 2 * half; ++j) {
            // Tap j weights input (centre - half + 1 + j); d is the distance from the output point.
            const double d = static_cast<double>(phase) / static_cast<double>(up) + half - 1 - j;
            const double x = M_PI * cutoff * d;
            const double sinc = std::abs(x) < 1e-9 ? 1.0 : std::sin(x) / x;
            const double r = d / half;
            const double window =
                std::abs(r) >= 1.0 ? 0.0 : bessel0(beta * std::sqrt(1.0 - r * r)) / norm;
            kernel[static_cast<size_t>(phase * 2 * half + j)] =
                static_cast<float>(cutoff * sinc * window);
        }
    const size_t outLength = static_cast<size_t>(
        static_cast<double>(in.size()) * static_cast<double>(up) / static_cast<double>(down));
    std::vector<float> out(outLength);
    for (size_t n = 0; n < outLength; ++n) {
        const long position = static_cast<long>(n) * down;
        const long centre = position / up, phase = position % up;
        const float* taps = &kernel[static_cast<size_t>(phase * 2 * half)];
        float acc = 0.0f;
        for (int j = 0; j < 2 * half; ++j) {
            const long k = centre - half + 1 + j;
            if (k >= 0 && k < static_cast<long>(in.size()))
                acc += in[static_cast<size_t>(k)] * taps[j];
        }
        out[n] = acc;
    }
    return out;
}

// Speech spoken by espeak-ng, resampled to 48 kHz and scaled to the level
// (dBFS, RMS of the whole text); empty when espeak-ng is missing or fails.
inline std::vector<float> speech(const ScratchFolder& folder, const std::string& text,
                                 const std::string& voice, double dbfs) {
    const std::string wav = folder / ("speech-" + voice + ".wav");
    ChildProcess espeak;
    if (!espeak.start({"espeak-ng", "-v", voice, "-s", "165", "-w", wav, text},
                      folder / "espeak.log"))
        return {};
    if (espeak.wait(60000) != 0) return {};
    int rate = 0;
    std::vector<int16_t> samples;
    if (!wav_file::read(wav, samples, rate) || samples.empty() || rate <= 0) return {};
    const std::vector<float> raw(samples.begin(), samples.end());
    std::vector<float> out = resample(raw, rate, kRate);
    scaleToDbfs(out, dbfs);
    return out;
}

// The far-end talk repeated (pauses kept) until it lasts the given time.
inline std::vector<float> loopTo(const std::vector<float>& x, size_t length) {
    std::vector<float> out(length, 0.0f);
    if (x.empty()) return out;
    for (size_t n = 0; n < length; ++n) out[n] = x[n % x.size()];
    return out;
}

inline std::vector<float> whiteNoise(size_t length, double dbfs, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(
        0.0f, static_cast<float>(kFullScaleRms * std::pow(10.0, dbfs / 20.0)));
    std::vector<float> x(length);
    for (float& v : x) v = dist(rng);
    return x;
}

// A shoebox room (dimensions, source and microphone drawn from the seed) with
// wall reflection from Sabine's formula for the RT60 (seconds). The response is
// lengthSeconds long, its direct path moved to the start (bulk delay removed)
// and scaled so that the direct path has the gain directGain.
inline std::vector<float> imageSourceRoom(unsigned seed, double rt60, double lengthSeconds,
                                          double directGain = 0.5) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double room[3] = {4.0 + 3.0 * unit(rng), 3.5 + 2.5 * unit(rng), 2.6 + 0.6 * unit(rng)};
    double src[3], mic[3];
    for (int a = 0; a < 3; ++a) {
        src[a] = room[a] * (0.2 + 0.6 * unit(rng));
        mic[a] = room[a] * (0.2 + 0.6 * unit(rng));
    }
    // Keep loudspeaker and microphone close together, as on a laptop or a desk phone.
    for (int a = 0; a < 3; ++a)
        mic[a] = std::clamp(src[a] + (unit(rng) - 0.5) * 0.4, 0.1, room[a] - 0.1);
    const double volume = room[0] * room[1] * room[2];
    const double surface = 2.0 * (room[0] * room[1] + room[0] * room[2] + room[1] * room[2]);
    const double alpha = std::min(0.95, 0.161 * volume / (surface * rt60));
    const double beta = std::sqrt(1.0 - alpha);
    const double c = 343.0;
    const size_t length = static_cast<size_t>(lengthSeconds * kRate);
    std::vector<double> h(length + 64, 0.0);
    const double reach = c * lengthSeconds;
    int orders[3];
    for (int a = 0; a < 3; ++a)
        orders[a] = static_cast<int>(std::ceil(reach / (2.0 * room[a]))) + 1;
    const double directDistance =
        std::sqrt((src[0] - mic[0]) * (src[0] - mic[0]) + (src[1] - mic[1]) * (src[1] - mic[1]) +
                  (src[2] - mic[2]) * (src[2] - mic[2]));
    const double bulk = directDistance / c * kRate - 2.0;  // direct path lands at tap 2
    for (int nx = -orders[0]; nx <= orders[0]; ++nx)
        for (int ny = -orders[1]; ny <= orders[1]; ++ny)
            for (int nz = -orders[2]; nz <= orders[2]; ++nz)
                for (int parity = 0; parity < 8; ++parity) {
                    const int n[3] = {nx, ny, nz};
                    double d2 = 0.0;
                    int reflections = 0;
                    for (int a = 0; a < 3; ++a) {
                        const int p = (parity >> a) & 1;
                        const double image = (1 - 2 * p) * src[a] + 2.0 * n[a] * room[a];
                        d2 += (image - mic[a]) * (image - mic[a]);
                        reflections += std::abs(n[a] - p) + std::abs(n[a]);
                    }
                    const double distance = std::sqrt(d2);
                    const double t = distance / c * kRate - bulk;
                    if (t < 0.0 || t >= static_cast<double>(length)) continue;
                    const size_t tap = static_cast<size_t>(t + 0.5);
                    h[tap] += std::pow(beta, reflections) / distance;
                }
    std::vector<float> out(length);
    const double scale = directGain * directDistance;
    for (size_t n = 0; n < length; ++n) out[n] = static_cast<float>(h[n] * scale);
    return out;
}

// Convolution (by FFT), truncated to the input's length.
inline std::vector<float> convolve(const std::vector<float>& x, const std::vector<float>& h) {
    size_t n = 1;
    while (n < x.size() + h.size()) n <<= 1;
    std::vector<std::complex<double>> a(n), b(n);
    for (size_t i = 0; i < x.size(); ++i) a[i] = x[i];
    for (size_t i = 0; i < h.size(); ++i) b[i] = h[i];
    complexFft(a, false);
    complexFft(b, false);
    for (size_t i = 0; i < n; ++i) a[i] *= b[i];
    complexFft(a, true);
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = static_cast<float>(a[i].real());
    return y;
}

// ERLE in dB over [from, to): echo-path power before over power after.
inline double erleDb(const std::vector<float>& before, const std::vector<float>& after, size_t from,
                     size_t to) {
    const double b = rms(before, from, to), a = rms(after, from, to);
    return 20.0 * std::log10(std::max(b, 1e-9) / std::max(a, 1e-9));
}

// Near-end loss in dB: how much quieter the near-end talk comes out than it went in.
inline double nearEndLossDb(const std::vector<float>& nearIn, const std::vector<float>& nearOut,
                            size_t from, size_t to) {
    return erleDb(nearIn, nearOut, from, to);
}

}  // namespace echoroom
