#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "echocanceller/canceller/ClockSkewDetector.h"
#include "echocanceller/canceller/PingDelayDetector.h"
#include "echocanceller/engine/BackForeFilters.h"
#include "echocanceller/engine/DURAVStages.h"
#include "echocanceller/engine/ParamEQ.h"
#include "echocanceller/filterbank/PPF_Bank.h"
#include "echocanceller/generator/SignalGenerator.h"
#include "echocanceller/tools/CommandTable.h"
#include "echocanceller/tools/Probe.h"
#include "echocanceller/tools/Rozer.h"

// The echo canceller engine: every 20 ms it takes one frame about to be
// played (the speaker path) and one frame per microphone (the microphone
// path) and returns one echo-free transmit frame, at 48000 Hz in frames of
// 960 float samples on the 16-bit scale.
//
// It holds the stages together and runs them in order: the receive processor
// and parametric equaliser on the speaker path; level meter, analysis banks,
// reference-delay estimator, clock-skew and rescue detectors, adaptive filter,
// receive loss, noise analysis, post filter and synthesis on the microphone
// path. Two delay lines decouple the paths:
//
//   speaker line:    ring of 61440 samples (64 frames). Each played frame is
//                    written `delay` samples ahead of where the microphone
//                    path reads, so the reference lines up with its echo.
//                    delay 0..30720, depth counts frames waiting (<= 31).
//   microphone line: ring of 30720 samples (32 frames) per microphone; the
//                    microphone frames wait here while no speaker frame has
//                    arrived.
//
// All state is the object's own (the print function aside, which is one per
// process): two engines never share a buffer. Nothing is allocated per frame.
// No lock and no thread: the host serialises every call.
//
// Failed checks: a call the host must never make (processing a microphone
// frame that was never queued, a microphone index other than 0) stops the
// process as a programming error. A delay line that would overwrite frames
// not yet read, or a counter found inconsistent while running, is a run-time
// condition: the engine prints a warning, restarts and counts it
// (GetInconsistencyCount) so the host can report it.
// What the "test" command selects (0 is normal processing). A number not
// listed processes as normal; it is still stored and reported as given.
enum class DuravTestMode : int {
    Normal = 0,
    MicThrough = 1,             // the steered microphone passes unprocessed
    NoRxLimiter = 2,            // normal, with the receive limiter bypassed
    MicThroughNoRxLimiter = 3,  // both of the above
    MicPlusSpeaker = 4,         // the microphone plus the speaker frame read back
    PingDelay = 5,              // the ping tones played and detected
    ClockSkew = 6,              // the skew tone played and estimated
    WhileSignal = 7,            // the output kept only while each detector fires
    WhileSpeech = 8,
    WhileRescue = 10,
    WhileResidualEcho = 11,
    SilentUnlessRxActive = 12,  // silence unless the receive side is active
    SilentUnlessSpeaker = 13,   // silence unless the speaker's hold count runs
    Silent = 14,                // the hold flag never rises in this build
    WhileDelayUpdate = 15,
    WhileSingleTalk = 16,
    WhileDoubleTalk = 17,
};
// The mode's name for logs ("normal", "mic through", ...); "mode N" for a
// number not listed.
std::string duravTestModeName(int mode);

class DURAV {
public:
    static constexpr int kSampleFreq = 48000;
    static constexpr int kFrameSize = 960;
    static constexpr int kSpkrRingSize = 61440;
    static constexpr int kSpkrReadWrap = 60480;
    static constexpr int kMicRingSize = 30720;
    static constexpr int kMicReadWrap = 29760;
    static constexpr int kMaxDelay = 30720;
    static constexpr int kDelayLineMax = 31;

    enum GeneratorDest { kGenOff = 0, kGenTx = 1, kGenRx = 2, kGenMic = 3, kGenSpk = 4 };
    enum GeneratorKind {
        kKindNone = 0,
        kKindTone = 1,
        kKindDualTone = 2,
        kKindSweep = 3,
        kKindWhite = 4,
        kKindPink = 5,
        kKindPulse = 6
    };

    explicit DURAV(std::unique_ptr<DURAVStages> stages = CreateDURAVStages());
    ~DURAV();
    DURAV(const DURAV&) = delete;
    DURAV& operator=(const DURAV&) = delete;

    void Restart();

    static const char* GetVersion() { return "01.26K.2"; }
    static const char* GetDate() { return "05/12/15"; }
    static const char* GetProduct() { return "DURAV_48kHz_20ms"; }
    static const char* GetPlatform() { return "Linux-Float"; }
    static int GetSampleFreq() { return kSampleFreq; }
    static int GetFrameSize() { return kFrameSize; }

    // The process-wide text sink; nullptr drops every text.
    static void SetPrintFunction(RozerMessageCallback fn) { SetMessageCallback(fn); }
    // One command line; true when its first word named a command.
    bool ExecuteCommand(const char* text);
    bool AddCommand(const char* name, int argCount, const char* help,
                    CommandTable::Handler handler);

    // Frame entry points.
    void ProcessSpkrFrame(const float* in, float* out);
    void PutSpkrFrame(const float* in);
    void DropSpkrFrame();
    void PutMicFrames(float* const* frames);
    void ProcessMicFrames(float* const* frames, float* out);
    void ProcessMicFrame(float* out);
    void DropMicFrame();
    int GetMicDelayLineDepth() const { return micDepth_; }
    int GetSpkrDelayLineDepth() const { return spkDepth_; }
    static int GetMicDelayLineMax() { return kDelayLineMax; }
    static int GetSpkrDelayLineMax() { return kDelayLineMax; }

    // The reference alignment delay (samples).
    void SetMinDelay(int samples);
    void SetMaxDelay(int samples);
    void SetInitDelay(int samples);
    int GetMinDelay() const { return delay_; }
    int GetMaxDelay() const;
    int GetRefDelay() const;
    bool GetDelayUpdate() const { return estimator_.GetDelayUpdate(); }
    bool GetDelayChanged() const { return estimator_.GetDelayChanged(); }

    // Gains, levels and detector states.
    float GetMicGain_dB(int mic = 0) const;
    void SetMicGain_dB(float dB, int mic = 0);
    float GetPostGain_dB() const { return stages_->GetPostGain_dB(); }
    void SetPostGain_dB(float dB) { stages_->SetPostGain_dB(dB); }
    float GetMicPeakLevel_dB() const {
        return AmplitudeToDb(stages_->MicPeak() * (1.0f / 32768.0f));
    }
    float GetSpkPeakLevel_dB() const {
        return AmplitudeToDb(stages_->SpkPeak() * (1.0f / 32768.0f));
    }
    float GetVolume_dB() const { return stages_->GetVolume_dB(); }
    void SetVolume_dB(float dB) { stages_->SetVolume_dB(dB); }
    float GetTxAgcRef_dB() const { return stages_->GetTxAgcRef_dB(); }
    void SetTxAgcRef_dB(float dB) { stages_->SetTxAgcRef_dB(dB); }
    float GetTxAgcNoiseLimit_dB() const { return stages_->GetTxAgcNoiseLimit_dB(); }
    void SetTxAgcNoiseLimit_dB(float dB) { stages_->SetTxAgcNoiseLimit_dB(dB); }
    float GetTxAgcSpeechLevel_dB() const { return stages_->GetTxAgcSpeechLevel_dB(); }
    float GetTxAgcGain_dB() const { return stages_->GetTxAgcGain_dB(); }
    float GetERL_dB() const { return chain().GetERL_dB(0); }
    float GetERLE_dB() const { return chain().GetERLE_dB(0); }
    void EchoPathChangeAlert() { chain().EchoPathChangeAlert(0); }
    bool GetEnable(int index) const { return chain().GetEnable(index); }
    void SetEnable(int index, bool flag) { chain().SetEnable(index, flag); }
    void PrintEnable() const { chain().PrintEnable(); }
    int GetNumberOfMics() const { return chain().NumberOfMics; }
    void SetNumberOfMics(int n);
    bool GetFreeze() const { return chain().Freeze; }
    void SetFreeze(bool flag);
    int GetErleForgetRatio() const { return chain().GetForgetDecRatio(); }
    void SetErleForgetRatio(int n);
    int GetBandLimit() const { return bandLimit_; }
    void SetBandLimit(int mode);
    bool GetSignalDetect() const { return stages_->SignalDetect(); }
    bool GetSpeechDetect() const { return stages_->SpeechDetect(); }
    bool GetSpeakerDetect() const { return chain().SpeakerDetect; }
    int GetTestMode() const { return static_cast<int>(testMode_); }
    void SetTestMode(int mode);
    void SetPingFrequencies(int f1, int f2) { ping_.SetFrequencies(f1, f2); }
    int GetPingFrequency1() const { return ping_.GetFrequency1(); }
    int GetPingFrequency2() const { return ping_.GetFrequency2(); }
    void SetPingDelayMin(int samples);
    void SetPingDelayMax(int samples);
    int GetPingDelayMin() const { return ping_.GetRangeMin() * kFrameSize; }
    int GetPingDelayMax() const { return ping_.GetRangeMax() * kFrameSize; }
    bool GetPingDetect() const { return ping_.PingDetectFlag; }
    bool GetPingTimeout() const { return ping_.PingTimeoutFlag; }
    int GetPingDelay() const { return ping_.PingAudioDelay * kFrameSize; }
    float GetClockSkewDelta() const { return skew_.ClockSkewDelta; }
    bool GetClockSkewUpdate() const { return skew_.ClockSkewUpdate; }

    // Probes. The probe groups of the later stages and the settings dump are
    // not written yet: a probe mode selects nothing beyond the chain's own
    // probes.
    void UpdateProbes();
    int GetProbeMode() const { return probeMode_; }
    void SetProbeMode(int mode);
    void SetProbePeriod(int ms);
    int GetProbePeriod() const { return probePeriod_; }
    // The host's reports folder: the only folder probe files go into.
    // Until it is given, only the console format runs (no probe file is written).
    void SetProbeFolder(const std::string& folder) {
        probeFolder_ = folder;
        probe_.SetProbeRoot(folder);
    }

    // Run-time inconsistencies met (each printed a warning and restarted).
    int GetInconsistencyCount() const { return inconsistencies_; }

    // For the command handlers and the tests.
    C_EchoCanceller& chain() { return stages_->Chain(); }
    const C_EchoCanceller& chain() const { return stages_->Chain(); }
    DURAVStages& stages() { return *stages_; }
    C_ParamEQ& paramEQ() { return peq_; }
    C_BackForeFilters& estimator() { return estimator_; }
    const C_BackForeFilters& estimator() const { return estimator_; }
    C_PingDelayDetector& ping() { return ping_; }
    C_ClockSkewDetector& clockSkew() { return skew_; }
    SignalGenerator& generator() { return generator_; }
    Probe& probe() { return probe_; }
    const CommandTable& commands() const { return commands_; }
    int GetGeneratorKind() const { return genKind_; }
    int GetGeneratorDest() const { return genDest_; }
    void SetGenerator(int kind, int dest) {
        genKind_ = kind;
        genDest_ = dest;
    }
    float GetMicMuteThreshold() const { return chain().MicMuteThreshold; }
    void SetMicMuteThreshold(float linear) { chain().MicMuteThreshold = linear; }
    int GetSpkrReadPosition() const { return spkRead_; }
    int GetSpkrWritePosition() const { return spkWrite_; }

private:
    void registerCommands();
    void inconsistency(const char* what);
    void consumeSpkrFrame(float* frame);
    void writeSpkrFrame(const float* frame);
    void ensureSpkrRoom();
    void processSpkr(const float* in, float* out, bool receiveStages);
    void processMicNormal(const float* const* mic, float* out);

    CommandTable commands_;
    std::unique_ptr<DURAVStages> stages_;
    C_ParamEQ peq_;
    C_BackForeFilters estimator_;
    // speaker delay line
    int delay_ = 0;
    int spkRead_ = 0;
    int spkWrite_ = 0;
    int spkDepth_ = 0;
    std::vector<float> spkRing_;
    C_PingDelayDetector ping_;
    C_ClockSkewDetector skew_;
    bool skewRan_ = false;
    // microphone delay lines
    std::vector<float> micRing_[NUMBER_OF_MICS];
    int micRead_ = 0;
    int micWrite_ = 0;
    int micDepth_ = 0;
    C_PPF_Analysis micBank_[NUMBER_OF_MICS];
    C_PPF_Analysis spkBank_;
    C_PPF_Synthesis synthesis_;
    int bandLimit_ = 0;
    int probeMode_ = 0;
    int probeCounter_ = 0;
    int probePeriod_ = 50;
    DuravTestMode testMode_ = DuravTestMode::Normal;
    SignalGenerator generator_;
    int genKind_ = kKindNone;
    int genDest_ = kGenOff;
    Probe probe_;
    std::string probeFolder_;
    int inconsistencies_ = 0;
    // work buffers of one frame
    std::vector<CplxF> micSpectrum_[NUMBER_OF_MICS];
    std::vector<CplxF> spkSpectrum_;
    std::vector<CplxF> refSpectrum_;
    std::vector<float> spkFrame_;
    std::vector<float> micFrame_[NUMBER_OF_MICS];
};
