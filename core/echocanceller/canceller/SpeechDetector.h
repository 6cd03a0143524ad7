#pragma once

#include "echocanceller/transform/PFA_RealFFT_5x2N.h"

class Probe;

// Decides once per microphone frame whether the near-end signal isolated by
// the post filter is voiced speech: the power spectrum (25 Hz bins, 0..7975
// Hz) is peak-enhanced so that harmonics stay and broad shapes vanish, its
// autocorrelation is taken by one 320-point even inverse transform (lag n is
// n/16000 s), and a clear maximum at a pitch lag of 41..212 (about 75..390 Hz)
// counts as speech. A pitch that continues within two thirds of a lag needs a
// peak of 40 % of R[0], a new one 50 %.
class SpeechDetector {
public:
    static constexpr int kBins = 320;
    static constexpr int kLags = 640;
    static constexpr int kMinLag = 40;  // search range; its edges are refused
    static constexpr int kMaxLag = 213;

    SpeechDetector();
    void Reset();
    // spectrum: at least 320 non-negative powers; gate false means no speech.
    bool Process(const float* spectrum, bool gate);
    float FindPitchPeak();
    void WriteProbes(Probe& probe) const;

    float E[kBins];  // peak-enhanced spectrum
    float R[kLags];  // autocorrelation per lag
    float PitchPeriod = 0.0f;
    bool SpeechDetect = false;

private:
    C_PFA_EvenIFFT_5x2N transform_;
};
