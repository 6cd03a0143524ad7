#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "echocanceller/canceller/Postfilter.h"
#include "echocanceller/canceller/RxLimiter.h"
#include "echocanceller/filterbank/PPF_Bank.h"
#include "echocanceller/tests/support/CancellerHarness.h"

// The whole canceller as the engine runs it, without the engine's delay lines
// and commands. Speaker side per frame: receive level processing (flag 10)
// with the loss law (flag 11), then the frame is the echo reference and the
// negative volume ramp makes what the loudspeaker plays. Microphone side per
// frame: level meter (clip flag), analysis banks, shadow filters, adaptive
// filter or half duplex, rescue decision, receive loss on the speaker
// spectrum (flags 10 and 11), noise analysis, PostAdapt, post filter,
// synthesis. The reference delay between the two sides is given in samples.
class ChainHarness {
public:
    static constexpr float kClipLevel = 32768.0f * 0.94406088f;  // -0.5 dB full scale

    ChainHarness()
        : chain_(std::make_unique<C_Postfilter>()), mic_(kPPF_FrameSize), spk_(kPPF_FrameSize) {}

    C_Postfilter& chain() { return *chain_; }
    RxLimiter& rx() { return rx_; }
    PeakMeter& micMeter() { return micMeter_; }
    int delaySamples = 0;

    // One speaker frame: far-end samples in, echo reference and played samples out.
    void speakerFrame(const float* in, float* reference, float* played) {
        C_Postfilter& c = *chain_;
        for (int n = 0; n < kPPF_FrameSize; ++n) reference[n] = in[n];
        if (c.GetEnable(kEnableRxLimiter)) {
            const float loss =
                c.GetEnable(kEnableRxLoss)
                    ? rx_.LossLaw_dB(c.GetERL_dB(0), c.GetERLE_dB(0), c.AGC.GetGain_dB())
                    : 0.0f;
            rx_.SetRxLoss(loss);
            const bool keep =
                !c.GetEnable(kEnableEchoCanceller) && (c.TalkState == 1 || c.TalkState == 3);
            rx_.Process(reference, reference, keep);
        }
        for (int n = 0; n < kPPF_FrameSize; ++n) played[n] = reference[n];
        rx_.ApplyVolumeRamp(played);
    }

    // One microphone frame against the echo reference of the same frame.
    void micFrame(const float* mic, const float* reference, float* out) {
        C_Postfilter& c = *chain_;
        micMeter_.Process(mic);
        c.MicClipDetect = micMeter_.HeldPeak > kClipLevel;
        c.MicMuteDetect = micMeter_.FramePeak < c.MicMuteThreshold;
        micBank_.Process(mic_.data(), mic);
        spkBank_.Process(spk_.data(), reference);
        CplxF* mics[1] = {mic_.data()};
        cancelFrame(c, mic_.data(), spk_.data());
        if (c.GetEnable(kEnableRxLimiter) && c.GetEnable(kEnableRxLoss)) {
            const float gain = std::pow(10.0f, -rx_.GetDelayedLoss_dB(delaySamples) / 20.0f);
            for (CplxF& v : spk_) v = gain * v;
        }
        c.C_SignalAnalysis::Process(mics, spk_.data(), c.SpkMuteDetect(), c.ResEchoActive);
        c.PostAdapt(false);
        const bool rxLossFlag = c.GetEnable(kEnableEchoCanceller) || !c.GetEnable(kEnableRxLoss) ||
                                rx_.GetDelayedFlag(delaySamples);
        c.Process(mic_.data(), spk_.data(), rxLossFlag);
        synthesis_.Process(out, mic_.data());
    }

    // The speaker side over a whole far-end signal: the echo references.
    std::vector<float> speakerSide(const std::vector<float>& far,
                                   std::vector<float>* played = nullptr) {
        std::vector<float> reference(far.size(), 0.0f), play(far.size(), 0.0f);
        for (size_t at = 0; at + kPPF_FrameSize <= far.size(); at += kPPF_FrameSize)
            speakerFrame(&far[at], &reference[at], &play[at]);
        if (played != nullptr) *played = play;
        return reference;
    }

    // The microphone side over whole signals; the output is one frame late.
    // perFrame, when given, runs after every frame with the frame's index.
    template <typename F>
    std::vector<float> micSide(const std::vector<float>& mic, const std::vector<float>& reference,
                               F&& perFrame) {
        std::vector<float> out(mic.size(), 0.0f);
        size_t frame = 0;
        for (size_t at = 0; at + kPPF_FrameSize <= mic.size(); at += kPPF_FrameSize, ++frame) {
            micFrame(&mic[at], &reference[at], &out[at]);
            perFrame(frame);
        }
        return out;
    }
    std::vector<float> micSide(const std::vector<float>& mic, const std::vector<float>& reference) {
        return micSide(mic, reference, [](size_t) {});
    }

private:
    std::unique_ptr<C_Postfilter> chain_;
    RxLimiter rx_;
    PeakMeter micMeter_;
    C_PPF_Analysis micBank_;
    C_PPF_Analysis spkBank_;
    C_PPF_Synthesis synthesis_;
    std::vector<CplxF> mic_;
    std::vector<CplxF> spk_;
};
