/*
 * Estimates a noise floor per bin from successive spectra. Each call first updates envelopes and a
 * running minimum for every sub-band, then smooths the amplitude of each bin, and finally revisits
 * one group of sub-bands to move their floors and clamp the bins beneath. Since the group
 * position, steadiness counts and ages carry over between calls, Process must be called once per
 * frame in sequence. Freezing stops floors from rising but still lets them fall.
 */
#include "echocanceller/canceller/NoiseTracker.h"

#include <algorithm>
#include <cmath>

#include "echocanceller/canceller/CancellerGeometry.h"
#include "echocanceller/tools/Probe.h"

namespace {

inline float trackerMagnitude(const CplxF& z) {
    return std::abs(z.re) + std::abs(z.im);
}

}  // namespace

C_NoiseTracker::C_NoiseTracker(float floorAmplitude, float upperLimit, float lowerLimit,
                               int ageLimit)
    : a0_(floorAmplitude),
      amax_(upperLimit),
      amin_(lowerLimit),
      ageLimit_(ageLimit),
      fastUp_(SmoothingCoefficient(2.0f)),
      fastDown_(SmoothingCoefficient(0.5f)),
      minDown_(SmoothingCoefficient(2.0f)),
      minUp_(SmoothingCoefficient(0.04f)),
      runMinRelax_(SmoothingCoefficient(0.125f)),
      floorCoef_(SmoothingCoefficient(0.125f)),
      magnCoef_(SmoothingCoefficient(0.05f)) {
    Reset();
}

void C_NoiseTracker::Reset() {
    // The factor 1.2649021 converts a bin amplitude to the sub-band scale, and 0.790575 in Process
    // is its reciprocal, so the starting floor caps each bin at a0_.
    const float start = 1.2649021f * a0_;
    std::fill(FastMax, FastMax + kSubBands, start);
    std::fill(FastMin, FastMin + kSubBands, start);
    std::fill(RunMin, RunMin + kSubBands, start);
    std::fill(TrackMin, TrackMin + kSubBands, start);
    std::fill(SteadyCnt, SteadyCnt + kSubBands, 0);
    std::fill(TrackMinAge, TrackMinAge + kSubBands, 0);
    std::fill(Noise, Noise + kBins, a0_ * a0_);
    std::fill(SqrtNoise, SqrtNoise + kBins, a0_);
    nextSubBand_ = 0;
    freeze_ = false;
}

void C_NoiseTracker::Process(const CplxF* S) {
    float m[kSubBands];
    // Bins 0 to 2 are left out. Five bins times 0.8 weigh as much as the four bins summed
    // elsewhere, and the first two sub-bands share the result.
    const float low =
        0.8f * (trackerMagnitude(S[3]) + trackerMagnitude(S[4]) + trackerMagnitude(S[5]) +
                trackerMagnitude(S[6]) + trackerMagnitude(S[7]));
    m[0] = m[1] = low;
    for (int b = 2; b < kSubBands; ++b)
        m[b] = trackerMagnitude(S[4 * b]) + trackerMagnitude(S[4 * b + 1]) +
               trackerMagnitude(S[4 * b + 2]) + trackerMagnitude(S[4 * b + 3]);

    for (int b = 0; b < kSubBands; ++b) {
        FastMax[b] += (m[b] - FastMax[b]) * (m[b] < FastMax[b] ? fastDown_ : fastUp_);
        FastMin[b] += (m[b] - FastMin[b]) * (m[b] < FastMin[b] ? minDown_ : minUp_);
        RunMin[b] = std::min(RunMin[b], FastMin[b]);
        // Counts successive frames in which the minimum stays within about 15 dB of the peak
        // envelope; one larger swing restarts it.
        SteadyCnt[b] = RunMin[b] > 0.178f * FastMax[b] ? SteadyCnt[b] + 1 : 0;
    }

    // Amplitude smoothing per bin; it almost stops while the sub-band is well above its floor.
    for (int k = 3; k < kBins; ++k) {
        const int b = k < 4 ? 0 : k < 8 ? 1 : k / 4;
        // A sub-band ten times above its floor gives a ratio of 0.1 and thus only 1% of the normal
        // step, so speech hardly leaks into the noise estimate.
        const float ratio = std::min(1.0f, TrackMin[b] / (m[b] + 39.27264f));
        const float g = ratio * ratio * magnCoef_;
        SqrtNoise[k] += g * (trackerMagnitude(S[k]) - SqrtNoise[k]);
    }

    const int first = nextSubBand_;
    const int last = std::min(first + 40, kSubBands);
    bool steady = true;
    for (int b = first; b < last; ++b)
        if (SteadyCnt[b] == 0) steady = false;
    // One unsteady sub-band blocks the rise of its whole group of 40, so speech in part of the
    // range does not lift the floor beside it.
    if (!steady) std::fill(SteadyCnt + first, SteadyCnt + last, 0);
    for (int b = first; b < last; ++b) {
        const float c = std::clamp(RunMin[b], 1.2649021f * amin_, 1.2649021f * amax_);
        if (TrackMin[b] > c) {
            TrackMin[b] = c;
            TrackMinAge[b] = 0;
        } else if (SteadyCnt[b] > 4) {
            // A group comes round every 200 / 40 = 5 calls, so adding 5 keeps the age in frames.
            TrackMinAge[b] += 5;
        }
        if (freeze_) {
            TrackMinAge[b] = 0;
        } else if (TrackMinAge[b] < ageLimit_) {
            // A young floor rises only after 20 steady frames; once it reaches the age limit, 5
            // are enough.
            if (SteadyCnt[b] > 19) TrackMin[b] += (c - TrackMin[b]) * floorCoef_;
        } else if (SteadyCnt[b] > 4) {
            TrackMin[b] += (c - TrackMin[b]) * floorCoef_;
        }
        // Without this relaxation the running minimum could only fall, and the floor could not
        // follow rising noise.
        RunMin[b] += (FastMin[b] - RunMin[b]) * runMinRelax_;
        for (int k = 4 * b; k < 4 * b + 4; ++k) {
            SqrtNoise[k] = std::min({std::max(SqrtNoise[k], 0.9440197f * amin_), 0.9440197f * amax_,
                                     0.790575f * TrackMin[b]});
            // 0.9440197 squared times 1.1221163 is 1, so the amplitude limits above bound the
            // noise power by amax_ squared.
            Noise[k] = SqrtNoise[k] * SqrtNoise[k] * 1.1221163f;
        }
    }
    nextSubBand_ = last >= kSubBands ? 0 : last;
}

void C_NoiseTracker::WriteProbes(Probe& probe) const {
    const float scale = 1.0f / (4.0f * 981816.0f);
    probe.Scaled(FastMax, kSubBands, "FastMax", scale);
    probe.Scaled(FastMin, kSubBands, "FastMin", scale);
    probe.Scaled(RunMin, kSubBands, "RunMin", scale);
    probe.Scaled(TrackMin, kSubBands, "TrackMin", scale);
    probe.Array(SteadyCnt, kSubBands, "SteadyCnt");
    probe.Array(TrackMinAge, kSubBands, "TrackMinAge");
    probe.Scaled(Noise, kBins, "Noise", kPowerProbeScale);
    probe.Scaled(SqrtNoise, kBins, "SqrtNoise", kAmplitudeProbeScale);
}
