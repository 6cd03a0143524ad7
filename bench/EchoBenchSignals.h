#pragma once

// The echo benchmarks' signals: a far end of noise shaped like speech (a
// low-pass) in talk bursts, and its echo through a decaying random room of
// 150 ms after a bulk delay, plus noise at -60 dBFS; 5 s at 48 kHz, cycled.

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

struct EchoBenchSignals {
    static constexpr int kFrame = 960;
    static constexpr int kFrames = 250;

    std::vector<float> spk, mic;

    explicit EchoBenchSignals(size_t bulkSamples = 0)
        : spk(kFrame * kFrames), mic(kFrame * kFrames) {
        std::mt19937 rng(5);
        std::normal_distribution<float> noise(0.0f, 1.0f);
        float low = 0.0f;
        for (size_t n = 0; n < spk.size(); ++n) {
            low += 0.2f * (noise(rng) - low);
            const bool talking = (n / 24000) % 4 != 3;
            spk[n] = talking ? 8000.0f * low : 0.0f;
        }
        std::vector<float> room(7200);
        for (size_t k = 0; k < room.size(); ++k)
            room[k] = 0.3f * noise(rng) * std::exp(-static_cast<float>(k) / 1200.0f);
        room[2] = 0.5f;
        for (size_t n = 0; n < mic.size(); ++n) {
            double acc = 23.17 * noise(rng);
            for (size_t k = 0; k < room.size() && k + bulkSamples <= n; ++k)
                acc += room[k] * spk[n - bulkSamples - k];
            mic[n] = static_cast<float>(acc);
        }
    }
};
