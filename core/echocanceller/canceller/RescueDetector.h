#pragma once

#include <cstdint>

#include "echocanceller/canceller/SignalAnalysis.h"

// Layer 2 of the canceller chain: two small shadow filters on 66 sampled bins
// below 8 kHz (the rescue bands). The background filter adapts quickly on every
// frame without double talk; the foreground takes over its taps only when they
// have proved better. When the main filter's error is well above the shadows'
// best in at least half of the parts (RescueFlag; RescueRatio is the median of
// the parts' ratios), the main filter adapts at full step until it catches up.
class C_RescueDetector : public C_SignalAnalysis {
public:
    static constexpr int RESCUE_NUM_PART = 6;
    static constexpr int RESCUE_HIGH_BAND = 320;
    static constexpr int RESCUE_NUM_BANDS = 66;
    static constexpr int kShadowTaps = 4;

    C_RescueDetector();
    void Reset();

    // Once per frame before the main filter (enable flag 1).
    void ShadowFilter(CplxF* const* micSpectra, const CplxF* spkSpectrum);
    // Once per frame after the main filter (enable flag 1).
    void UpdateRescueFlag();
    void WriteProbes(Probe& probe) const;

    // The rescue bands' bins, in order, and the part of each.
    int RescueBin[RESCUE_NUM_BANDS];
    int32_t RescuePartNumBands[RESCUE_NUM_PART];
    int32_t RescueNumParts = RESCUE_NUM_PART;
    float SpkShadowPartEnergy[RESCUE_NUM_PART];
    float MicShadowPartEnergy[RESCUE_NUM_PART];
    float BackPartEnergy[RESCUE_NUM_PART];
    float ForePartEnergy[RESCUE_NUM_PART];
    float RescuePartEnergy[RESCUE_NUM_PART];
    float SmoothSpkShadowPartEnergy[RESCUE_NUM_PART];
    float SlowSpkPartEnergy[RESCUE_NUM_PART];
    float SlowMicPartEnergy[RESCUE_NUM_PART];
    float BackPartERL[RESCUE_NUM_PART];
    float EchoPeakPartEnergy[RESCUE_NUM_PART];
    float DoubleTalkRatio = 0.0f;
    bool BackDoubleTalk = false;
    float RescuePartRatio[RESCUE_NUM_PART];
    float BackPartERLE[RESCUE_NUM_PART];
    float ForePartERLE[RESCUE_NUM_PART];
    float BackERLE = 1.0f, ForeERLE = 1.0f;
    float BackForeRatio = 1.0f, ForeBackRatio = 1.0f, RescueRatio = 1.0f;
    bool BackTapsReset = false, ForeTapsReset = false, ForeTapsUpdate = false;
    bool ForeTapsEmpty = true;
    uint8_t RescuePartFlag[RESCUE_NUM_PART];
    uint8_t RescueFlag[NUMBER_OF_MICS];

    CplxF Wback[RESCUE_NUM_BANDS][kShadowTaps];
    CplxF Wfore[RESCUE_NUM_BANDS][kShadowTaps];

private:
    CplxF shadowHistory_[RESCUE_NUM_BANDS][kShadowTaps];
    CplxF storedStep_[RESCUE_NUM_BANDS];
    int shadowIndex_ = 0;
    float bandPower_[RESCUE_NUM_BANDS];
    float invPartNumBands_[RESCUE_NUM_PART];
    float bandPowerCoef_, shadowCoef_, slowCoef_, erlDownCoef_, erlUpCoef_, erleCoef_, ratioCoef_;
};
