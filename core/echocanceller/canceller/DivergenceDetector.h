#pragma once

#include <cstdint>

#include "echocanceller/canceller/EchoReturnLoss.h"

// Layer 4 of the canceller chain: notices when the adaptive filter makes the
// signal louder instead of quieter (then the engine clears its taps), and
// cancels a rescue whose echo path has become too weak to trust.
class C_DivergenceDetector : public C_EchoReturnLoss {
public:
    static constexpr int DIVERGE_NUM_PART = 6;

    C_DivergenceDetector();
    void Reset();

    void DetectDivergence();
    void CheckLowERL();
    void WriteProbes(Probe& probe) const;

    float ErrPartEnergy[NUMBER_OF_MICS][NUM_PARSEVAL_PART];
    float DivergePartRatio[NUMBER_OF_MICS][DIVERGE_NUM_PART];
    float DivergeRatio = 1.0f;
    uint8_t DivergeFlag[NUMBER_OF_MICS];
    bool LowERL_Flag = false;

private:
    float divergeCoef_;
};
