#include "echocanceller/canceller/DualToneDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "echocanceller/canceller/CancellerGeometry.h"
#include "echocanceller/tools/Probe.h"

namespace {

constexpr float kToneContrast = 25.12f;  // 28 dB

// From bin `from` in direction `step`, passes the bins while the spectrum keeps
// falling, then keeps the running maximum until a bin more than 28 dB below it:
// that maximum's bin, or 0 when the scan reaches its end first.
int dualToneSecondPeak(const float* M, int from, int step) {
    const int lowest = C_DualToneDetector::kFirstBin, highest = C_DualToneDetector::kBins - 1;
    int k = from;
    if (k < lowest || k > highest) return 0;
    while (true) {
        const int next = k + step;
        if (next < lowest || next > highest) return 0;
        if (M[next] > M[k]) break;  // the first rise
        k = next;
    }
    float peak = 0.0f;
    int peakBin = 0;
    for (; k >= lowest && k <= highest; k += step) {
        if (M[k] > peak) {
            peak = M[k];
            peakBin = k;
        }
        if (M[k] * kToneContrast < peak) return peakBin;
    }
    return 0;
}

}  // namespace

C_DualToneDetector::C_DualToneDetector() : coef_(SmoothingCoefficient(1.0f)) {
    Reset();
}

void C_DualToneDetector::Reset() {
    std::memset(DualToneMagn, 0, sizeof DualToneMagn);
    DualTonePeak1 = DualTonePeak2 = DualToneFloor = 0.0f;
    DualToneFreq1 = DualToneFreq2 = 0;
    DualTone = false;
}

void C_DualToneDetector::Process(const CplxF* S) {
    float* M = DualToneMagn;
    float runningMax = 0.0f;
    int maxBin = 0;
    bool contrast = false;
    for (int k = kFirstBin; k < kBins; ++k) {
        M[k] = std::abs(S[k].re) + std::abs(S[k].im);
        if (M[k] > runningMax) {
            runningMax = M[k];
            maxBin = k;
        }
        if (M[k] * kToneContrast < runningMax) contrast = true;
    }
    int f1 = contrast ? maxBin : 0;
    int f2;
    if (f1 == 0) {
        f2 = DualToneFreq2;
    } else {
        f2 = dualToneSecondPeak(M, f1 - 4, -1);
        const int above = dualToneSecondPeak(M, f1 + 4, +1);
        if (above != 0 && (f2 == 0 || M[above] > M[f2])) f2 = above;
        if (f2 > 0 && f2 < f1) std::swap(f1, f2);
    }
    DualTonePeak1 += ((f1 > 0 ? M[f1] : 0.0f) - DualTonePeak1) * coef_;
    DualTonePeak2 += ((f2 > 0 ? M[f2] : 0.0f) - DualTonePeak2) * coef_;
    float floor = 0.0f;
    for (int k = kFirstBin; k < kBins; ++k) {
        if (f1 > 0 && std::abs(k - f1) <= 4) continue;
        if (f2 > 0 && std::abs(k - f2) <= 4) continue;
        floor = std::max(floor, M[k]);
    }
    DualToneFloor += (floor - DualToneFloor) * coef_;
    DualToneFreq1 = DualTonePeak1 > kToneContrast * DualToneFloor ? f1 : 0;
    DualToneFreq2 = DualTonePeak2 > kToneContrast * DualToneFloor ? f2 : 0;
    DualTone = DualToneFreq1 > 0 || DualToneFreq2 > 0;
}

void C_DualToneDetector::WriteProbes(Probe& probe) const {
    if (!probe.IsConsole()) {
        probe.Scaled(DualToneMagn, kBins, "DualToneMagn", kAmplitudeProbeScale);
        probe.Flt(DualTonePeak1 * kAmplitudeProbeScale, "DualTonePeak1");
        probe.Flt(DualTonePeak2 * kAmplitudeProbeScale, "DualTonePeak2");
        probe.Flt(DualToneFloor * kAmplitudeProbeScale, "DualToneFloor");
    }
    probe.Int(DualToneFreq1 * 25, "DualToneFreq1");
    probe.Int(DualToneFreq2 * 25, "DualToneFreq2");
    probe.Flag(DualTone, "DualTone");
}
