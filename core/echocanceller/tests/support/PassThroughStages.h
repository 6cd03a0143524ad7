/*
 * Copies receive frames straight through, leaves the volume ramp and the post filter empty, and
 * hands out the echo canceller it owns through Chain(). The setters clamp and store values for the
 * getters to report, but none of the signal methods here reads them, so changing a setting does
 * not change the audio. Each meter call replaces the previous peak, which the getters then return
 * until the next meter call or Reset(). Some gains are stored in dB and others as linear factors,
 * so the setter and getter of a pair must be changed together.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "echocanceller/canceller/TxEqualizer.h"
#include "echocanceller/engine/DURAVStages.h"
#include "echocanceller/tools/Rozer.h"

// A stand-in for the later stages: the chain up to the adaptive filter,
// signal unchanged, detectors false, settings stored with the stages' clamps.
// Tests derive recording stages from it.
class DURAVPassThroughStages : public DURAVStages {
public:
    DURAVPassThroughStages();

    C_EchoCanceller& Chain() override { return *chain_; }
    void Reset() override;

    void RxProcess(const float* in, float* out, float lossDb, bool keep) override;
    void RxApplyVolumeRamp(float*) override {}
    float RxDelayedLoss_dB(int) override { return 0.0f; }
    bool RxDelayedFlag(int) const override { return false; }
    bool RxSpeechActive() const override { return false; }
    void SetVolume_dB(float dB) override;
    float GetVolume_dB() const override { return volume_; }
    void SetHighPassMode(int mode) override;
    float GetHighPassCutoff() const override;
    void SetHowlingMargin_dB(float dB) override;
    float GetHowlingMargin_dB() const override { return margin_; }
    void SetSadHold_ms(float ms) override;
    // The hold is stored in frames of 20 ms, so the default of 5 reads back as 100 ms.
    float GetSadHold_ms() const override { return static_cast<float>(sadHold_ * 20); }

    // The meters keep the frame's peak as both peak and level.
    void MeterMic(const float* frame) override;
    void MeterSpk(const float* frame) override;
    float MicPeak() const override { return micPeak_; }
    float MicLevel() const override { return micPeak_; }
    float SpkPeak() const override { return spkPeak_; }

    void PostFilter(CplxF*, const CplxF*, bool) override {}
    int TalkState() const override { return 0; }
    bool SignalDetect() const override { return false; }
    bool ResEchoDetect() const override { return false; }
    bool SingleTalkDetect() const override { return false; }
    bool DoubleTalkDetect() const override { return false; }
    bool SpeechDetect() const override { return false; }
    void SetPostGain_dB(float dB) override;
    float GetPostGain_dB() const override;

    void SetTxAgcRef_dB(float dB) override;
    float GetTxAgcRef_dB() const override { return agcRef_; }
    void SetTxAgcNoiseLimit_dB(float dB) override;
    float GetTxAgcNoiseLimit_dB() const override { return agcNoise_; }
    void SetTxAgcMaxGain_dB(float dB) override;
    float GetTxAgcMaxGain_dB() const override;
    float GetTxAgcSpeechLevel_dB() const override { return agcRef_; }
    float GetTxAgcGain_dB() const override { return 0.0f; }

    void SetTxEqGains(const float* gains) override;
    const float* GetTxEqGains() const override { return eqGains_; }
    void GetTxEqFrequencies(float* hz) const override;

    void WriteProbes(Probe& probe) const override { chain_->WriteProbes(probe); }

private:
    std::unique_ptr<C_EchoCanceller> chain_;
    float volume_ = 0.0f;
    int highPassMode_ = 1;
    float margin_ = 0.0f;
    int sadHold_ = 5;
    float micPeak_ = 0.0f, spkPeak_ = 0.0f;
    // A linear factor, not dB: 1.0 stands for 0 dB.
    float postGain_ = 1.0f;
    float agcRef_ = -20.0f;
    float agcNoise_ = -40.0f;
    // Also a linear factor, unlike the two AGC fields above it, which hold dB.
    float agcMaxGain_ = 40.0f;
    float eqGains_[kTxEqBandCount] = {};
};

namespace passthrough_detail {

// Cutoffs in Hz for modes 1 to 4, indexed by mode - 1.
constexpr float kStagesHighPassCutoff[4] = {80.0f, 100.0f, 200.0f, 300.0f};

inline float stagesPeak(const float* frame) {
    float peak = 0.0f;
    for (int n = 0; n < FRAME_SIZE; ++n) peak = std::max(peak, std::abs(frame[n]));
    return peak;
}

}  // namespace passthrough_detail

inline DURAVPassThroughStages::DURAVPassThroughStages()
    : chain_(std::make_unique<C_EchoCanceller>()) {
    std::memcpy(eqGains_, kTxEqDefaultGains, sizeof eqGains_);
}

// Clears the canceller's state and the peaks only. Volume, equalizer, AGC and the other settings
// survive a reset.
inline void DURAVPassThroughStages::Reset() {
    chain_->Reset();
    micPeak_ = spkPeak_ = 0.0f;
}

inline void DURAVPassThroughStages::RxProcess(const float* in, float* out, float, bool) {
    // In-place calls are allowed. The test skips the copy then, because memcpy must not be given
    // overlapping buffers.
    if (out != in) std::memcpy(out, in, sizeof(float) * FRAME_SIZE);
}

inline void DURAVPassThroughStages::SetVolume_dB(float dB) {
    volume_ = std::clamp(dB, -40.0f, 20.0f);
}

inline void DURAVPassThroughStages::SetHighPassMode(int mode) {
    // A mode outside 1 to 4 is stored as 0, for which GetHighPassCutoff() returns 0 Hz without
    // touching the table.
    highPassMode_ = mode >= 1 && mode <= 4 ? mode : 0;
}

inline float DURAVPassThroughStages::GetHighPassCutoff() const {
    return highPassMode_ >= 1 ? passthrough_detail::kStagesHighPassCutoff[highPassMode_ - 1] : 0.0f;
}

inline void DURAVPassThroughStages::SetHowlingMargin_dB(float dB) {
    margin_ = std::clamp(dB, -40.0f, 0.0f);
}

inline void DURAVPassThroughStages::SetSadHold_ms(float ms) {
    // Clamping comes before the cast, and the cast drops the fraction: 50 ms gives 2.5 frames, is
    // stored as 2 and reads back as 40 ms. Requests above 100 ms end at 5 frames.
    const float frames = std::clamp(ms / 20.0f, 2.0f, 5.0f);
    sadHold_ = static_cast<int>(frames);
}

inline void DURAVPassThroughStages::MeterMic(const float* frame) {
    micPeak_ = passthrough_detail::stagesPeak(frame);
}

inline void DURAVPassThroughStages::MeterSpk(const float* frame) {
    spkPeak_ = passthrough_detail::stagesPeak(frame);
}

inline void DURAVPassThroughStages::SetPostGain_dB(float dB) {
    // The clamp to 0..20 dB keeps the stored factor between 1 and 10.
    postGain_ = std::pow(10.0f, std::clamp(dB, 0.0f, 20.0f) / 20.0f);
}

inline float DURAVPassThroughStages::GetPostGain_dB() const {
    return AmplitudeToDb(postGain_);
}

inline void DURAVPassThroughStages::SetTxAgcRef_dB(float dB) {
    agcRef_ = std::clamp(dB, -30.0f, -10.0f);
}

inline void DURAVPassThroughStages::SetTxAgcNoiseLimit_dB(float dB) {
    agcNoise_ = std::clamp(dB, -80.0f, -40.0f);
}

inline void DURAVPassThroughStages::SetTxAgcMaxGain_dB(float dB) {
    // The inner clamp keeps the power finite for extreme requests, and the outer one limits the
    // linear factor, not the dB value. A request of 0 dB becomes 1.0 and is raised to 4.0, so the
    // getter reports the gain for 4.0 and not 0 dB.
    agcMaxGain_ = std::clamp(std::pow(10.0f, std::clamp(dB, -100.0f, 100.0f) / 20.0f), 4.0f, 40.0f);
}

inline float DURAVPassThroughStages::GetTxAgcMaxGain_dB() const {
    return AmplitudeToDb(agcMaxGain_);
}

inline void DURAVPassThroughStages::SetTxEqGains(const float* gains) {
    // The caller must supply kTxEqBandCount values. Each is limited to 12 dB either way on its
    // own.
    for (int i = 0; i < kTxEqBandCount; ++i) eqGains_[i] = std::clamp(gains[i], -12.0f, 12.0f);
}

inline void DURAVPassThroughStages::GetTxEqFrequencies(float* hz) const {
    // Bins are 25 Hz apart, so bin 40 would be reported as 1000 Hz.
    for (int i = 0; i < kTxEqBandCount; ++i) hz[i] = 25.0f * static_cast<float>(kTxEqBandBins[i]);
}
