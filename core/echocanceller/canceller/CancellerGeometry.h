#pragma once

#include <cmath>

// Frame and band geometry of the canceller and its fixed levels. Spectra are
// 960 slots of 25 Hz (slot k is k * 25 Hz); powers are squared magnitudes,
// compared with levels relative to the reference power 9.6394656e11 (0 dB of
// the power probes).

constexpr int SAMPLE_FREQ = 48000;
constexpr int FRAME_SIZE = 960;
constexpr int LOW_BAND = 3;     // lowest processed bin (75 Hz)
constexpr int HIGH_BAND = 800;  // largest allowed HighBand (20000 Hz)
constexpr int NUM_PARSEVAL_PART = 8;
constexpr int NUMBER_OF_MICS = 1;

// Upper bin of each part: 250, 500, 1000, 2000, 4000, 8000, 14000, 20000 Hz.
constexpr int ParsPartTab[NUM_PARSEVAL_PART] = {10, 20, 40, 80, 160, 320, 560, 800};
// One over the number of bins of each full part. Read-only (shared by every canceller).
constexpr float PartNormaliser[NUM_PARSEVAL_PART] = {1.0f / 7,  1.0f / 10,  1.0f / 20,  1.0f / 40,
                                                     1.0f / 80, 1.0f / 160, 1.0f / 240, 1.0f / 240};

constexpr float kLevelMinus60dB = 963946.56f;
constexpr float kLevelMinus70dB = 96394.66f;
constexpr float kLevelMinus80dB = 9639.466f;
constexpr float kLevelMinus90dB = 963.94653f;
constexpr float kLevelMinus100dB = 96.39465f;
constexpr float kPowerProbeScale = 1.0374019e-12f;  // power probes: 9.6394656e11 is 0 dB
constexpr float kAmplitudeProbeScale = 1.0f / 981816.0f;
constexpr float kDecay1p2dB = 0.7585776f;  // -1.2 dB per frame

// Coefficient of the recursive smoothing x += (target - x) * a.
inline float SmoothingCoefficient(float c) {
    return 1.0f - std::exp(-c);
}

// Bins [first, last) of part i for a given HighBand; empty when first >= last.
inline void PartBins(int part, int highBand, int& first, int& last) {
    first = part == 0 ? LOW_BAND : ParsPartTab[part - 1];
    last = ParsPartTab[part] < highBand ? ParsPartTab[part] : highBand;
}
