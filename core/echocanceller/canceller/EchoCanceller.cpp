#include "echocanceller/canceller/EchoCanceller.h"

#include <algorithm>
#include <cstring>

#include "echocanceller/tools/Probe.h"
#include "echocanceller/tools/Rozer.h"

namespace {

constexpr const char* kCancellerUnit = "./EchoCanceller";
constexpr int kCancellerRescueSteps[6] = {1, 2, 4, 4, 4, 8};

}  // namespace

C_EchoCanceller::C_EchoCanceller()
    : spkCoef_(SmoothingCoefficient(0.125f)), residualRelease_(kDecay1p2dB) {
    std::memset(EchoEstimate, 0, sizeof EchoEstimate);
    Reset();
}

void C_EchoCanceller::Reset() {
    C_DivergenceDetector::Reset();
    std::memset(SpkHistory, 0, sizeof SpkHistory);
    HistIndex = 0;
    std::memset(Taps, 0, sizeof Taps);
    std::memset(PrevError, 0, sizeof PrevError);
    std::memset(SpkEnergy, 0, sizeof SpkEnergy);
    SpkMeanPower = 0.0f;
    std::memset(ResidualEcho, 0, sizeof ResidualEcho);
    StepReg = kLevelMinus80dB;
    SpkHighBandThr = kLevelMinus60dB;
    SpkHighBand = HighBand;
    SpkNoiseRatio = 0.0f;
    SpeakerDetect = false;
    SpeakerHangover = 0;
    std::memset(ResidualPart, 0, sizeof ResidualPart);
    ResidualPeakRatio = 0.0f;
    std::memset(ResEchoActive, 0, sizeof ResEchoActive);
    SpkMuteCount = 0;
}

void C_EchoCanceller::checkSettings(const char* function, bool checkMics) const {
    if (checkMics) {
        RozerCheck(0 <= NumberOfMics, "0 <= NumberOfMics", function, kCancellerUnit, __LINE__);
        RozerCheck(NumberOfMics <= NUMBER_OF_MICS, "NumberOfMics <= NUMBER_OF_MICS", function,
                   kCancellerUnit, __LINE__);
    }
    RozerCheck(LOW_BAND < HighBand, "LOW_BAND < HighBand", function, kCancellerUnit, __LINE__);
    RozerCheck(HighBand <= HIGH_BAND, "HighBand <= HIGH_BAND", function, kCancellerUnit, __LINE__);
}

void C_EchoCanceller::EchoCanceller(CplxF* D, const CplxF* X) {
    checkSettings("EchoCanceller", true);
    const int mic = 0;
    D[0] = D[1] = D[2] = CplxF{0.0f, 0.0f};
    HistIndex = (HistIndex + kPartitions - 1) % kPartitions;
    std::memset(ErrPartEnergy, 0, sizeof ErrPartEnergy);
    std::memset(RescuePartEnergy, 0, sizeof RescuePartEnergy);
    std::memset(SpkPartEnergy, 0, sizeof SpkPartEnergy);
    std::memset(MicPartEnergy, 0, sizeof MicPartEnergy);
    std::memset(OutPartEnergy, 0, sizeof OutPartEnergy);
    std::memset(SpkPartNoise, 0, sizeof SpkPartNoise);
    std::memset(OutPartNoise, 0, sizeof OutPartNoise);
    std::memset(ResidualPart, 0, sizeof ResidualPart);
    ResidualPeakRatio = 0.0f;
    float* stepSize = StepSize[mic];
    if (Freeze || DualTone() || DivergeFlag[mic] || LowERL_Flag)
        std::fill(stepSize, stepSize + NUM_PARSEVAL_PART, 0.0f);
    else if (RescueFlag[mic] && !ForeTapsEmpty)
        std::fill(stepSize, stepSize + NUM_PARSEVAL_PART, 1.0f);
    SpkMeanPower = 0.0f;
    SpkNoiseRatio = 0.0f;
    int highest = 0;
    float loudest = 0.0f;
    int partsWithBins = 0;
    const float* spkNoise = SpkNoiseTracker.Noise;
    const float* micNoise = MicNoiseTracker[mic].Noise;
    const bool rescue = RescueFlag[mic] != 0;
    const float stepReg = StepReg, highBandThr = SpkHighBandThr;
    const int index = HistIndex;
    int rescueBin = 4;
    for (int i = 0; i < NUM_PARSEVAL_PART; ++i) {
        int first, last;
        PartBins(i, HighBand, first, last);
        if (first >= last) continue;
        ++partsWithBins;
        const bool useErl = ERLE[mic][i] > 0.5f;
        const float f = useErl ? ERL[mic][i] : ERLE[mic][i];
        const float partStep = 0.04375f * stepSize[i];
        float spkSum = 0.0f, spkNoiseSum = 0.0f, ratioSum = 0.0f;
        for (int k = first; k < last; ++k) {
            const float P = Norm2(X[k]);
            spkSum += P;
            spkNoiseSum += spkNoise[k];
            const float s0 = SpkEnergy[k];
            SpkEnergy[k] = s0 + (P - s0) * spkCoef_;
            SpkMeanPower += SpkEnergy[k];
            const float mu = s0 > kLevelMinus60dB && (rescue || 10.0f * spkNoise[k] < s0)
                                 ? partStep / (stepReg + s0)
                                 : 0.0f;
            CplxF* taps = Taps[k];
            const CplxF* history = SpkHistory[k];
            if (mu != 0.0f) {
                const CplxF g = mu * PrevError[k];
                for (int m = 0; m < kPartitions; ++m)
                    taps[m] = taps[m] + MulConj(g, history[(index + m + 1) % kPartitions]);
            }
            CplxF y = X[k] * taps[0];
            for (int m = 1; m < kPartitions; ++m)
                y = y + history[(index + m) % kPartitions] * taps[m];
            if (SpkEnergy[k] > highBandThr) highest = k;
            EchoEstimate[mic][k] = y;
            const float pm = Norm2(D[k]);
            const CplxF e = D[k] - y;
            const float pe = Norm2(e);
            PrevError[k] = e;
            if (pe < pm) D[k] = e;
            const float out = std::min(pe, pm);
            MicPartEnergy[mic][i] += pm;
            ErrPartEnergy[mic][i] += pe;
            OutPartEnergy[mic][i] += out;
            OutPartNoise[mic][i] += micNoise[k];
            if (i < 6 && k == rescueBin) {
                RescuePartEnergy[i] += pe;
                rescueBin += kCancellerRescueSteps[i];
            }
            const float r = useErl ? f * P : f * Norm2(y);
            float& residual = ResidualEcho[mic][k];
            residual = std::max(r, residualRelease_ * residual);
            ResidualPart[i] += residual;
            ratioSum += std::max(out, kLevelMinus90dB) / std::max(residual, kLevelMinus90dB);
            SpkHistory[k][index] = X[k];
        }
        if (i < 5) rescueBin = std::max(rescueBin, ParsPartTab[i]);
        const float n = PartNormaliser[i];
        SpkPartEnergy[i] = spkSum * n;
        SpkPartNoise[i] = spkNoiseSum * n;
        SpkNoiseRatio += SpkPartEnergy[i] / std::max(SpkPartNoise[i], kLevelMinus70dB);
        loudest = std::max(loudest, SpkPartEnergy[i]);
        MicPartEnergy[mic][i] *= n;
        OutPartEnergy[mic][i] *= n;
        OutPartNoise[mic][i] *= n;
        ResidualPart[i] *= n;
        ErrPartEnergy[mic][i] *= n;
        const float floor = std::max({4.0f * SpkPartNoise[i] * ERL[mic][i] * ERLE[mic][i],
                                      OutPartNoise[mic][i], kLevelMinus90dB});
        ResidualPeakRatio = std::max(ResidualPeakRatio, (ResidualPart[i] + floor) / floor);
        stepSize[i] = std::min(1.0f, 1.0f / (ratioSum * n));
    }
    finishFrame(static_cast<float>(highest), loudest, partsWithBins);
    StepReg = std::max(kLevelMinus80dB, 0.01f * SpkMeanPower);
}

void C_EchoCanceller::finishFrame(float highest, float loudestSpeakerPart, int partsWithBins) {
    const int mic = 0;
    SpkNoiseRatio /= static_cast<float>(std::max(partsWithBins, 1));
    SpeakerDetect = SpkNoiseRatio > 4.0f;
    SpeakerHangover = SpeakerDetect ? 9 : std::max(SpeakerHangover - 1, 0);
    SpkMuteCount = loudestSpeakerPart < kLevelMinus90dB ? 2 : std::max(SpkMuteCount - 1, 0);
    ResEchoActive[mic] = ResidualPeakRatio > 2.0f && SpeakerHangover > 0;
    SpkMeanPower /= static_cast<float>(HighBand);
    SpkHighBandThr = std::max(kLevelMinus60dB, 0.01f * SpkMeanPower);
    SpkHighBand = std::max(static_cast<int>(highest) + 1, 80);
}

void C_EchoCanceller::HalfDuplex(CplxF* D, const CplxF* X) {
    const int mic = 0;
    std::memset(MicPartEnergy, 0, sizeof MicPartEnergy);
    std::memset(OutPartEnergy, 0, sizeof OutPartEnergy);
    std::memset(OutPartNoise, 0, sizeof OutPartNoise);
    std::memset(ResidualPart, 0, sizeof ResidualPart);
    ResidualPeakRatio = 0.0f;
    checkSettings("HalfDuplex", false);
    D[0] = D[1] = D[2] = CplxF{0.0f, 0.0f};
    SpkMeanPower = 0.0f;
    SpkNoiseRatio = 0.0f;
    std::memset(SpkPartEnergy, 0, sizeof SpkPartEnergy);
    std::memset(SpkPartNoise, 0, sizeof SpkPartNoise);
    const float* spkNoise = SpkNoiseTracker.Noise;
    const float* micNoise = MicNoiseTracker[mic].Noise;
    int highest = 0, partsWithBins = 0;
    float loudest = 0.0f;
    const float highBandThr = SpkHighBandThr;
    for (int i = 0; i < NUM_PARSEVAL_PART; ++i) {
        int first, last;
        PartBins(i, HighBand, first, last);
        if (first >= last) continue;
        ++partsWithBins;
        float spkSum = 0.0f, spkNoiseSum = 0.0f, ratioSum = 0.0f;
        for (int k = first; k < last; ++k) {
            const float P = Norm2(X[k]);
            spkSum += P;
            spkNoiseSum += spkNoise[k];
            SpkEnergy[k] += (P - SpkEnergy[k]) * spkCoef_;
            SpkMeanPower += SpkEnergy[k];
            if (SpkEnergy[k] > highBandThr) highest = k;
            float& residual = ResidualEcho[mic][k];
            residual = std::max(P * ERL[mic][i], residualRelease_ * residual);
            ResidualPart[i] += residual;
            const float pm = Norm2(D[k]);
            MicPartEnergy[mic][i] += pm;
            OutPartNoise[mic][i] += micNoise[k];
            ratioSum += std::max(pm, kLevelMinus90dB) / std::max(residual, kLevelMinus90dB);
        }
        const float n = PartNormaliser[i];
        SpkPartEnergy[i] = spkSum * n;
        SpkPartNoise[i] = spkNoiseSum * n;
        SpkNoiseRatio += SpkPartEnergy[i] / std::max(SpkPartNoise[i], kLevelMinus70dB);
        loudest = std::max(loudest, SpkPartEnergy[i]);
        MicPartEnergy[mic][i] *= n;
        OutPartEnergy[mic][i] = MicPartEnergy[mic][i];
        OutPartNoise[mic][i] *= n;
        ResidualPart[i] *= n;
        const float floor =
            std::max({4.0f * SpkPartNoise[i] * ERL[mic][i], OutPartNoise[mic][i], kLevelMinus90dB});
        ResidualPeakRatio = std::max(ResidualPeakRatio, (ResidualPart[i] + floor) / floor);
        StepSize[mic][i] = std::min(1.0f, 1.0f / (ratioSum * n));
    }
    finishFrame(static_cast<float>(highest), loudest, partsWithBins);
}

void C_EchoCanceller::PostAdapt(bool forceReset) {
    const int mic = 0;
    DetectDivergence();
    if (forceReset) DivergeFlag[mic] = 1;
    CheckLowERL();
    if (DivergeFlag[mic])
        for (int k = LOW_BAND; k < HighBand; ++k) std::memset(Taps[k], 0, sizeof Taps[k]);
    UpdateEchoReturnLoss(DivergeFlag[mic] != 0);
}

void C_EchoCanceller::WriteProbes(Probe& probe) const {
    C_DivergenceDetector::WriteProbes(probe);
    const int mic = SteeredMic;
    if (probe.IsConsole()) {
        char name[48];
        for (int i = 0; i < NUM_PARSEVAL_PART; ++i) {
            PartLabel(name, sizeof name, "StepSize", i, HighBand);
            probe.Flt(StepSize[mic][i], name);
        }
        return;
    }
    probe.Scaled(SpkEnergy, HIGH_BAND, "SpkEnergy", kPowerProbeScale);
    probe.Scaled(ResidualEcho[mic], HIGH_BAND, "ResidualEcho", kPowerProbeScale);
    probe.Array(StepSize[mic], NUM_PARSEVAL_PART, "StepSize");
    probe.Flt(SpkHighBandThr * kPowerProbeScale, "SpkHighBandThr");
    probe.Int(SpkHighBand, "SpkHighBand");
    probe.Flt(SpkNoiseRatio, "SpkNoiseRatio.dB2");
    probe.Flag(SpeakerDetect, "SpeakerDetect");
    probe.Flag(SpkMuteCount > 0, "SpkMuteDetect");
}
