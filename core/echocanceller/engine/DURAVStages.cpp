#include "echocanceller/engine/DURAVStages.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "echocanceller/tools/Rozer.h"

namespace {

// The first sub-band of each transmit equaliser band (25 Hz each).
constexpr int kStagesEqFirstBins[DURAVStages::kTxEqBandCount] = {3,  4,  5,  6,  8,   10,  12,  16,  20,  26,  32,  40,
                                                                  50, 64, 80, 100, 126, 160, 200, 252, 320, 404, 508, 800};
constexpr float kStagesHighPassCutoff[4] = {80.0f, 100.0f, 200.0f, 300.0f};
// The built-in transmit equaliser gains (dB).
constexpr float kStagesEqDefaults[DURAVStages::kTxEqBandCount] = {0.0f, 3.0f, 3.0f, 3.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                                                   0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.1f, 2.4f,
                                                                   4.0f, 4.4f, 5.0f, 6.0f, 6.0f, 6.0f, 6.0f, 6.0f};

float stagesPeak(const float* frame) {
    float peak = 0.0f;
    for (int n = 0; n < FRAME_SIZE; ++n) peak = std::max(peak, std::abs(frame[n]));
    return peak;
}

}  // namespace

std::unique_ptr<DURAVStages> CreateDURAVStages() { return std::make_unique<DURAVPassThroughStages>(); }

DURAVPassThroughStages::DURAVPassThroughStages() : chain_(std::make_unique<C_EchoCanceller>()) {
    std::memcpy(eqGains_, kStagesEqDefaults, sizeof eqGains_);
}

void DURAVPassThroughStages::Reset() {
    chain_->Reset();
    micPeak_ = spkPeak_ = 0.0f;
}

void DURAVPassThroughStages::RxProcess(const float* in, float* out, float, bool) {
    if (out != in) std::memcpy(out, in, sizeof(float) * FRAME_SIZE);
}

void DURAVPassThroughStages::SetVolume_dB(float dB) { volume_ = std::clamp(dB, -40.0f, 20.0f); }

void DURAVPassThroughStages::SetHighPassMode(int mode) { highPassMode_ = mode >= 1 && mode <= 4 ? mode : 0; }

float DURAVPassThroughStages::GetHighPassCutoff() const { return highPassMode_ >= 1 ? kStagesHighPassCutoff[highPassMode_ - 1] : 0.0f; }

void DURAVPassThroughStages::SetHowlingMargin_dB(float dB) { margin_ = std::clamp(dB, -40.0f, 0.0f); }

void DURAVPassThroughStages::SetSadHold_ms(float ms) {
    const float frames = std::clamp(ms / 20.0f, 2.0f, 5.0f);
    sadHold_ = static_cast<int>(frames);
}

void DURAVPassThroughStages::MeterMic(const float* frame) { micPeak_ = stagesPeak(frame); }

void DURAVPassThroughStages::MeterSpk(const float* frame) { spkPeak_ = stagesPeak(frame); }

void DURAVPassThroughStages::SetPostGain_dB(float dB) { postGain_ = std::pow(10.0f, std::clamp(dB, 0.0f, 20.0f) / 20.0f); }

float DURAVPassThroughStages::GetPostGain_dB() const { return AmplitudeToDb(postGain_); }

void DURAVPassThroughStages::SetTxAgcRef_dB(float dB) { agcRef_ = std::clamp(dB, -30.0f, -10.0f); }

void DURAVPassThroughStages::SetTxAgcNoiseLimit_dB(float dB) { agcNoise_ = std::clamp(dB, -80.0f, -40.0f); }

void DURAVPassThroughStages::SetTxAgcMaxGain_dB(float dB) { agcMaxGain_ = std::clamp(std::pow(10.0f, std::clamp(dB, -100.0f, 100.0f) / 20.0f), 4.0f, 40.0f); }

float DURAVPassThroughStages::GetTxAgcMaxGain_dB() const { return AmplitudeToDb(agcMaxGain_); }

void DURAVPassThroughStages::SetTxEqGains(const float* gains) {
    for (int i = 0; i < kTxEqBandCount; ++i) eqGains_[i] = std::clamp(gains[i], -12.0f, 12.0f);
}

void DURAVPassThroughStages::GetTxEqFrequencies(float* hz) const {
    for (int i = 0; i < kTxEqBandCount; ++i) hz[i] = 25.0f * static_cast<float>(kStagesEqFirstBins[i]);
}
