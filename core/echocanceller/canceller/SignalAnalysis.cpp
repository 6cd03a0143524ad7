/*
 * Runs the per-frame dual-tone detection and noise tracking, and holds the flags, part energies
 * and mic state read along the way. Process feeds the speaker spectrum to the dual-tone detector
 * first, because that verdict then freezes the speaker tracker and every microphone tracker it
 * updates. The part energies are cleared and probed here but not computed. Flags are reached by
 * index through bounds-checked accessors, and an index outside the table reads as disabled or as
 * an empty name.
 */
#include "echocanceller/canceller/SignalAnalysis.h"

#include <cstring>

#include "echocanceller/tools/Probe.h"
#include "echocanceller/tools/Rozer.h"

namespace {

constexpr const char* kEnableNames[kNumEnableFlags] = {
    "EchoCanceller",  "RescueDetector", "DualToneDetector", "Postfilter",
    "NoiseReduction", "BuzzDetector",   "TxEqualizer",      "SpeechDetector",
    "TxAGC",          "AdaptDelay",     "RxLimiter",        "RxLoss",
    "RxParamEQ",      "TxMute",         "RxMute",           "UserTest"};
constexpr uint8_t kEnableDefaults[kNumEnableFlags] = {1, 1, 1, 1, 1, 1, 1, 1,
                                                      1, 1, 1, 0, 0, 0, 0, 0};

}  // namespace

const char* EnableFlagName(int index) {
    return index >= 0 && index < kNumEnableFlags ? kEnableNames[index] : "";
}

C_SignalAnalysis::C_SignalAnalysis()
    : SpkNoiseTracker(98.181595f, 3104.5022f, 98.181595f, 50),
      MicNoiseTracker{{310.45023f, 981816.0f, 0.0f, 100}} {
    // The defaults are loaded here and not in Reset, so flags changed at run time survive a Reset.
    std::memcpy(enable_, kEnableDefaults, sizeof enable_);
    Reset();
}

// HighBand, NumberOfMics and MicMuteThreshold are left alone as well: they are settings, not
// signal history.
void C_SignalAnalysis::Reset() {
    std::memset(SpkPartEnergy, 0, sizeof SpkPartEnergy);
    std::memset(MicPartEnergy, 0, sizeof MicPartEnergy);
    std::memset(OutPartEnergy, 0, sizeof OutPartEnergy);
    DualToneDetector.Reset();
    SpkNoiseTracker.Reset();
    for (C_NoiseTracker& tracker : MicNoiseTracker) tracker.Reset();
    Freeze = false;
    SteeredMic = 0;
    MicClipDetect = false;
    MicMuteDetect = false;
}

void C_SignalAnalysis::Process(CplxF* const* micSpectra, const CplxF* spkSpectrum, bool spkMute,
                               const uint8_t* resEchoActive) {
    // Detection comes before the Freeze test, so the tone verdict stays current while the trackers
    // stand still.
    if (GetEnable(kEnableDualToneDetector)) DualToneDetector.Process(spkSpectrum);
    if (Freeze) return;
    if (!spkMute) {
        SpkNoiseTracker.SetFreeze(DualTone());
        SpkNoiseTracker.Process(spkSpectrum);
    }
    if (!MicMuteDetect) {
        // NumberOfMics is a plain writable setting; the second bound keeps the index inside the
        // tracker array.
        for (int mic = 0; mic < NumberOfMics && mic < NUMBER_OF_MICS; ++mic) {
            MicNoiseTracker[mic].SetFreeze(DualTone() || resEchoActive[mic] != 0);
            MicNoiseTracker[mic].Process(micSpectra[mic]);
        }
    }
}

void C_SignalAnalysis::PrintEnable() const {
    PrintMessage("\n");
    for (int i = 0; i < kNumEnableFlags; ++i)
        PrintMessage("Enable[%2d] : %-20s = %d \n", i, kEnableNames[i], enable_[i]);
    PrintMessage("\n");
}

void C_SignalAnalysis::WriteProbes(Probe& probe) const {
    if (!probe.IsConsole()) {
        probe.Scaled(SpkPartEnergy, NUM_PARSEVAL_PART, "SpkPartEnergy", kPowerProbeScale);
        probe.Scaled(MicPartEnergy[SteeredMic], NUM_PARSEVAL_PART, "MicPartEnergy",
                     kPowerProbeScale);
        probe.Scaled(OutPartEnergy[SteeredMic], NUM_PARSEVAL_PART, "OutPartEnergy",
                     kPowerProbeScale);
    }
    probe.Scaled(SpkNoiseTracker.Noise, HighBand, "SpkNoisePSD", kPowerProbeScale);
    probe.Scaled(MicNoiseTracker[SteeredMic].Noise, HighBand, "OutNoisePSD", kPowerProbeScale);
}
