#pragma once

#include <cstdint>

#include "echocanceller/canceller/DivergenceDetector.h"

// Layer 5 of the canceller chain: the adaptive filter. Per 20 ms frame it
// takes the microphone and speaker spectra (960 slots of 25 Hz from the
// analysis banks), adapts an 8-partition frequency-domain filter per bin that
// models the echo path, subtracts the echo estimate from the microphone
// spectrum in place (never making a bin louder), and keeps the statistics the
// later stages use: residual echo, speaker activity, step sizes.
//
// Layers 6 and 7 (talk state with the TX equaliser, the post filter with the
// speech detector and TX AGC) derive from this class; the engine object owns
// one chain and calls, per microphone frame: ShadowFilter (flag 1), then
// EchoCanceller (flag 0) or HalfDuplex (flag 3), UpdateRescueFlag (flag 1,
// else RescueFlag cleared), the speaker receive loss, Process (layer 1),
// PostAdapt, then the post filter and the synthesis bank.
//
// The speaker history belongs to the object (not to the process), so two
// cancellers can run side by side. No locks: one thread at a time.
class C_EchoCanceller : public C_DivergenceDetector {
public:
    static constexpr int kPartitions = 8;

    C_EchoCanceller();
    void Reset();

    void EchoCanceller(CplxF* micSpectrum, const CplxF* spkSpectrum);
    void HalfDuplex(CplxF* micSpectrum, const CplxF* spkSpectrum);
    void PostAdapt(bool forceReset);
    void WriteProbes(Probe& probe) const;

    bool SpkMuteDetect() const { return SpkMuteCount > 0; }

    int32_t HistIndex = 0;
    CplxF Taps[HIGH_BAND][kPartitions];
    CplxF SpkHistory[HIGH_BAND][kPartitions];
    CplxF PrevError[HIGH_BAND];
    float SpkEnergy[HIGH_BAND];
    float SpkMeanPower = 0.0f;
    float StepReg = kLevelMinus80dB;
    float SpkHighBandThr = kLevelMinus60dB;
    int32_t SpkHighBand = HIGH_BAND;
    CplxF EchoEstimate[NUMBER_OF_MICS][HIGH_BAND];
    float ResidualEcho[NUMBER_OF_MICS][HIGH_BAND];
    float SpkNoiseRatio = 0.0f;
    bool SpeakerDetect = false;
    int32_t SpeakerHangover = 0;
    float ResidualPart[NUM_PARSEVAL_PART];
    float ResidualPeakRatio = 0.0f;
    uint8_t ResEchoActive[NUMBER_OF_MICS];
    int32_t SpkMuteCount = 0;

private:
    void checkSettings(const char* function, bool checkMics) const;
    void finishFrame(float highest, float loudestSpeakerPart, int partsWithBins);

    float spkCoef_;
    float residualRelease_;
};
