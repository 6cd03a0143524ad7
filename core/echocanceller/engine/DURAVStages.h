#pragma once

#include <memory>

#include "echocanceller/canceller/EchoCanceller.h"

class Probe;

// The one seam between the engine object and the canceller's later stages:
// the receive processor (RxLimiter: high-pass, speech activity, anti-howling
// loss, look-ahead limiter, volume ramp and the 64-frame loss and flag
// histories), the microphone and speaker peak meters, the post filter with its
// talk state and detectors, the speech detector, the transmit AGC and the
// 24-band transmit equaliser. The engine calls every one of them through this
// interface, at the points of its speaker and microphone paths named below.
//
// CreateDURAVStages() builds the stages an engine runs: the whole chain up to
// its top layer (the post filter, C_Postfilter), the receive processor
// (RxLimiter) and two peak meters. Tests put recording stand-ins here.
//
// One engine owns one stages object; nothing in it is shared between engines.
class DURAVStages {
public:
    virtual ~DURAVStages() = default;

    // The canceller chain the engine drives (shadow filters, adaptive filter
    // or half duplex, rescue flag, noise analysis, PostAdapt, ERL and ERLE,
    // enable flags and settings).
    virtual C_EchoCanceller& Chain() = 0;
    // The engine's restart: the chain's top layer, the receive processor and
    // both meters (settings kept).
    virtual void Reset() = 0;

    // --- Receive processor (speaker path step 3, step 8, microphone steps 13 and 15) ---
    // Records the frame's receive loss (dB) and processes in into out; keep:
    // the near end counts as active.
    virtual void RxProcess(const float* in, float* out, float lossDb, bool keep) = 0;
    // The output stage after the echo reference is taken: the attenuating part
    // of the volume through the smoothed ramp.
    virtual void RxApplyVolumeRamp(float* frame) = 0;
    // The loss (dB) and speech-activity flag recorded for the frame played
    // delaySamples ago.
    virtual float RxDelayedLoss_dB(int delaySamples) = 0;
    virtual bool RxDelayedFlag(int delaySamples) const = 0;
    // RxLimiterSAD of the last played frame (test 12).
    virtual bool RxSpeechActive() const = 0;
    virtual void SetVolume_dB(float dB) = 0;  // held to -40..+20
    virtual float GetVolume_dB() const = 0;
    virtual void SetHighPassMode(int mode) = 0;      // 1..4, anything else off
    virtual float GetHighPassCutoff() const = 0;     // 80, 100, 200, 300 Hz or 0
    virtual void SetHowlingMargin_dB(float dB) = 0;  // held to -40..0
    virtual float GetHowlingMargin_dB() const = 0;
    virtual void SetSadHold_ms(float ms) = 0;  // ms / 20 frames held to 2..5
    virtual float GetSadHold_ms() const = 0;

    // --- Peak meters (speaker path step 6, microphone step 5) ---
    virtual void MeterMic(const float* frame) = 0;
    virtual void MeterSpk(const float* frame) = 0;
    // Peak values (sample scale) and the microphone's slower level value.
    virtual float MicPeak() const = 0;
    virtual float MicLevel() const = 0;
    virtual float SpkPeak() const = 0;

    // --- Post filter and its detectors (microphone steps 15 and 16) ---
    // E: the steered microphone's spectrum (changed in place); X: the
    // reference; rxLossFlag: the far-end activity flag.
    virtual void PostFilter(CplxF* E, const CplxF* X, bool rxLossFlag) = 0;
    virtual int TalkState() const = 0;
    virtual bool SignalDetect() const = 0;
    virtual bool ResEchoDetect() const = 0;
    virtual bool SingleTalkDetect() const = 0;
    virtual bool DoubleTalkDetect() const = 0;
    virtual bool SpeechDetect() const = 0;
    virtual void SetPostGain_dB(float dB) = 0;  // held to 0..20
    virtual float GetPostGain_dB() const = 0;

    // --- Transmit AGC ---
    virtual void SetTxAgcRef_dB(float dB) = 0;  // held to -30..-10
    virtual float GetTxAgcRef_dB() const = 0;
    virtual void SetTxAgcNoiseLimit_dB(float dB) = 0;  // held to -80..-40
    virtual float GetTxAgcNoiseLimit_dB() const = 0;
    // Speech gain over noise gain (linear 4..40, 12.04..32.04 dB).
    virtual void SetTxAgcMaxGain_dB(float dB) = 0;
    virtual float GetTxAgcMaxGain_dB() const = 0;
    virtual float GetTxAgcSpeechLevel_dB() const = 0;
    virtual float GetTxAgcGain_dB() const = 0;

    // --- Transmit equaliser (24 bands, gains held to -12..+12 dB) ---
    static constexpr int kTxEqBandCount = 24;
    virtual void SetTxEqGains(const float* gains) = 0;
    virtual const float* GetTxEqGains() const = 0;
    virtual void GetTxEqFrequencies(float* hz) const = 0;

    // The probes of the whole chain (its top layer's WriteProbes writes every
    // layer below it) and of the receive processor.
    virtual void WriteProbes(Probe& probe) const = 0;
};

// The stages a new engine runs: the chain's later stages (see above).
std::unique_ptr<DURAVStages> CreateDURAVStages();
