#pragma once

#include <cstdint>

class Probe;

// The transmit AGC: one gain per microphone frame for the outgoing signal,
// min(LimiterGain, SpeechGain). The speech gain brings speech towards the
// reference level (rises at once, falls by at most 0.04 dB a frame, held
// after speech); the limiter gain follows loud peaks at once; the noise gain
// caps the amplification when the background is loud. Levels: amplitudes in
// 16-bit sample units, 0 dB = 23170.475 (RMS of a full-scale sine), powers
// their squares (0 dB = 2^29).
class TxAGC {
public:
    static constexpr float kFullScaleRms = 23170.475f;
    static constexpr float kFullScalePower = 536870912.0f;

    TxAGC();
    void Reset();
    // speech: the frame counts as speech; p, n: the frame's signal and noise power.
    void Update(bool speech, float p, float n);

    // Reference held within -30..-10 dB.
    void SetRefLevel_dB(float x);
    float GetRefLevel_dB() const;
    // The limiter law for an RMS amplitude a: min(4, LimHigh / (a + LimLow)).
    float LimiterLaw(float a) const;
    // Noise upper limit within -80..-40 dB.
    void SetNoiseMax_dB(float x);
    float GetNoiseMax_dB() const;
    // Speech gain over noise gain within 12.04..32.04 dB.
    void SetMaxGain_dB(float x);
    float GetMaxGain_dB() const;
    float GetSpeechPower_dB() const;
    float GetGain_dB() const;
    void WriteProbes(Probe& probe) const;

    float RefLevel;
    float TargetAmp;
    float LimHigh;
    float LimLow;
    float TargetPower;
    float PeakPower;
    int32_t PeakHold = 0;
    float PeakCoef;
    float SpeechPower;
    float SpeechCoef;
    int32_t HoldFrames = 0;
    float GainDecay;
    float SpeechGain = 1.0f;
    float LimiterGain = 1.0f;
    float NoiseMax;
    float NoiseGain = 1.0f;
    float MaxGain;
    float AGC_Gain = 1.0f;

private:
    void setReference(float level);
};
