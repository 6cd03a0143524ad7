#pragma once

#include <memory>

#include "echocanceller/engine/DURAV.h"

// The handle through which the audio engine's echo-canceller host drives the
// engine: it creates the engine with itself and destroys it with itself, and
// every operation goes to that one engine. The host holds its own lock
// around every call (the speaker path runs on the renderer's thread, the
// microphone path on the capturer's).
class I_DURAV {
public:
    I_DURAV() : hDURAV(std::make_unique<DURAV>()) {}
    // An engine over given stages (the tests' doubles, or the later stages).
    explicit I_DURAV(std::unique_ptr<DURAVStages> stages)
        : hDURAV(std::make_unique<DURAV>(std::move(stages))) {}
    ~I_DURAV() = default;
    I_DURAV(const I_DURAV&) = delete;
    I_DURAV& operator=(const I_DURAV&) = delete;

    DURAV& Engine() { return *hDURAV; }

    // Life cycle, identity and text.
    void Restart() { hDURAV->Restart(); }
    const char* GetVersion() const { return DURAV::GetVersion(); }
    const char* GetDate() const { return DURAV::GetDate(); }
    const char* GetProduct() const { return DURAV::GetProduct(); }
    const char* GetPlatform() const { return DURAV::GetPlatform(); }
    int GetSampleFreq() const { return DURAV::GetSampleFreq(); }
    int GetFrameSize() const { return DURAV::GetFrameSize(); }
    void SetPrintFunction(RozerMessageCallback fn) { DURAV::SetPrintFunction(fn); }
    bool ExecuteCommand(const char* text) { return hDURAV->ExecuteCommand(text); }
    bool AddCommand(const char* name, int argCount, const char* help,
                    CommandTable::Handler handler) {
        return hDURAV->AddCommand(name, argCount, help, handler);
    }

    // Frames.
    void ProcessSpkrFrame(const float* in, float* out) { hDURAV->ProcessSpkrFrame(in, out); }
    void PutSpkrFrame(const float* in) { hDURAV->PutSpkrFrame(in); }
    void DropSpkrFrame() { hDURAV->DropSpkrFrame(); }
    void PutMicFrames(float* const* frames) { hDURAV->PutMicFrames(frames); }
    void ProcessMicFrames(float* const* frames, float* out) {
        hDURAV->ProcessMicFrames(frames, out);
    }
    void ProcessMicFrame(float* out) { hDURAV->ProcessMicFrame(out); }
    void DropMicFrame() { hDURAV->DropMicFrame(); }
    int GetMicDelayLineDepth() const { return hDURAV->GetMicDelayLineDepth(); }
    int GetSpkrDelayLineDepth() const { return hDURAV->GetSpkrDelayLineDepth(); }
    int GetMicDelayLineMax() const { return DURAV::GetMicDelayLineMax(); }
    int GetSpkrDelayLineMax() const { return DURAV::GetSpkrDelayLineMax(); }

    // Delays.
    void SetMinDelay(int samples) { hDURAV->SetMinDelay(samples); }
    void SetMaxDelay(int samples) { hDURAV->SetMaxDelay(samples); }
    void SetInitDelay(int samples) { hDURAV->SetInitDelay(samples); }
    int GetMinDelay() const { return hDURAV->GetMinDelay(); }
    int GetMaxDelay() const { return hDURAV->GetMaxDelay(); }
    int GetRefDelay() const { return hDURAV->GetRefDelay(); }
    bool GetDelayUpdate() const { return hDURAV->GetDelayUpdate(); }
    bool GetDelayChanged() const { return hDURAV->GetDelayChanged(); }

    // Gains, levels and detector states.
    float GetMicGain_dB(int mic = 0) const { return hDURAV->GetMicGain_dB(mic); }
    void SetMicGain_dB(float dB, int mic = 0) { hDURAV->SetMicGain_dB(dB, mic); }
    float GetPostGain_dB() const { return hDURAV->GetPostGain_dB(); }
    void SetPostGain_dB(float dB) { hDURAV->SetPostGain_dB(dB); }
    float GetMicPeakLevel_dB() const { return hDURAV->GetMicPeakLevel_dB(); }
    float GetSpkPeakLevel_dB() const { return hDURAV->GetSpkPeakLevel_dB(); }
    float GetVolume_dB() const { return hDURAV->GetVolume_dB(); }
    void SetVolume_dB(float dB) { hDURAV->SetVolume_dB(dB); }
    float GetTxAgcRef_dB() const { return hDURAV->GetTxAgcRef_dB(); }
    void SetTxAgcRef_dB(float dB) { hDURAV->SetTxAgcRef_dB(dB); }
    float GetTxAgcNoiseLimit_dB() const { return hDURAV->GetTxAgcNoiseLimit_dB(); }
    void SetTxAgcNoiseLimit_dB(float dB) { hDURAV->SetTxAgcNoiseLimit_dB(dB); }
    float GetTxAgcSpeechLevel_dB() const { return hDURAV->GetTxAgcSpeechLevel_dB(); }
    float GetTxAgcGain_dB() const { return hDURAV->GetTxAgcGain_dB(); }
    float GetERL_dB() const { return hDURAV->GetERL_dB(); }
    float GetERLE_dB() const { return hDURAV->GetERLE_dB(); }
    void EchoPathChangeAlert() { hDURAV->EchoPathChangeAlert(); }
    bool GetEnable(int index) const { return hDURAV->GetEnable(index); }
    void SetEnable(int index, bool flag) { hDURAV->SetEnable(index, flag); }
    void PrintEnable() const { hDURAV->PrintEnable(); }
    int GetNumberOfMics() const { return hDURAV->GetNumberOfMics(); }
    void SetNumberOfMics(int n) { hDURAV->SetNumberOfMics(n); }
    bool GetFreeze() const { return hDURAV->GetFreeze(); }
    void SetFreeze(bool flag) { hDURAV->SetFreeze(flag); }
    int GetErleForgetRatio() const { return hDURAV->GetErleForgetRatio(); }
    void SetErleForgetRatio(int n) { hDURAV->SetErleForgetRatio(n); }
    int GetBandLimit() const { return hDURAV->GetBandLimit(); }
    void SetBandLimit(int mode) { hDURAV->SetBandLimit(mode); }
    bool GetSignalDetect() const { return hDURAV->GetSignalDetect(); }
    bool GetSpeechDetect() const { return hDURAV->GetSpeechDetect(); }
    bool GetSpeakerDetect() const { return hDURAV->GetSpeakerDetect(); }
    int GetTestMode() const { return hDURAV->GetTestMode(); }
    void SetTestMode(int mode) { hDURAV->SetTestMode(mode); }
    void SetPingFrequencies(int f1, int f2) { hDURAV->SetPingFrequencies(f1, f2); }
    int GetPingFrequency1() const { return hDURAV->GetPingFrequency1(); }
    int GetPingFrequency2() const { return hDURAV->GetPingFrequency2(); }
    void SetPingDelayMin(int samples) { hDURAV->SetPingDelayMin(samples); }
    void SetPingDelayMax(int samples) { hDURAV->SetPingDelayMax(samples); }
    int GetPingDelayMin() const { return hDURAV->GetPingDelayMin(); }
    int GetPingDelayMax() const { return hDURAV->GetPingDelayMax(); }
    bool GetPingDetect() const { return hDURAV->GetPingDetect(); }
    bool GetPingTimeout() const { return hDURAV->GetPingTimeout(); }
    int GetPingDelay() const { return hDURAV->GetPingDelay(); }
    float GetClockSkewDelta() const { return hDURAV->GetClockSkewDelta(); }
    bool GetClockSkewUpdate() const { return hDURAV->GetClockSkewUpdate(); }

    // Probes.
    void UpdateProbes() { hDURAV->UpdateProbes(); }
    int GetProbeMode() const { return hDURAV->GetProbeMode(); }
    void SetProbeMode(int mode) { hDURAV->SetProbeMode(mode); }
    void SetProbePeriod(int ms) { hDURAV->SetProbePeriod(ms); }
    void SetProbeFolder(const std::string& folder) { hDURAV->SetProbeFolder(folder); }

    int GetInconsistencyCount() const { return hDURAV->GetInconsistencyCount(); }

private:
    std::unique_ptr<DURAV> hDURAV;
};
