#include "echocanceller/canceller/RescueDetector.h"

#include <algorithm>
#include <cstring>

#include "echocanceller/tools/Probe.h"
#include "echocanceller/tools/Rozer.h"

namespace {

constexpr const char* kRescueUnit = "./RescueDetector";
constexpr int kRescueSteps[C_RescueDetector::RESCUE_NUM_PART] = {1, 2, 4, 4, 4, 8};

// The rescue's ratio over the evaluated parts: the median (the upper one of
// an even count), not the mean. A rescue adapts every part at full step, so
// it must stand for the filter as a whole: at least half of the parts lagging
// their shadows. The mean followed a single part: with a near-end talker
// quieter than a strong echo (which the double-talk ratio cannot see), the
// part where he happened to be silent held a foreground error near zero, its
// ratio alone rose past the threshold, and the whole filter adapted at full
// step on the near-end speech of the other parts, diverged, and the post
// filter muted the talker as echo.
float rescueMedianRatio(const float* ratios, int parts) {
    if (parts <= 0) return 1.0f;
    float sorted[C_RescueDetector::RESCUE_NUM_PART];
    const int n = std::min(parts, static_cast<int>(C_RescueDetector::RESCUE_NUM_PART));
    std::copy(ratios, ratios + n, sorted);
    std::sort(sorted, sorted + n);
    return sorted[n / 2];
}

}  // namespace

C_RescueDetector::C_RescueDetector()
    : bandPowerCoef_(SmoothingCoefficient(0.25f)),
      shadowCoef_(SmoothingCoefficient(0.25f)),
      slowCoef_(SmoothingCoefficient(0.05f)),
      erlDownCoef_(SmoothingCoefficient(0.1f)),
      erlUpCoef_(SmoothingCoefficient(0.025f)),
      erleCoef_(SmoothingCoefficient(1.0f)),
      ratioCoef_(SmoothingCoefficient(1.0f)) {
    int rescueIndex = 0;
    for (int part = 0; part < RESCUE_NUM_PART; ++part) {
        int count = 0;
        for (int k = part == 0 ? 4 : ParsPartTab[part - 1]; k < ParsPartTab[part];
             k += kRescueSteps[part]) {
            if (rescueIndex < RESCUE_NUM_BANDS) RescueBin[rescueIndex] = k;
            ++rescueIndex;
            ++count;
        }
        RozerCheck(count >= 2, "RescuePartNumBands[part_index] >= 2", "C_RescueDetector",
                   kRescueUnit, __LINE__);
        RescuePartNumBands[part] = count;
        invPartNumBands_[part] = 1.0f / static_cast<float>(count);
    }
    RozerCheck(rescueIndex == RESCUE_NUM_BANDS, "rescue_index == RESCUE_NUM_BANDS",
               "C_RescueDetector", kRescueUnit, __LINE__);
    RozerCheck(ParsPartTab[RESCUE_NUM_PART - 1] == RESCUE_HIGH_BAND,
               "ParsPartTab[RESCUE_NUM_PART-1] == RESCUE_HIGH_BAND", "C_RescueDetector",
               kRescueUnit, __LINE__);
    RescueNumParts = RESCUE_NUM_PART;
    Reset();
}

void C_RescueDetector::Reset() {
    C_SignalAnalysis::Reset();
    std::memset(shadowHistory_, 0, sizeof shadowHistory_);
    std::memset(Wback, 0, sizeof Wback);
    std::memset(Wfore, 0, sizeof Wfore);
    std::memset(storedStep_, 0, sizeof storedStep_);
    shadowIndex_ = 0;
    std::memset(bandPower_, 0, sizeof bandPower_);
    for (int p = 0; p < RESCUE_NUM_PART; ++p) {
        SpkShadowPartEnergy[p] = MicShadowPartEnergy[p] = BackPartEnergy[p] = ForePartEnergy[p] =
            0.0f;
        RescuePartEnergy[p] = SmoothSpkShadowPartEnergy[p] = SlowSpkPartEnergy[p] =
            SlowMicPartEnergy[p] = 0.0f;
        BackPartERL[p] = 10.0f;
        EchoPeakPartEnergy[p] = 0.0f;
        RescuePartRatio[p] = BackPartERLE[p] = ForePartERLE[p] = 1.0f;
        RescuePartFlag[p] = 0;
    }
    DoubleTalkRatio = 0.0f;
    BackERLE = ForeERLE = BackForeRatio = ForeBackRatio = RescueRatio = 1.0f;
    BackDoubleTalk = BackTapsReset = ForeTapsReset = ForeTapsUpdate = false;
    ForeTapsEmpty = true;
    std::memset(RescueFlag, 0, sizeof RescueFlag);
}

void C_RescueDetector::ShadowFilter(CplxF* const* micSpectra, const CplxF* X) {
    shadowIndex_ = (shadowIndex_ + 3) % kShadowTaps;
    RozerCheck(0 <= NumberOfMics, "0 <= NumberOfMics", "ShadowFilter", kRescueUnit, __LINE__);
    RozerCheck(NumberOfMics <= NUMBER_OF_MICS, "NumberOfMics <= NUMBER_OF_MICS", "ShadowFilter",
               kRescueUnit, __LINE__);
    const CplxF* D = micSpectra[SteeredMic];
    const int index = shadowIndex_;
    int numParts = 0;
    for (int p = 0; p < RESCUE_NUM_PART; ++p)
        if ((p == 0 ? LOW_BAND : ParsPartTab[p - 1]) < HighBand) numParts = p + 1;
    RescueNumParts = std::min(numParts, RESCUE_NUM_PART);
    const bool adaptAllowed = !Freeze && !DualTone();
    int highestActive = -1;
    int band = 0;
    for (int p = 0; p < RESCUE_NUM_PART; ++p) {
        SpkShadowPartEnergy[p] = MicShadowPartEnergy[p] = BackPartEnergy[p] = ForePartEnergy[p] =
            0.0f;
        if (p >= RescueNumParts) continue;
        band = 0;
        for (int q = 0; q < p; ++q) band += RescuePartNumBands[q];
        for (int n = 0; n < RescuePartNumBands[p]; ++n, ++band) {
            const int k = RescueBin[band];
            if (k >= HighBand) continue;
            CplxF* history = shadowHistory_[band];
            const float P = Norm2(X[k]);
            SpkShadowPartEnergy[p] += P;
            bandPower_[band] += (P - bandPower_[band]) * bandPowerCoef_;
            const float mu = adaptAllowed && bandPower_[band] > kLevelMinus60dB
                                 ? 0.125f / (bandPower_[band] + kLevelMinus80dB)
                                 : 0.0f;
            const CplxF g = BackDoubleTalk ? CplxF{0.0f, 0.0f} : storedStep_[band];
            for (int m = 0; m < kShadowTaps; ++m)
                Wback[band][m] =
                    Wback[band][m] + MulConj(g, history[(index + m + 1) % kShadowTaps]);
            CplxF yb = X[k] * Wback[band][0];
            CplxF yf = X[k] * Wfore[band][0];
            for (int m = 1; m < kShadowTaps; ++m) {
                const CplxF h = history[(index + m) % kShadowTaps];
                yb = yb + h * Wback[band][m];
                yf = yf + h * Wfore[band][m];
            }
            const float Pm = Norm2(D[k]);
            MicShadowPartEnergy[p] += Pm;
            const CplxF eb = D[k] - yb, ef = D[k] - yf;
            BackPartEnergy[p] += Norm2(eb);
            ForePartEnergy[p] += Norm2(ef);
            storedStep_[band] = Pm <= 10.0f * bandPower_[band] ? mu * eb : CplxF{0.0f, 0.0f};
            history[index] = X[k];
        }
        const float inv = invPartNumBands_[p];
        SpkShadowPartEnergy[p] *= inv;
        MicShadowPartEnergy[p] *= inv;
        BackPartEnergy[p] *= inv;
        ForePartEnergy[p] *= inv;
        SmoothSpkShadowPartEnergy[p] +=
            (SpkShadowPartEnergy[p] - SmoothSpkShadowPartEnergy[p]) * shadowCoef_;
        if (!Freeze && SmoothSpkShadowPartEnergy[p] > kLevelMinus60dB) highestActive = p;
    }
    RescueNumParts = std::min(RescueNumParts, highestActive > 3 ? highestActive + 1 : 5);

    DoubleTalkRatio = BackERLE = ForeERLE = BackForeRatio = ForeBackRatio = 0.0f;
    bool backBetter = true;
    for (int p = 0; p < RescueNumParts; ++p) {
        const bool active = !Freeze && !DualTone() && SpkShadowPartEnergy[p] > kLevelMinus60dB;
        const bool active2 = !Freeze && SmoothSpkShadowPartEnergy[p] > kLevelMinus60dB;
        const float a = active ? slowCoef_ : 0.0f;
        SlowSpkPartEnergy[p] += (SpkShadowPartEnergy[p] - SlowSpkPartEnergy[p]) * a;
        SlowMicPartEnergy[p] += (MicShadowPartEnergy[p] - SlowMicPartEnergy[p]) * a;
        const float erl = std::clamp(
            (SlowMicPartEnergy[p] + kLevelMinus90dB) / (SlowSpkPartEnergy[p] + kLevelMinus90dB),
            0.0001f, 10.0f);
        if (active)
            BackPartERL[p] +=
                (erl - BackPartERL[p]) * (erl < BackPartERL[p] ? erlDownCoef_ : erlUpCoef_);
        EchoPeakPartEnergy[p] =
            std::max(SpkShadowPartEnergy[p] * BackPartERL[p], kDecay1p2dB * EchoPeakPartEnergy[p]);
        DoubleTalkRatio +=
            MicShadowPartEnergy[p] / std::max(EchoPeakPartEnergy[p], kLevelMinus90dB);
        const float inv =
            MicShadowPartEnergy[p] > kLevelMinus90dB ? 1.0f / MicShadowPartEnergy[p] : 0.001037402f;
        const float rb = active2 ? std::max(BackPartEnergy[p], kLevelMinus90dB) * inv : 1.0f;
        const float rf = active2 ? std::max(ForePartEnergy[p], kLevelMinus90dB) * inv : 1.0f;
        BackPartERLE[p] += (rb - BackPartERLE[p]) * erleCoef_;
        ForePartERLE[p] += (rf - ForePartERLE[p]) * erleCoef_;
        BackERLE += active2 ? BackPartERLE[p] : 1.0f;
        ForeERLE += active2 ? ForePartERLE[p] : 1.0f;
        const float back = std::max(BackPartEnergy[p], kLevelMinus100dB),
                    fore = std::max(ForePartEnergy[p], kLevelMinus100dB);
        BackForeRatio += back / fore;
        ForeBackRatio += fore / back;
        if (!(BackPartEnergy[p] <= MicShadowPartEnergy[p] &&
              BackPartEnergy[p] <= (active2 ? 0.8912f : 1.0f) * ForePartEnergy[p]))
            backBetter = false;
    }
    for (int p = RescueNumParts; p < RESCUE_NUM_PART; ++p) {
        EchoPeakPartEnergy[p] *= kDecay1p2dB;
        BackPartERLE[p] += (1.0f - BackPartERLE[p]) * erleCoef_;
        ForePartERLE[p] += (1.0f - ForePartERLE[p]) * erleCoef_;
    }
    const float inv = 1.0f / static_cast<float>(std::max(RescueNumParts, 1));
    DoubleTalkRatio *= inv;
    BackERLE *= inv;
    ForeERLE *= inv;
    BackForeRatio *= inv;
    ForeBackRatio *= inv;
    BackDoubleTalk = DoubleTalkRatio > 10.0f;
    BackTapsReset = BackERLE > 100.0f;
    ForeTapsReset = ForeERLE > 100.0f;
    ForeTapsUpdate = BackForeRatio < 0.944f && backBetter && BackERLE <= 100.0f &&
                     ForeERLE <= 100.0f && DoubleTalkRatio <= 10.0f && ForeBackRatio > 1.122f;
    if (BackTapsReset) {
        std::memset(Wback, 0, sizeof Wback);
        std::fill(BackPartERLE, BackPartERLE + RESCUE_NUM_PART, 1.0f);
    }
    if (ForeTapsReset) {
        std::memset(Wfore, 0, sizeof Wfore);
        std::fill(ForePartERLE, ForePartERLE + RESCUE_NUM_PART, 1.0f);
    }
    if (ForeTapsUpdate) std::memcpy(Wfore, Wback, sizeof Wfore);
    ForeTapsEmpty = (ForeTapsEmpty && !ForeTapsUpdate) || ForeTapsReset;
}

void C_RescueDetector::UpdateRescueFlag() {
    for (int p = 0; p < RESCUE_NUM_PART; ++p) RescuePartEnergy[p] *= invPartNumBands_[p];
    for (int p = 0; p < RescueNumParts; ++p) {
        const bool active2 = !Freeze && SmoothSpkShadowPartEnergy[p] > kLevelMinus60dB;
        const float best =
            ForeTapsUpdate ? std::min(ForePartEnergy[p], BackPartEnergy[p]) : ForePartEnergy[p];
        const float limit = !ForeTapsEmpty && BackPartERL[p] >= 0.001f ? 1.0f : 1.585f;
        const bool ok = active2 && ForePartERLE[p] <= limit;
        float r = 1.0f;
        if (ok && RescuePartEnergy[p] != best)
            r = RescuePartEnergy[p] / std::max(best, kLevelMinus90dB);
        RescuePartRatio[p] = ok ? RescuePartRatio[p] + (r - RescuePartRatio[p]) * ratioCoef_ : 1.0f;
        RescuePartFlag[p] =
            !BackDoubleTalk && RescuePartRatio[p] > (RescuePartFlag[p] ? 4.0f : 10.0f);
    }
    for (int p = RescueNumParts; p < RESCUE_NUM_PART; ++p) {
        RescuePartRatio[p] += (1.0f - RescuePartRatio[p]) * ratioCoef_;
        RescuePartFlag[p] = 0;
    }
    RescueRatio = rescueMedianRatio(RescuePartRatio, RescueNumParts);
    RescueFlag[0] = RescueRatio > (RescueFlag[0] ? 2.0f : 4.0f) && !BackDoubleTalk;
}

void C_RescueDetector::WriteProbes(Probe& probe) const {
    if (!probe.IsConsole()) {
        probe.Scaled(EchoPeakPartEnergy, RESCUE_NUM_PART, "EchoPeakPartEnergy", kPowerProbeScale);
        probe.Scaled(BackPartEnergy, RESCUE_NUM_PART, "BackPartEnergy", kPowerProbeScale);
        probe.Scaled(ForePartEnergy, RESCUE_NUM_PART, "ForePartEnergy", kPowerProbeScale);
        probe.Scaled(MicShadowPartEnergy, RESCUE_NUM_PART, "MicShadowPartEnergy", kPowerProbeScale);
        probe.Scaled(RescuePartEnergy, RESCUE_NUM_PART, "RescuePartEnergy", kPowerProbeScale);
        probe.Array(BackPartERL, RESCUE_NUM_PART, "BackPartERL");
        probe.Array(RescuePartRatio, RESCUE_NUM_PART, "RescuePartRatio");
        probe.Flags(RescuePartFlag, RESCUE_NUM_PART, "RescuePartFlag");
    }
    probe.Int(RescueNumParts, "RescueNumParts");
    probe.Flt(BackERLE, "BackERLE.dB2");
    probe.Flt(ForeERLE, "ForeERLE.dB2");
    probe.Flt(BackForeRatio, "BackForeRatio.dB2");
    probe.Flt(ForeBackRatio, "ForeBackRatio.dB2");
    probe.Flt(RescueRatio, "RescueRatio.dB2");
    probe.Flag(BackDoubleTalk, "BackDoubleTalk");
    probe.Flag(ForeTapsUpdate, "ForeTapsUpdate");
    probe.Flag(BackTapsReset, "BackTapsReset");
    probe.Flag(ForeTapsReset, "ForeTapsReset");
    probe.Flag(RescueFlag[SteeredMic], "RescueFlag");
}
