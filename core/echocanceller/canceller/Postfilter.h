#pragma once

#include <cstdint>

#include "echocanceller/canceller/SpeechDetector.h"
#include "echocanceller/canceller/TxAGC.h"
#include "echocanceller/canceller/UpdateTalkState.h"

// Layer 7, the last of the canceller chain: the post filter. After the
// adaptive filter and the talk-state decision it computes one gain per bin
// from the talk state (residual echo and, with noise reduction, part of the
// noise removed; -60 dB in far-end single talk), multiplies in the TX
// equaliser, the post gain and the transmit AGC's gain, and fills what it
// suppresses below the noise level with comfort noise shaped like the noise
// floor. It owns the speech detector (whose flag drives the AGC) and the AGC.
//
// Per microphone frame the engine calls Process after PostAdapt, with the
// steered microphone's output spectrum (changed in place).
class C_Postfilter : public C_UpdateTalkState {
public:
    static constexpr uint16_t kNoiseSeedStart = 12345;

    C_Postfilter();
    void Reset();

    // E: output spectrum (960 slots, changed in place); X: speaker spectrum;
    // rxLossFlag: true while flag 0 is on or flag 11 is off, otherwise the
    // receive side's delayed flag. (It hides layer 1's Process, the noise
    // analysis, which callers name as C_SignalAnalysis::Process.)
    void Process(CplxF* E, const CplxF* X, bool rxLossFlag);
    void WriteProbes(Probe& probe) const;

    // The post gain in dB, held to 0..20.
    void SetPostGain_dB(float x);
    float GetPostGain_dB() const;

    SpeechDetector Speech;
    TxAGC AGC;
    float SmoothSignal[HIGH_BAND];
    float SignalNorm[HIGH_BAND];
    uint16_t NoiseSeed = kNoiseSeedStart;
    float PostGain = 1.0f;

private:
    float releaseCoef_;
};
