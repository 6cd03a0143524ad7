#include "echocanceller/engine/DURAVStages.h"

#include <memory>

#include "echocanceller/canceller/Postfilter.h"
#include "echocanceller/canceller/RxLimiter.h"

namespace {

// The later stages an engine runs: the chain up to its top layer, the receive
// processor and the two peak meters. The microphone's clip test reads the
// held peak and its mute test the frame's peak.
class DURAVChainStages : public DURAVStages {
public:
    DURAVChainStages() : chain_(std::make_unique<C_Postfilter>()) {}

    C_EchoCanceller& Chain() override { return *chain_; }
    void Reset() override {
        chain_->Reset();
        rx_.Reset();
        micMeter_.Reset();
        spkMeter_.Reset();
    }

    void RxProcess(const float* in, float* out, float lossDb, bool keep) override {
        rx_.SetRxLoss(lossDb);
        rx_.Process(in, out, keep);
    }
    void RxApplyVolumeRamp(float* frame) override { rx_.ApplyVolumeRamp(frame); }
    float RxDelayedLoss_dB(int delaySamples) override {
        return rx_.GetDelayedLoss_dB(delaySamples);
    }
    bool RxDelayedFlag(int delaySamples) const override { return rx_.GetDelayedFlag(delaySamples); }
    bool RxSpeechActive() const override { return rx_.RxLimiterSAD; }
    void SetVolume_dB(float dB) override { rx_.SetVolume_dB(dB); }
    float GetVolume_dB() const override { return rx_.GetVolume_dB(); }
    void SetHighPassMode(int mode) override { rx_.SetHighPassMode(mode); }
    float GetHighPassCutoff() const override { return rx_.GetHighPassCutoff(); }
    void SetHowlingMargin_dB(float dB) override { rx_.SetHowlingMargin_dB(dB); }
    float GetHowlingMargin_dB() const override { return rx_.GetHowlingMargin_dB(); }
    void SetSadHold_ms(float ms) override { rx_.SetSadHold_ms(ms); }
    float GetSadHold_ms() const override { return rx_.GetSadHold_ms(); }

    void MeterMic(const float* frame) override { micMeter_.Process(frame); }
    void MeterSpk(const float* frame) override { spkMeter_.Process(frame); }
    float MicPeak() const override { return micMeter_.HeldPeak; }
    float MicLevel() const override { return micMeter_.FramePeak; }
    float SpkPeak() const override { return spkMeter_.HeldPeak; }

    void PostFilter(CplxF* E, const CplxF* X, bool rxLossFlag) override {
        chain_->Process(E, X, rxLossFlag);
    }
    int TalkState() const override { return chain_->TalkState; }
    bool SignalDetect() const override { return chain_->SignalDetect; }
    bool ResEchoDetect() const override { return chain_->ResEchoDetect; }
    bool SingleTalkDetect() const override { return chain_->SingleTalkDetect; }
    bool DoubleTalkDetect() const override { return chain_->DoubleTalkDetect; }
    bool SpeechDetect() const override { return chain_->Speech.SpeechDetect; }
    void SetPostGain_dB(float dB) override { chain_->SetPostGain_dB(dB); }
    float GetPostGain_dB() const override { return chain_->GetPostGain_dB(); }

    void SetTxAgcRef_dB(float dB) override { chain_->AGC.SetRefLevel_dB(dB); }
    float GetTxAgcRef_dB() const override { return chain_->AGC.GetRefLevel_dB(); }
    void SetTxAgcNoiseLimit_dB(float dB) override { chain_->AGC.SetNoiseMax_dB(dB); }
    float GetTxAgcNoiseLimit_dB() const override { return chain_->AGC.GetNoiseMax_dB(); }
    void SetTxAgcMaxGain_dB(float dB) override { chain_->AGC.SetMaxGain_dB(dB); }
    float GetTxAgcMaxGain_dB() const override { return chain_->AGC.GetMaxGain_dB(); }
    float GetTxAgcSpeechLevel_dB() const override { return chain_->AGC.GetSpeechPower_dB(); }
    float GetTxAgcGain_dB() const override { return chain_->AGC.GetGain_dB(); }

    void SetTxEqGains(const float* gains) override { chain_->TxEqualizer.SetGains(gains); }
    const float* GetTxEqGains() const override { return chain_->TxEqualizer.GetGains(); }
    void GetTxEqFrequencies(float* hz) const override { chain_->TxEqualizer.GetFrequencies(hz); }

    void WriteProbes(Probe& probe) const override {
        chain_->WriteProbes(probe);
        rx_.WriteProbes(probe);
    }

private:
    std::unique_ptr<C_Postfilter> chain_;
    RxLimiter rx_;
    PeakMeter micMeter_;
    PeakMeter spkMeter_;
};

}  // namespace

std::unique_ptr<DURAVStages> CreateDURAVStages() {
    return std::make_unique<DURAVChainStages>();
}
