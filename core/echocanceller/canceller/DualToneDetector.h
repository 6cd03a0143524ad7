#pragma once

#include <cstdint>

#include "echocanceller/transform/Complex.h"

class Probe;

// Finds up to two strong tonal peaks (28 dB above the rest) in the speaker
// spectrum between bins 12 and 151 (300 to 3775 Hz); while one is present
// (DualTone) the canceller adapts nothing.
class C_DualToneDetector {
public:
    static constexpr int kBins = 152;
    static constexpr int kFirstBin = 12;

    C_DualToneDetector();
    void Reset();
    void Process(const CplxF* spectrum);
    void WriteProbes(Probe& probe) const;

    float DualToneMagn[kBins];
    float DualTonePeak1 = 0.0f, DualTonePeak2 = 0.0f, DualToneFloor = 0.0f;
    int32_t DualToneFreq1 = 0, DualToneFreq2 = 0;
    bool DualTone = false;

private:
    float coef_;
};
