#pragma once

#include <memory>
#include <vector>

#include "echocanceller/canceller/EchoCanceller.h"
#include "echocanceller/filterbank/PPF_Bank.h"

// The cancelling steps of one frame's spectra, as the engine orders them:
// shadow filters, adaptive filter (or half duplex when only the post filter
// is on), rescue decision.
inline void cancelFrame(C_EchoCanceller& c, CplxF* mic, CplxF* spk) {
    CplxF* mics[1] = {mic};
    if (c.GetEnable(kEnableRescueDetector)) c.ShadowFilter(mics, spk);
    if (c.GetEnable(kEnableEchoCanceller))
        c.EchoCanceller(mic, spk);
    else if (c.GetEnable(kEnablePostfilter))
        c.HalfDuplex(mic, spk);
    if (c.GetEnable(kEnableRescueDetector))
        c.UpdateRescueFlag();
    else
        c.RescueFlag[0] = 0;
}

// The canceller's frame order as the engine runs it, without the engine's
// delay lines, level meters and later stages: analysis of microphone and
// speaker, shadow filters, adaptive filter, rescue decision, noise analysis,
// PostAdapt, synthesis.
class CancellerHarness {
public:
    CancellerHarness()
        : canceller_(std::make_unique<C_EchoCanceller>()),
          mic_(kPPF_FrameSize),
          spk_(kPPF_FrameSize) {}

    C_EchoCanceller& canceller() { return *canceller_; }

    void processFrame(const float* mic, const float* spk, float* out) {
        C_EchoCanceller& c = *canceller_;
        micBank_.Process(mic_.data(), mic);
        spkBank_.Process(spk_.data(), spk);
        CplxF* mics[1] = {mic_.data()};
        cancelFrame(c, mic_.data(), spk_.data());
        c.Process(mics, spk_.data(), c.SpkMuteDetect(), c.ResEchoActive);
        c.PostAdapt(false);
        synthesis_.Process(out, mic_.data());
    }

    // Whole signals, frame by frame; the output is one frame late.
    std::vector<float> run(const std::vector<float>& mic, const std::vector<float>& spk) {
        std::vector<float> out(mic.size(), 0.0f);
        for (size_t at = 0; at + kPPF_FrameSize <= mic.size(); at += kPPF_FrameSize)
            processFrame(&mic[at], &spk[at], &out[at]);
        return out;
    }

private:
    std::unique_ptr<C_EchoCanceller> canceller_;
    C_PPF_Analysis micBank_;
    C_PPF_Analysis spkBank_;
    C_PPF_Synthesis synthesis_;
    std::vector<CplxF> mic_;
    std::vector<CplxF> spk_;
};

// The microphone signal through the banks alone (no cancelling): the
// reference the canceller's output is compared with.
inline std::vector<float> throughBanks(const std::vector<float>& x) {
    C_PPF_Analysis analysis;
    C_PPF_Synthesis synthesis;
    std::vector<CplxF> spectrum(kPPF_FrameSize);
    std::vector<float> out(x.size(), 0.0f);
    for (size_t at = 0; at + kPPF_FrameSize <= x.size(); at += kPPF_FrameSize) {
        analysis.Process(spectrum.data(), &x[at]);
        synthesis.Process(&out[at], spectrum.data());
    }
    return out;
}
