#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "audio/aec/AECHandlerHolder.h"
#include "devicemodel/CapturerAudio.h"

// A microphone whose blocks the test pushes by hand (capture()).
class FakeCapturerAudio : public CapturerAudioWithAEC {
public:
    FakeCapturerAudio(const char* name, int rate)
        : CapturerAudioWithAEC(UniStr(name), 4), rate_(rate) {}

    const char* getClassName() override { return "FakeCapturerAudio"; }
    bool isOpen() override { return true; }
    bool start() override {
        state_ = STATE_STARTED;
        return true;
    }
    bool pause() override {
        state_ = STATE_PAUSED;
        return true;
    }
    bool stop() override {
        state_ = STATE_STOPPED;
        return true;
    }
    State getState() override { return state_; }
    int getQuery0() override { return 0; }
    int getSupportedAudioFormatCount() override { return 1; }
    AudioFormat getSupportedAudioFormatAt(int) override { return getAudioFormat(); }
    bool setAudioFormat(const AudioFormat&) override { return false; }
    AudioFormat getAudioFormat() override { return AudioFormat::pcmMono(rate_); }
    bool setMute(bool mute) override {
        muted_ = mute;
        return true;
    }
    bool isMuted() override { return muted_; }

    // Hands a block to the listeners, as a capture thread would.
    void capture(int16_t* samples, int count) { dispatchToListeners(samples, count * 2); }

private:
    int rate_;
    std::atomic<State> state_{STATE_STOPPED};
    bool muted_ = false;
};

// A loudspeaker whose output blocks the test pulls by hand (render()).
class FakeRendererAudio : public RendererAudioWithAEC {
public:
    FakeRendererAudio(const char* name, int rate, bool honourFalse = true)
        : RendererAudioWithAEC(UniStr(name), 3), rate_(rate), honourFalse_(honourFalse) {}

    const char* getClassName() override { return "FakeRendererAudio"; }
    bool isOpen() override { return true; }
    bool isEnabled() override { return enabled_; }
    bool setEnabled(bool enabled) override {
        if (enabled == enabled_.load()) return true;
        enabled_ = enabled;
        if (enabled) {
            stoppedByAnswer_ = false;
            notifyRendererEnabled();
        } else {
            notifyRendererDisabled();
        }
        ++enableCalls_;
        return true;
    }
    AudioFormat getAudioFormat() override { return AudioFormat::pcmMono(rate_); }
    bool setAudioFormat(const AudioFormat&) override { return false; }
    bool setMute(bool mute) override {
        muted_ = mute;
        return true;
    }
    bool isMuted() override { return muted_; }
    int getOutputDelayMs() override { return outputDelayMs_; }
    // As a renderer that queues this much ahead of the device.
    void setOutputDelayMs(int ms) { outputDelayMs_ = ms; }

    // One output block: zeroed (like the network renderer), offered to the
    // listeners; answers what they answered. A renderer that honours false
    // stops asking after it.
    bool render(int16_t* block, int count) {
        for (int i = 0; i < count; ++i) block[i] = 0;
        if (honourFalse_ && stoppedByAnswer_) return false;
        const bool more = notifyRenderedSamples(block, count * 2, 0);
        if (!more) stoppedByAnswer_ = true;
        if (muted_) {
            for (int i = 0; i < count; ++i) block[i] = 0;
        }
        return more;
    }
    int getEnableCalls() const { return enableCalls_; }
    // One output block that already holds what the line mixed, offered to the
    // listeners as it is (the echo-canceller handler changes it in place).
    void renderInto(std::vector<int16_t>& block) {
        notifyRenderedSamples(block.data(), static_cast<int>(block.size()) * 2, 0);
    }

private:
    int rate_;
    bool honourFalse_;
    std::atomic<bool> enabled_{false};
    bool muted_ = false;
    bool stoppedByAnswer_ = false;
    int enableCalls_ = 0;
    int outputDelayMs_ = 0;
};

// A phase-continuous sine source.
class ToneSource {
public:
    ToneSource(double frequency, int rate, double amplitude)
        : step_(2.0 * M_PI * frequency / rate), amplitude_(amplitude) {}
    void fill(int16_t* out, int count) {
        for (int i = 0; i < count; ++i) {
            out[i] = static_cast<int16_t>(std::lround(amplitude_ * std::sin(phase_)));
            phase_ += step_;
        }
    }

private:
    double step_;
    double amplitude_;
    double phase_ = 0.0;
};

// Level in dBFS of the single frequency f in x (a Goertzel-like projection
// with a Hann window), relative to a full-scale sine.
inline double toneLevelDbfs(const std::vector<int16_t>& x, double frequency, int rate) {
    const size_t n = x.size();
    double re = 0.0;
    double im = 0.0;
    double windowSum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double w =
            0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
        const double phase = 2.0 * M_PI * frequency * static_cast<double>(i) / rate;
        re += w * x[i] * std::cos(phase);
        im += w * x[i] * std::sin(phase);
        windowSum += w;
    }
    const double amplitude = 2.0 * std::sqrt(re * re + im * im) / windowSum;
    return 20.0 * std::log10(std::max(amplitude, 1e-9) / 32768.0);
}
