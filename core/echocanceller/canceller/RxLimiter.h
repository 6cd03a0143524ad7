#pragma once

#include <cstdint>

class Probe;

// A peak meter over 960-sample frames: the frame's peak and a held peak that
// keeps a new maximum for three further frames, then follows the frame peak
// with coefficient 1 - e^-1. The engine meters its microphone and speaker with it.
class PeakMeter {
public:
    PeakMeter();
    void Reset();
    void Process(const float* frame);
    // 20*log10(held peak / 32768).
    float GetLevel_dB() const;

    float FramePeak = 0.0f;
    float HeldPeak = 0.0f;
    int32_t Count = 0;

private:
    float coef_;
};

// The receive (speaker) direction's level processing, one 960-sample frame at
// a time: a selectable high-pass (modes 1..4, edges 80/100/200/300 Hz), an
// emphasised RMS meter, a noise-floor tracker, speech activity with a hold, the
// anti-howling receive loss (with its running minimum over about one echo
// delay), a peak meter, and a limiter with 4 ms look-ahead that keeps the
// speaker peak at or below -2 dB full scale after the positive volume part and
// the loss. 64-frame histories of the requested loss and of a flag let the
// microphone side look up what was played one echo delay ago. The negative
// volume part is a separate ramp applied after the echo reference is taken.
//
// One thread at a time: the engine keeps speaker processing, microphone-side
// readers and setters from overlapping.
class RxLimiter {
public:
    static constexpr int kFrame = 960;
    static constexpr int kHistory = 64;
    static constexpr int kLookAhead = 192;
    static constexpr int kBlock = 4;

    RxLimiter();
    void Reset();

    // The requested loss (dB, held to -40..0), also stored in the loss history.
    void SetRxLoss(float lossDb);
    // in and out may be the same array.
    void Process(const float* in, float* out, bool keep);
    // Readers of the histories one echo delay (samples, 0..64 frames) ago.
    float GetDelayedLoss_dB(int delaySamples);
    bool GetDelayedFlag(int delaySamples) const;

    void SetVolume_dB(float x);
    float GetVolume_dB() const;
    void SetHighPassMode(int mode);
    int GetHighPassMode() const { return mode_; }
    float GetHighPassCutoff() const;
    void SetHowlingMargin_dB(float x);
    float GetHowlingMargin_dB() const { return margin_; }
    void SetSadHold_ms(float t);
    float GetSadHold_ms() const { return static_cast<float>(holdLength_ * 20); }
    void SetLimiterThreshold_dB(float x);
    float GetLimiterThreshold_dB() const;
    float GetRxLoss_dB() const;
    // The negative volume part, ramped per block of 4 samples (2 ms time constant).
    void ApplyVolumeRamp(float* frame);
    void WriteProbes(Probe& probe) const;

    // The receive-loss law: margin - volume - (ERL + ERLE) - max(0, transmit AGC gain), all dB.
    float LossLaw_dB(float erlDb, float erleDb, float txAgcGainDb) const;

    float RxRMS_Level = 0.0f;
    float RxRMS_Noise;
    bool RxLimiterSAD = false;
    float RxLimiterGain = 1.0f;
    float RxLoss = 1.0f;
    float RxLossRunMin = 1.0f;
    PeakMeter Peak;
    float Gain = 1.0f;  // smoothed limiter gain G
    float RampGain = 1.0f;
    int32_t SadHoldCounter = 0;
    int32_t LossWindow = 0;

private:
    void highPass(const float* in, float* out);
    void rmsLevel(const float* out);
    void updateNoise(float level);
    void updateRunMin(float loss);
    int delayFrames(int delaySamples) const;

    // high-pass
    float p1_ = 0.0f, p2_ = 0.0f, q1_ = 0.0f, q2_ = 0.0f;
    int mode_ = 1;
    // RMS meter
    float yPrev_ = 0.0f, xPrev_ = 0.0f, yEmph_ = 0.0f;
    // noise tracker
    float fast_, slow_, min_, candidate_;
    int32_t steady_ = 0, above_ = 0;
    float fastDown_, fastUp_, slowDown_, slowUp_, minDown_, noiseFollow_, noiseJump_;
    // loss running minimum
    float runCandidate_ = 1.0f;
    int32_t runCount_ = 0;
    // limiter
    float limiterCoef_;
    float delay_[kLookAhead + kFrame];
    float rampCoef_;
    int32_t holdLength_ = 5;
    float threshold_ = 26028.547f;
    float volPos_ = 1.0f, volNeg_ = 1.0f;
    float lossHistory_[kHistory];
    uint8_t flagHistory_[kHistory];
    int32_t position_ = 0;
    float margin_ = 0.0f;
};
