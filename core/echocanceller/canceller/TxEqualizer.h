#pragma once

#include "echocanceller/canceller/CancellerGeometry.h"

// The transmit graphic equaliser: 24 band gains in dB (each held to -12..+12)
// at fixed band points, turned into one linear gain per 25 Hz bin that moves
// along a raised cosine between neighbouring points. It filters nothing by
// itself: the post filter multiplies the per-bin gain into its output gain
// and weights its near-end measure with its square.
constexpr int kTxEqBands = 24;
// Band points as bins (bin k = k * 25 Hz); band 23 sits at bin 800 (20000 Hz).
constexpr int kTxEqBandBins[kTxEqBands] = {3,  4,  5,  6,   8,   10,  12,  16,  20,  26,  32,  40,
                                           50, 64, 80, 100, 126, 160, 200, 252, 320, 404, 508, 800};
// The built-in gains (dB): read-only and process-wide, fixed before any
// canceller exists because they are constant-initialised.
constexpr float kTxEqDefaultGains[kTxEqBands] = {0.0f, 3.0f, 3.0f, 3.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                                 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.1f, 2.4f,
                                                 4.0f, 4.4f, 5.0f, 6.0f, 6.0f, 6.0f, 6.0f, 6.0f};
constexpr float kTxEqMaxGain_dB = 12.0f;

class C_TxEqualizer {
public:
    // Computes the ramp, then SetGains with the built-in table.
    void Init();
    // Stores the 24 gains (dB) clamped to -12..+12 and recomputes the per-bin gain.
    void SetGains(const float* gains);
    // The 24 band centre frequencies in Hz.
    void GetFrequencies(float* out) const;
    const float* GetGains() const { return BandGain; }

    float BandGain[kTxEqBands];
    float Gain[HIGH_BAND];  // linear, bins 3..799 defined (0..2 hold 1)
    float Ramp[HIGH_BAND];  // raised-cosine weight of the upper band point
};
