#pragma once

#include <cstdint>

#include "echocanceller/canceller/EchoCanceller.h"
#include "echocanceller/canceller/TxEqualizer.h"

// Layer 6 of the canceller chain: the talk state of each frame (0 nobody,
// 1 near end, 2 far end alone or rescue, 3 double talk), decided from the
// residual-echo estimate (extended above the speaker's band), the coherence
// between output and echo reference in bins 3..319, and a harmonic (pitch)
// pattern in that coherence, and, against a tonal far end, the share of bins
// in which the output stands above all the echo the path can return; it also
// measures the frame's near-end signal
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
    static constexpr float kNearEndMargin = 8.0f;  // 9 dB
    static constexpr float kNearEndShareMin = 0.15f;
    static constexpr int32_t kNearEndToneHold = 25;  // frames, 500 ms

    C_UpdateTalkState();
    void Reset();

    // E: the steered microphone's output spectrum; X: the speaker spectrum.
    void UpdateTalkState(const CplxF* E, const CplxF* X, bool rxLossFlag);
    void WriteProbes(Probe& probe) const;

    // The steps of UpdateTalkState, in their order: the coherence of output and
    // echo reference, the pitch band of its harmonic pattern, the near-end
    // share, and the residual echo with the near-end signal per part.
    void UpdateCoherence(const CplxF* E, const CplxF* X);
    void FindPitchBand();
    void UpdateNearEndShare(const CplxF* E, const CplxF* X);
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
    // While the far end is tonal: the share of bins 4..319 whose output is
    // more than kNearEndMargin above the echo the path can return there (the
    // filter's estimate, or the ERL times the speaker's frame or its recent
    // power) plus the noise; above kNearEndShareMin (and without clipping)
    // the near end talks, whatever the coherence says.
    float NearEndShare = 0.0f;
    bool NearEndDetect = false;
    int32_t ToneFrames = 0;  // frames of the present tone, up to kNearEndToneHold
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
