#pragma once

#include <cstdint>

#include "echocanceller/transform/Complex.h"

class Probe;

// Measures the clock skew between playback and capture from the phase drift
// of a test tone at one bin (the engine's test 6): the phase of a tone at bin
// k advances by k * pi per frame; the accumulated drift over the averaging
// length gives the relative frequency error.
class C_ClockSkewDetector {
public:
    C_ClockSkewDetector();
    void Reset();
    void SetBin(int bin) { bin_ = bin; }
    int GetBin() const { return bin_; }
    void SetAveragingLength(int frames) { length_ = frames; }
    int GetAveragingLength() const { return length_; }
    void SetPeakRatio(float ratio) { ratio_ = ratio; }
    float GetPeakRatio() const { return ratio_; }
    void Process(const CplxF* spectrum);
    void WriteProbes(Probe& probe) const;

    bool Active = false;
    bool ClockSkewPeakDetect = false;
    float ClockSkewDelta = 0.0f;
    bool ClockSkewUpdate = false;

private:
    int bin_ = 160;
    CplxF last_{0.0f, 0.0f};
    CplxF accumulated_{0.0f, 0.0f};
    int length_ = 200;
    int count_ = 0;
    float ratio_ = 0.1f;
};
