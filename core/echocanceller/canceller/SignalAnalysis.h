#pragma once

#include <cstdint>

#include "echocanceller/canceller/CancellerGeometry.h"
#include "echocanceller/canceller/DualToneDetector.h"
#include "echocanceller/canceller/NoiseTracker.h"
#include "echocanceller/transform/Complex.h"

class Probe;

// The 16 enable flags of the canceller engine.
enum EnableFlag {
    kEnableEchoCanceller = 0,
    kEnableRescueDetector = 1,
    kEnableDualToneDetector = 2,
    kEnablePostfilter = 3,
    kEnableNoiseReduction = 4,
    kEnableBuzzDetector = 5,
    kEnableTxEqualizer = 6,
    kEnableSpeechDetector = 7,
    kEnableTxAGC = 8,
    kEnableAdaptDelay = 9,
    kEnableRxLimiter = 10,
    kEnableRxLoss = 11,
    kEnableRxParamEQ = 12,
    kEnableTxMute = 13,
    kEnableRxMute = 14,
    kEnableUserTest = 15,
    kNumEnableFlags = 16,
};

const char* EnableFlagName(int index);

// Layer 1 of the canceller chain: the per-part energies, the dual-tone
// detector, the enable flags, the speaker and microphone noise trackers, and
// the band and microphone settings the engine writes. Each layer of the chain
// derives from the one before it; none has virtual operations.
class C_SignalAnalysis {
public:
    C_SignalAnalysis();
    void Reset();

    // Once per frame after the canceller (the engine's step 8): dual tone, then
    // the noise trackers unless frozen or muted.
    void Process(CplxF* const* micSpectra, const CplxF* spkSpectrum, bool spkMute,
                 const uint8_t* resEchoActive);
    void WriteProbes(Probe& probe) const;

    bool GetEnable(int index) const {
        return index >= 0 && index < kNumEnableFlags && enable_[index] != 0;
    }
    void SetEnable(int index, bool value) {
        if (index >= 0 && index < kNumEnableFlags) enable_[index] = value ? 1 : 0;
    }
    void SetEnableMask(uint32_t mask) {
        for (int i = 0; i < kNumEnableFlags; ++i) enable_[i] = (mask >> i) & 1u;
    }
    void PrintEnable() const;

    float SpkPartEnergy[NUM_PARSEVAL_PART];
    float MicPartEnergy[NUMBER_OF_MICS][NUM_PARSEVAL_PART];
    float OutPartEnergy[NUMBER_OF_MICS][NUM_PARSEVAL_PART];
    C_DualToneDetector DualToneDetector;
    C_NoiseTracker SpkNoiseTracker;
    C_NoiseTracker MicNoiseTracker[NUMBER_OF_MICS];
    int32_t HighBand = HIGH_BAND;
    bool Freeze = false;
    int32_t NumberOfMics = 1;
    int32_t SteeredMic = 0;
    bool MicClipDetect = false;
    bool MicMuteDetect = false;
    float MicMuteThreshold = 0.0f;

    bool DualTone() const { return DualToneDetector.DualTone; }

protected:
    uint8_t enable_[kNumEnableFlags];
};
