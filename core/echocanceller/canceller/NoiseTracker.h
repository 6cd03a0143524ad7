#pragma once

#include <cstdint>

#include "echocanceller/transform/Complex.h"

class Probe;

// A minimum-statistics noise-floor tracker over 200 sub-bands of 4 bins
// (sub-band b covers bins 4b..4b+3): the floor falls at once to the clamped
// running minimum but rises only slowly and only while its sub-band is
// stationary; 40 sub-bands are revisited per frame.
class C_NoiseTracker {
public:
    static constexpr int kSubBands = 200;
    static constexpr int kBins = 800;

    C_NoiseTracker(float floorAmplitude, float upperLimit, float lowerLimit, int ageLimit);

    void Reset();
    void SetFreeze(bool freeze) { freeze_ = freeze; }
    void Process(const CplxF* spectrum);
    void WriteProbes(Probe& probe) const;

    float Noise[kBins];      // noise power per bin
    float SqrtNoise[kBins];  // noise amplitude per bin
    float FastMax[kSubBands];
    float FastMin[kSubBands];
    int32_t SteadyCnt[kSubBands];
    float RunMin[kSubBands];
    float TrackMin[kSubBands];
    int32_t TrackMinAge[kSubBands];

private:
    float a0_, amax_, amin_;
    int ageLimit_;
    float fastUp_, fastDown_, minDown_, minUp_, runMinRelax_, floorCoef_, magnCoef_;
    int nextSubBand_ = 0;
    bool freeze_ = false;
};
