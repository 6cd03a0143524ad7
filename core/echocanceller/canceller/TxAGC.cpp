/*
 * Computes the transmit gain from each frame's signal power, noise power and speech flag. Update
 * derives the limiter gain from a held peak power and the noise gain from the noise level, then
 * moves the speech gain, and takes the smaller of limiter and speech gain. The limits all come
 * from the reference level, so setReference must run before Reset, which starts the powers at the
 * target.
 */
#include "echocanceller/canceller/TxAGC.h"

#include <algorithm>
#include <cmath>

#include "echocanceller/canceller/CancellerGeometry.h"
#include "echocanceller/tools/Probe.h"
#include "echocanceller/tools/Rozer.h"

namespace {

constexpr float kAgcMaxBoost = 4.0f;              // +12 dB
constexpr float kAgcNoiseFloorAmp = 0.23170474f;  // -100 dB
constexpr float kAgcNoiseMaxHigh = 231.70474f;    // -40 dB
constexpr float kAgcNoiseMaxLow = 2.3170474f;     // -80 dB
constexpr int32_t kAgcHoldBelowNoise = 1500;      // 30 s
constexpr int32_t kAgcHoldQuiet = 100;            // 2 s
constexpr int32_t kAgcHoldNoisy = 25;             // 0.5 s

}  // namespace

TxAGC::TxAGC()
    : PeakCoef(SmoothingCoefficient(1.0f)),
      SpeechCoef(SmoothingCoefficient(0.1f)),
      GainDecay(0.9954054f),
      NoiseMax(kAgcNoiseMaxHigh),
      MaxGain(40.0f) {
    setReference(0.1f);
    Reset();
}

void TxAGC::setReference(float level) {
    RefLevel = level;
    TargetAmp = kFullScaleRms * RefLevel;
    // With these two limits the law gives exactly 1 at TargetAmp, since 7/6 / (1 + 1/6) = 1. It
    // reaches the boost cap of 4 at TargetAmp / 8, and for loud input the output approaches 7/6 of
    // the target.
    LimHigh = TargetAmp * 7.0f / 6.0f;
    LimLow = TargetAmp / 6.0f;
    TargetPower = kFullScalePower * RefLevel * RefLevel;
}

void TxAGC::Reset() {
    PeakPower = SpeechPower = TargetPower;
    PeakHold = 0;
    HoldFrames = 0;
    SpeechGain = LimiterGain = NoiseGain = AGC_Gain = 1.0f;
}

void TxAGC::Update(bool speech, float p, float n) {
    if (p > PeakPower) {
        PeakPower = p;
        PeakHold = 0;
    } else if (PeakHold++ >= 2) {
        PeakPower += (p - PeakPower) * PeakCoef;
    }
    LimiterGain = std::min(kAgcMaxBoost, LimHigh / (std::sqrt(PeakPower) + LimLow));
    // Stays at exactly 1 until the noise amplitude passes NoiseMax, and is 0.5 at twice that. The
    // amplitude floor keeps zero noise from dividing by zero.
    NoiseGain = std::clamp(NoiseMax / std::max(std::sqrt(n), kAgcNoiseFloorAmp), 0.1f, 1.0f);
    if (speech) {
        SpeechPower += (p - SpeechPower) * SpeechCoef;
        // The noise term bites when MaxGain is low: MaxGain 4 with NoiseGain 0.5 caps the speech
        // gain at 2.
        const float g = std::min(
            {kAgcMaxBoost, LimHigh / (std::sqrt(SpeechPower) + LimLow), MaxGain * NoiseGain});
        SpeechGain = std::max(g, SpeechGain * GainDecay);
        if (SpeechGain <= NoiseGain)
            HoldFrames = kAgcHoldBelowNoise;
        else
            HoldFrames = NoiseGain == 1.0f ? kAgcHoldQuiet : kAgcHoldNoisy;
    } else {
        if (HoldFrames > 0) --HoldFrames;
        // After the hold the gain drifts to NoiseGain, downwards by the fixed decay and upwards by
        // smoothing. SpeechPower returns to the target, so old speech levels fade before the next
        // utterance.
        if (HoldFrames == 0) {
            if (SpeechGain > NoiseGain)
                SpeechGain *= GainDecay;
            else
                SpeechGain += (NoiseGain - SpeechGain) * SpeechCoef;
            SpeechPower += (TargetPower - SpeechPower) * SpeechCoef;
        }
    }
    AGC_Gain = std::min(LimiterGain, SpeechGain);
}

void TxAGC::SetRefLevel_dB(float x) {
    const float y = std::max(x, -30.0f);
    setReference(y > -10.0f ? std::pow(10.0f, -10.0f / 20.0f) : std::pow(10.0f, y / 20.0f));
}

float TxAGC::GetRefLevel_dB() const {
    return 20.0f * std::log10(RefLevel);
}

float TxAGC::LimiterLaw(float a) const {
    return std::min(kAgcMaxBoost, LimHigh / (a + LimLow));
}

void TxAGC::SetNoiseMax_dB(float x) {
    NoiseMax =
        std::clamp(kFullScaleRms * std::pow(10.0f, x / 20.0f), kAgcNoiseMaxLow, kAgcNoiseMaxHigh);
}

float TxAGC::GetNoiseMax_dB() const {
    return 20.0f * std::log10(NoiseMax / kFullScaleRms);
}

void TxAGC::SetMaxGain_dB(float x) {
    MaxGain = std::clamp(std::pow(10.0f, x / 20.0f), 4.0f, 40.0f);
}

float TxAGC::GetMaxGain_dB() const {
    return 20.0f * std::log10(MaxGain);
}

float TxAGC::GetSpeechPower_dB() const {
    return PowerToDb(SpeechPower / kFullScalePower);
}

float TxAGC::GetGain_dB() const {
    return AmplitudeToDb(AGC_Gain);
}

void TxAGC::WriteProbes(Probe& probe) const {
    probe.Flt(PeakPower / kFullScalePower, "PeakPower.dB2");
    probe.Flt(SpeechPower / kFullScalePower, "SpeechPower.dB2");
    probe.Flt(LimiterGain, "LimiterGain.dB1");
    probe.Flt(NoiseGain, "NoiseGain.dB1");
    probe.Flt(AGC_Gain, "AGC_Gain.dB1");
}
