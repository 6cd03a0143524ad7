#include "echocanceller/canceller/DivergenceDetector.h"

#include <algorithm>
#include <cstring>

#include "echocanceller/tools/Probe.h"

namespace {

constexpr float kDivergeOffset = kLevelMinus60dB;

}  // namespace

C_DivergenceDetector::C_DivergenceDetector() : divergeCoef_(SmoothingCoefficient(0.5f)) {
    Reset();
}

void C_DivergenceDetector::Reset() {
    C_EchoReturnLoss::Reset();
    std::memset(ErrPartEnergy, 0, sizeof ErrPartEnergy);
    for (auto& ratios : DivergePartRatio) std::fill(ratios, ratios + DIVERGE_NUM_PART, 1.0f);
    DivergeRatio = 1.0f;
    std::memset(DivergeFlag, 0, sizeof DivergeFlag);
    LowERL_Flag = false;
}

void C_DivergenceDetector::DetectDivergence() {
    const int mic = 0;
    if (DivergeFlag[mic])
        std::fill(DivergePartRatio[mic], DivergePartRatio[mic] + DIVERGE_NUM_PART, 1.0f);
    DivergeRatio = 0.0f;
    DivergeFlag[mic] = 0;
    for (int i = 0; i < DIVERGE_NUM_PART; ++i) {
        // Both powers carry the -60 dB offset (the level below which the
        // speaker counts as silent and nothing adapts), not a bare -100 dB:
        // when the far end stops, a part of the microphone can fall to a low
        // noise floor (or to digital silence on a sound server's loop) while
        // the estimate still rings on from the filter's older partitions. That
        // tail lies tens of dB below the echo the filter was converged on, yet
        // against a near-silent part it read as a thousandfold "divergence" and
        // cleared a good filter at every pause of the far end; the filter then
        // never converged, and the post filter held every double talk as echo.
        // An error that really grows from the echo's level still stands out.
        float r =
            (ErrPartEnergy[mic][i] + kDivergeOffset) / (MicPartEnergy[mic][i] + kDivergeOffset);
        if (!RescueFlag[mic]) r *= StepSize[mic][i];
        DivergePartRatio[mic][i] += (r - DivergePartRatio[mic][i]) * divergeCoef_;
        if (DivergePartRatio[mic][i] > (ForeTapsEmpty ? 10.0f : 100.0f)) DivergeFlag[mic] = 1;
        DivergeRatio = std::max(DivergeRatio, DivergePartRatio[mic][i]);
    }
}

void C_DivergenceDetector::CheckLowERL() {
    const int mic = 0;
    if (ForeTapsEmpty) std::fill(RescuePartFlag, RescuePartFlag + RESCUE_NUM_PART, uint8_t{0});
    float m = 0.0f;
    for (int i = 0; i <= 4; ++i) m = std::max(m, ERL[mic][i]);
    if (RescueFlag[mic] || DivergeFlag[mic]) {
        if (m < 0.0025f && ForeTapsEmpty) {
            DivergeFlag[mic] = 1;
            RescueFlag[mic] = 0;
            LowERL_Flag = true;
        } else if (RescueFlag[mic]) {
            LowERL_Flag = false;
        }
    }
}

void C_DivergenceDetector::WriteProbes(Probe& probe) const {
    C_EchoReturnLoss::WriteProbes(probe);
    if (!probe.IsConsole())
        probe.Array(DivergePartRatio[SteeredMic], DIVERGE_NUM_PART, "DivergePartRatio");
    probe.Flt(DivergeRatio, "DivergeRatio.dB2");
    probe.Flag(DivergeFlag[SteeredMic] != 0, "DivergeFlag");
    probe.Flag(LowERL_Flag, "LowERL_Flag");
}
