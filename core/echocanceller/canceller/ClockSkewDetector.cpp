#include "echocanceller/canceller/ClockSkewDetector.h"

#include <algorithm>
#include <cmath>

#include "echocanceller/tools/Probe.h"

C_ClockSkewDetector::C_ClockSkewDetector() {
    Reset();
}

void C_ClockSkewDetector::Reset() {
    Active = false;
    count_ = 0;
    ClockSkewPeakDetect = ClockSkewUpdate = false;
    ClockSkewDelta = 0.0f;
    last_ = accumulated_ = CplxF{0.0f, 0.0f};
}

void C_ClockSkewDetector::Process(const CplxF* S) {
    const int k = std::clamp(bin_, 4, 955);
    const CplxF x = S[k];
    const CplxF previous = last_;
    last_ = x;
    const float m = std::abs(x.re) + std::abs(x.im);
    if (m <= 310.45023f) {
        ClockSkewPeakDetect = false;
    } else {
        auto magnitude = [](const CplxF& z) { return std::abs(z.re) + std::abs(z.im); };
        const bool peak = std::max(magnitude(S[k - 4]), magnitude(S[k + 4])) < ratio_ * m;
        if (ClockSkewPeakDetect && peak) {
            ++count_;
            accumulated_ = accumulated_ + MulConj(x, previous);
        }
        ClockSkewPeakDetect = peak;
    }
    ClockSkewUpdate = false;
    if (count_ >= length_) {
        count_ = 0;
        const float angle = std::atan2(accumulated_.im, accumulated_.re);
        accumulated_ = CplxF{0.0f, 0.0f};
        ClockSkewDelta = angle / static_cast<float>(k) * 960.0f / 3015.929f;
        ClockSkewUpdate = true;
    }
}

void C_ClockSkewDetector::WriteProbes(Probe& probe) const {
    probe.Flag(ClockSkewPeakDetect, "ClockSkewPeakDetect");
    probe.Flag(ClockSkewUpdate, "ClockSkewUpdate");
    probe.Flt(ClockSkewDelta, "ClockSkewDelta");
}
