#pragma once

#include <cstdint>

#include "echocanceller/canceller/EchoCanceller.h"
#include "echocanceller/canceller/TxEqualizer.h"

// Layer 6 of the canceller chain: the talk state of each frame (0 nobody,
// 1 near end, 2 far end alone or rescue, 3 double talk), decided from the
// residual-echo estimate (extended above the speaker's band), the coherence
// between output and echo reference in bins 3..319, and a harmonic (pitch)
// pattern in that coherence; it also measures the frame's near-end signal
// (Signal, per bin) weighted by the synthesis de-emphasis and the TX
// equaliser (a member) for the post filter of layer 7.
//
// The near-end Signal array is a member, not process-wide, so chains of two
// engines never share it.
class C_UpdateTalkState : public C_EchoCanceller {
public:
    static constexpr int SINGLE_TALK_LOW_BAND = 3;
    static constexpr int SINGLE_TALK_HIGH_BAND = 320;
    static constexpr int SINGLE_TALK_HIGH_PART = 6;
    static constexpr int SINGLE_TALK_HPS_HIGH_BAND = 20;
    static constexpr int SINGLE_TALK_HPS_RATIO = 5;

    C_UpdateTalkState();
    void Reset();

    // E: the steered microphone's output spectrum; X: the speaker spectrum.
    void UpdateTalkState(const CplxF* E, const CplxF* X, bool rxLossFlag);
    void WriteProbes(Probe& probe) const;

    // The steps of UpdateTalkState, in their order: the coherence of output and
    // echo reference, the pitch band of its harmonic pattern, and the residual
    // echo with the near-end signal per part.
    void UpdateCoherence(const CplxF* E, const CplxF* X);
    void FindPitchBand();
    void UpdateResidualAndSignal(const CplxF* E);

    C_TxEqualizer TxEqualizer;
    CplxF Cxy[SINGLE_TALK_HIGH_BAND];
    float Syy[SINGLE_TALK_HIGH_BAND];
    float Sxx[SINGLE_TALK_HIGH_BAND];
    float BandCoherence[SINGLE_TALK_HIGH_BAND];
    float HPS_BandCoherence[SINGLE_TALK_HPS_HIGH_BAND];
    int32_t HPS_PitchBand = 0;
    uint8_t CoherentBin[SINGLE_TALK_HIGH_BAND];
    float Coherence = 0.0f;
    int32_t CoherenceHighBand = SINGLE_TALK_HIGH_BAND;
    float PostResidualEcho[HIGH_BAND];
    float EchoNoiseInverse[HIGH_BAND];
    float DeemphasisPower[HIGH_BAND];
    // Built once from the equaliser's built-in gains; later SetGains calls do
    // not change it (the weighting follows the defaults, not "txEqGains").
    float DeemphasisPowerEq[HIGH_BAND];
    float ResEchoPartEnergy[NUM_PARSEVAL_PART];
    float ResEchoNoiseRatio = 0.0f;
    float OutEchoNoiseRatio = 0.0f;
    float SignalDetectRatio = 0.0f;
    bool ResEchoDetect = false;
    bool SingleTalkDetect = false;
    bool DoubleTalkDetect = false;
    bool SignalDetect = false;
    int32_t SignalHangover = 0;
    float SAD_Thr = 1.0f;
    int32_t SAD_Hold = 0;
    float SignalPower = 0.0f;
    float LowSignalPower = 0.0f;
    float NoisePower = 0.0f;
    int32_t TalkState = 0;
    float Signal[FRAME_SIZE];  // near-end power per bin of the last frame

private:
    float riseCoef_, fallCoef_, tailDecay_, sadCoef_, sadRise_, sadFall_;
};
