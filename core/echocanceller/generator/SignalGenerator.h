#pragma once

#include <cstdint>
#include <memory>

// Test signals for measuring and tuning the canceller, one frame at a time:
// white noise, pink noise, a tone, a dual tone, a linear or logarithmic sweep
// and alternating pulses, each optionally switched on and off in a cadence of
// whole frames. Levels are dB relative to a full-scale sine, held to -120..0.
//
// The generator's state is created by Create and released by Destroy (or the
// destructor); every other operation on a generator that was never created is
// a programming error of its owner (assertion). No locks: the owner keeps the
// setters and Generate apart.
class SignalGenerator {
public:
    enum Type {
        kNone = 0,
        kWhite = 1,
        kPink = 2,
        kTone = 3,
        kDualTone = 4,
        kSweep = 5,
        kPulse = 6
    };

    SignalGenerator();
    ~SignalGenerator();
    SignalGenerator(const SignalGenerator&) = delete;
    SignalGenerator& operator=(const SignalGenerator&) = delete;

    void Create(int sampleRate, int frameSize);
    // Destroy, then Create.
    void Recreate(int sampleRate, int frameSize);
    void Destroy();
    bool IsCreated() const { return state_ != nullptr; }

    // Silence from now on; cadence back to continuous; parameters and
    // oscillator states stay.
    void Reset();
    void SetWhite(float level_dB, float on_ms, float off_ms);
    void SetPink(float level_dB, float on_ms, float off_ms);
    void SetTone(float level_dB, float freq_Hz, float on_ms, float off_ms);
    void SetDualTone(float level1_dB, float level2_dB, float freq1_Hz, float freq2_Hz, float on_ms,
                     float off_ms);
    void SetSweep(bool logarithmic, float level_dB, float start_Hz, float end_Hz, float duration_s,
                  float on_ms, float off_ms);
    void SetPulse(float level_dB, float period_ms);

    // Overwrites frameSize samples with the next frame of the signal.
    void Generate(float* frame);

    int GetSampleFreq() const;
    int GetFrameSize() const;
    // True while the cadence is in its ON part.
    bool GetCadence() const;
    int GetType() const;

private:
    struct State;
    State& checked(const char* function) const;
    void setCadence(State& s, float on_ms, float off_ms);
    void select(State& s, int type);

    std::unique_ptr<State> state_;
};
