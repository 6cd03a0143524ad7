/*
 * Turns a power spectrum into a yes/no speech verdict through a pitch search. Process sharpens the
 * spectrum into E, transforms it into R, and lets FindPitchPeak set PitchPeriod, which is 0 when
 * no peak passes. That value carries over to the next frame, where it decides which threshold
 * applies.
 */
#include "echocanceller/canceller/SpeechDetector.h"

#include <cmath>
#include <cstring>

#include "echocanceller/tools/Probe.h"
#include "echocanceller/tools/Rozer.h"

namespace {

constexpr const char* kSpeechDetectorUnit = "./SpeechDetector";
constexpr float kSpeechContinuousPeak = 0.4f;
constexpr float kSpeechNewPeak = 0.5f;
constexpr float kSpeechContinuity = 0.6666667f;

}  // namespace

SpeechDetector::SpeechDetector() : transform_(kBins, 80) {
    std::memset(E, 0, sizeof E);
    std::memset(R, 0, sizeof R);
    Reset();
}

void SpeechDetector::Reset() {
    PitchPeriod = 0.0f;
    SpeechDetect = false;
}

bool SpeechDetector::Process(const float* P, bool gate) {
    E[0] = E[1] = E[2] = E[3] = 0.0f;
    E[kBins - 2] = E[kBins - 1] = 0.0f;
    for (int m = 4; m < kBins - 2; ++m) {
        // Flat or evenly sloping stretches cancel to 0, while a line of 10 between neighbours 2
        // and 4 keeps 7. The bound stops at 317 so that m + 2 stays within the 320 bins.
        const float v = P[m] - (P[m - 2] + P[m + 2]) * 0.5f;
        E[m] = v > 0.0f ? v : 0.0f;  // also turns a NaN into 0
    }
    if (!gate) {
        // Clearing the pitch makes the first peak after a closed gate count as new.
        PitchPeriod = 0.0f;
        SpeechDetect = false;
        return false;
    }
    transform_.EvenIFFT(R, E);
    FindPitchPeak();
    SpeechDetect = PitchPeriod > 0.0f;
    return SpeechDetect;
}

float SpeechDetector::FindPitchPeak() {
    float best = 0.0f;
    int lag = 0;
    for (int n = kMinLag; n <= kMaxLag; ++n)
        if (R[n] > best) {
            best = R[n];
            lag = n;
        }
    const float previous = PitchPeriod;
    // Cleared first, so each refusal below leaves no pitch.
    PitchPeriod = 0.0f;
    if (lag == 0 || lag == kMinLag || lag == kMaxLag) return 0.0f;
    RozerCheck(R[0] > 0.0f, "R[0] > 0", "FindPitchPeak", kSpeechDetectorUnit, __LINE__);
    if (best < kSpeechContinuousPeak * R[0]) return 0.0f;
    const float a = R[lag - 1], b = R[lag + 1], c = a + b - 2.0f * R[lag];
    if (!(c < 0.0f)) return 0.0f;
    // Parabola through three points: a = 0.6, peak 1.0, b = 0.8 give c = -0.6 and a shift of +0.17
    // lag towards b.
    const float refined = static_cast<float>(lag) + 0.5f * (a - b) / c;
    const bool continuous = std::fabs(refined - previous) < kSpeechContinuity;
    if (best < (continuous ? kSpeechContinuousPeak : kSpeechNewPeak) * R[0]) return 0.0f;
    PitchPeriod = refined;
    return PitchPeriod;
}

void SpeechDetector::WriteProbes(Probe& probe) const {
    if (!probe.IsConsole()) probe.Flt(PitchPeriod, "PitchPeriod");
    probe.Flag(SpeechDetect, "SpeechDetect");
}
