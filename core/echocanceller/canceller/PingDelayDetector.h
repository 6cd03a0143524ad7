#pragma once

#include <cstdint>

class Probe;

// Measures the acoustic delay of a test ping (the engine's test 5): the
// speaker side marks active frames in a 64-entry ring, the microphone side
// advances through it, and two Goertzel filters find the ping's sudden onset
// in the microphone frames.
class C_PingDelayDetector {
public:
    static constexpr int kRingSize = 64;

    C_PingDelayDetector();
    void Reset();
    // Each raised to at least 500 Hz; bin = f * 960 / 48000, or 80 above 4000 Hz.
    void SetFrequencies(int f1Hz, int f2Hz);
    int GetFrequency1() const { return k1_ * 48000 / 960; }
    int GetFrequency2() const { return k2_ * 48000 / 960; }
    void SetRange(int minFrames, int maxFrames) {
        rangeMin_ = minFrames;
        rangeMax_ = maxFrames;
    }
    int GetRangeMin() const { return rangeMin_; }
    int GetRangeMax() const { return rangeMax_; }

    // The speaker side: marks the next played frame active or not.
    void WriteActivity(bool active);
    void AdvanceCadence();
    bool Process(const float* samples);
    void WriteProbes(Probe& probe) const;

    float PingPSD1 = 0.0f, PingPSD2 = 0.0f, PingPeakPSD1 = 0.0f, PingPeakPSD2 = 0.0f,
          PingPower = 0.0f;
    bool PingDetectFlag = false, PingTimeoutFlag = false;
    int32_t PingAudioDelay = 0;  // frames
    int32_t Counter() const { return counter_; }

private:
    uint8_t ring_[kRingSize];
    int writePosition_ = 0, readPosition_ = 0;
    float y1_ = 0.0f, x1_ = 0.0f;
    int k1_ = 16, k2_ = 60;
    float c1_, c2_;
    float buffer_[960];
    bool previous_ = false;
    int32_t counter_ = -1;
    int rangeMin_ = 0, rangeMax_ = 32;
};

// True when the mean sample magnitude of the 960 samples exceeds 32.768.
bool IsFrameActive(const float* samples);
