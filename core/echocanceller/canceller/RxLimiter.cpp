#include "echocanceller/canceller/RxLimiter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "echocanceller/canceller/CancellerGeometry.h"
#include "echocanceller/tools/Probe.h"
#include "echocanceller/tools/Rozer.h"

namespace {

// Two cascaded second-order sections per mode; the zeros sit on the unit
// circle just above 0 Hz. Per sample: p = x + a1 p1 + a2 p2; w = p + b1 p1 + p2;
// q = w + c1 q1 + c2 q2; y = g (q + d1 q1 + q2).
struct RxHighPassCoefs {
    float a1, a2, b1, c1, c2, d1, g;
    float cutoffHz;
};
constexpr RxHighPassCoefs kRxHighPass[4] = {
    {1.98115838f, -0.981303751f, -1.99999511f, 1.99647498f, -0.996559799f, -1.99997437f,
     0.977578282f, 80.0f},
    {1.97345436f, -0.973831952f, -1.99998856f, 1.99649096f, -0.996652126f, -1.99994302f,
     0.930038571f, 100.0f},
    {1.94686139f, -0.948352158f, -1.99995399f, 1.99267244f, -0.993315995f, -1.99977219f,
     0.916172028f, 200.0f},
    {1.92023528f, -0.923545718f, -1.99989653f, 1.98854649f, -0.989991963f, -1.9994874f,
     0.902462363f, 300.0f},
};

constexpr float kRxFullScale = 32768.0f;
constexpr float kRxFullScaleRms = 23170.475f;
constexpr float kRxLevelStart = 23.170475f;  // -60 dB
constexpr float kRxSadFloor = 92.6819f;      // -48 dB
constexpr float kRxSteadyRatio = 0.7079f;    // S above -3 dB of F
constexpr float kRxMinPeak = 0.32768f;
constexpr float kRxNoiseAmpFloor = 0.231704742f;

float rxClamp16(float v) {
    return std::clamp(v, -32768.0f, 32767.0f);
}

}  // namespace

PeakMeter::PeakMeter() : coef_(SmoothingCoefficient(1.0f)) {
    Reset();
}

void PeakMeter::Reset() {
    FramePeak = HeldPeak = 0.0f;
    Count = 0;
}

void PeakMeter::Process(const float* frame) {
    float peak = 0.0f;
    for (int n = 0; n < RxLimiter::kFrame; ++n) peak = std::max(peak, std::fabs(frame[n]));
    FramePeak = peak;
    if (peak > HeldPeak) {
        HeldPeak = peak;
        Count = 0;
    } else if (Count++ >= 3) {
        HeldPeak += (peak - HeldPeak) * coef_;
    }
}

float PeakMeter::GetLevel_dB() const {
    return AmplitudeToDb(HeldPeak / kRxFullScale);
}

RxLimiter::RxLimiter()
    : fastDown_(SmoothingCoefficient(0.5f)),
      fastUp_(SmoothingCoefficient(2.0f)),
      slowDown_(SmoothingCoefficient(1.0f)),
      slowUp_(SmoothingCoefficient(0.04f)),
      minDown_(SmoothingCoefficient(1.0f)),
      noiseFollow_(SmoothingCoefficient(0.01f)),
      noiseJump_(SmoothingCoefficient(1.0f)),
      limiterCoef_(SmoothingCoefficient(1.0f / 24.0f)),
      rampCoef_(SmoothingCoefficient(1.0f / 24.0f)) {
    Reset();
}

void RxLimiter::Reset() {
    p1_ = p2_ = q1_ = q2_ = 0.0f;
    yPrev_ = xPrev_ = yEmph_ = 0.0f;
    fast_ = slow_ = min_ = candidate_ = RxRMS_Noise = kRxLevelStart;
    steady_ = above_ = 0;
    RxLossRunMin = runCandidate_ = 1.0f;
    runCount_ = 0;
    Peak.Reset();
    std::memset(delay_, 0, sizeof delay_);
    Gain = 1.0f;
    RxLimiterGain = 1.0f;
    RxLoss = 1.0f;
    RxLimiterSAD = false;
    SadHoldCounter = 0;
    std::fill(lossHistory_, lossHistory_ + kHistory, 1.0f);
    std::memset(flagHistory_, 0, sizeof flagHistory_);
    position_ = 0;
}

void RxLimiter::SetRxLoss(float lossDb) {
    RxLoss = std::pow(10.0f, std::clamp(lossDb, -40.0f, 0.0f) / 20.0f);
    lossHistory_[position_] = RxLoss;
}

void RxLimiter::highPass(const float* in, float* out) {
    if (mode_ < 1 || mode_ > 4) {
        if (out != in) std::memmove(out, in, sizeof(float) * kFrame);
        return;
    }
    const RxHighPassCoefs& c = kRxHighPass[mode_ - 1];
    float p1 = p1_, p2 = p2_, q1 = q1_, q2 = q2_;
    for (int n = 0; n < kFrame; ++n) {
        const float p = in[n] + c.a1 * p1 + c.a2 * p2;
        const float w = p + c.b1 * p1 + p2;
        const float q = w + c.c1 * q1 + c.c2 * q2;
        out[n] = c.g * (q + c.d1 * q1 + q2);
        p2 = p1;
        p1 = p;
        q2 = q1;
        q1 = q;
    }
    p1_ = p1;
    p2_ = p2;
    q1_ = q1;
    q2_ = q2;
}

void RxLimiter::rmsLevel(const float* out) {
    float sum = 0.0f, y = yPrev_, x = xPrev_;
    for (int n = 0; n < kFrame; ++n) {
        const float yNew = 0.98645f * y + 0.993225f * (out[n] - x);
        sum += std::fabs(yNew - 0.9329f * y);
        y = yNew;
        x = out[n];
    }
    yPrev_ = yEmph_ = y;
    xPrev_ = x;
    RxRMS_Level = sum / kFrame * volPos_;
}

void RxLimiter::updateNoise(float l) {
    fast_ += (l - fast_) * (fast_ > l ? fastDown_ : fastUp_);
    slow_ += (l - slow_) * (slow_ > l ? slowDown_ : slowUp_);
    const bool steady = slow_ > kRxSteadyRatio * fast_;
    if (min_ > l) {
        min_ += std::min(0.0f, (l - min_) * minDown_);
        steady_ = 0;
        candidate_ = slow_;
    } else {
        if (steady) ++steady_;
        if (steady_ >= 26 && candidate_ > l)
            candidate_ += std::min(0.0f, (l - candidate_) * minDown_);
    }
    above_ = steady ? above_ + 1 : 0;
    if (steady_ > (above_ > 10 ? 37 : 50)) {
        min_ = candidate_;
        candidate_ = slow_;
        steady_ = 25;
    }
    float& noise = RxRMS_Noise;
    if (min_ > 2.0f * noise) noise += (min_ - noise) * noiseJump_;
    float k = 0.0f;
    if (2.0f * fast_ < noise)
        k = noiseJump_;
    else if (fast_ < 10.0f * min_)
        k = noiseFollow_ * std::min(1.0f, min_ / (std::max(l, fast_) + kRxNoiseAmpFloor));
    noise += (l - noise) * k;
}

void RxLimiter::updateRunMin(float loss) {
    if (LossWindow == 0) {
        RxLossRunMin = loss;
        return;
    }
    if (RxLossRunMin > loss) {
        RxLossRunMin = loss;
        runCount_ = 0;
        runCandidate_ = 1.0f;
    } else {
        ++runCount_;
    }
    if (runCount_ > LossWindow / 2 && runCandidate_ > loss) runCandidate_ = loss;
    if (runCount_ > 3 * LossWindow / 2) {
        RxLossRunMin = runCandidate_;
        runCandidate_ = 1.0f;
        runCount_ = LossWindow / 2;
    }
}

void RxLimiter::Process(const float* in, float* out, bool keep) {
    position_ = (position_ + 1) % kHistory;
    highPass(in, out);
    rmsLevel(out);
    updateNoise(RxRMS_Level);
    const float sadThreshold = RxRMS_Noise > kRxLevelStart ? 4.0f * RxRMS_Noise : kRxSadFloor;
    RxLimiterSAD = RxRMS_Level > sadThreshold;
    SadHoldCounter = RxLimiterSAD ? holdLength_ - 1 : std::max(SadHoldCounter - 1, 0);
    updateRunMin(RxLoss);
    Peak.Process(out);
    float d;
    if (SadHoldCounter > 0 && !keep) {
        d = 1.0f;
        flagHistory_[position_] = RxLossRunMin > 0.5f ? 1 : 0;
    } else {
        d = RxLossRunMin;
        flagHistory_[position_] = 1;
    }
    RxLimiterGain =
        std::min(1.0f, threshold_ / std::max(Peak.HeldPeak * volPos_ * volNeg_ * d, kRxMinPeak));
    std::memmove(delay_, delay_ + kFrame, sizeof(float) * kLookAhead);
    std::memcpy(delay_ + kLookAhead, out, sizeof(float) * kFrame);
    const float target = RxLimiterGain * volPos_ * d;
    float g = Gain;
    for (int n = 0; n < kFrame; n += kBlock) {
        g += (target - g) * limiterCoef_;
        for (int j = 0; j < kBlock; ++j) out[n + j] = rxClamp16(delay_[n + j] * g);
    }
    Gain = g;
}

int RxLimiter::delayFrames(int delaySamples) const {
    const int d = static_cast<int>(std::floor(static_cast<double>(delaySamples) / kFrame + 0.5));
    return std::clamp(d, 0, kHistory);
}

float RxLimiter::GetDelayedLoss_dB(int delaySamples) {
    const int d = delayFrames(delaySamples);
    if (d != LossWindow) {
        LossWindow = d;
        RxLossRunMin = runCandidate_ = 1.0f;
        runCount_ = 0;
    }
    return AmplitudeToDb(lossHistory_[(position_ - d + kHistory) % kHistory]);
}

bool RxLimiter::GetDelayedFlag(int delaySamples) const {
    return flagHistory_[(position_ - delayFrames(delaySamples) + kHistory) % kHistory] != 0;
}

void RxLimiter::SetVolume_dB(float x) {
    const float v = std::clamp(x, -40.0f, 20.0f);
    volPos_ = std::pow(10.0f, std::max(v, 0.0f) / 20.0f);
    volNeg_ = std::pow(10.0f, std::min(v, 0.0f) / 20.0f);
}

float RxLimiter::GetVolume_dB() const {
    return AmplitudeToDb(volPos_) + AmplitudeToDb(volNeg_);
}

void RxLimiter::SetHighPassMode(int mode) {
    mode_ = mode >= 1 && mode <= 4 ? mode : 0;
}

float RxLimiter::GetHighPassCutoff() const {
    return mode_ >= 1 && mode_ <= 4 ? kRxHighPass[mode_ - 1].cutoffHz : 0.0f;
}

void RxLimiter::SetHowlingMargin_dB(float x) {
    margin_ = std::clamp(x, -40.0f, 0.0f);
}

void RxLimiter::SetSadHold_ms(float t) {
    holdLength_ = std::clamp(static_cast<int32_t>(t / 20.0f), 2, 5);
}

void RxLimiter::SetLimiterThreshold_dB(float x) {
    threshold_ = kRxFullScale * std::pow(10.0f, std::clamp(x, -10.0f, 0.0f) / 20.0f);
}

float RxLimiter::GetLimiterThreshold_dB() const {
    return AmplitudeToDb(threshold_ / kRxFullScale);
}

float RxLimiter::GetRxLoss_dB() const {
    return AmplitudeToDb(RxLoss);
}

float RxLimiter::LossLaw_dB(float erlDb, float erleDb, float txAgcGainDb) const {
    return margin_ - GetVolume_dB() - (erlDb + erleDb) - std::max(0.0f, txAgcGainDb);
}

void RxLimiter::ApplyVolumeRamp(float* frame) {
    float g = RampGain;
    for (int n = 0; n < kFrame; n += kBlock) {
        g += (volNeg_ - g) * rampCoef_;
        for (int j = 0; j < kBlock; ++j) frame[n + j] = rxClamp16(frame[n + j] * g);
    }
    RampGain = g;
}

void RxLimiter::WriteProbes(Probe& probe) const {
    probe.Flt(RxRMS_Level / kRxFullScaleRms, "RxRMS_Level.dB1");
    probe.Flt(RxRMS_Noise / kRxFullScaleRms, "RxRMS_Noise.dB1");
    probe.Flt(Peak.HeldPeak / kRxFullScale, "RxPeakLevel.dB1");
    probe.Flag(RxLimiterSAD, "RxLimiterSAD");
    probe.Flt(RxLoss, "RxLoss.dB1");
    probe.Flt(RxLossRunMin, "RxLossRunMin.dB1");
    probe.Flt(RxLimiterGain, "RxLimiterGain.dB1");
}
