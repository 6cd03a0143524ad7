#pragma once

#include <cstdint>

#include "echocanceller/canceller/RescueDetector.h"

// Layer 3 of the canceller chain: per part, how strongly the speaker couples
// into the microphone (ERL = microphone power above its noise / speaker power,
// 0.0001..10) and how much of the microphone power is left after cancellation
// (ERLE = output power / microphone power, 0.001..1; 1 is no cancellation),
// with full-band averages; also the adaptive filter's per-part StepSize and
// the echo-path-change flag.
class C_EchoReturnLoss : public C_RescueDetector {
public:
    C_EchoReturnLoss();
    void Reset();

    // The host reports an echo-path change (device or level change); the next
    // ERL update resets every ERLE. The index must be 0 (assertion).
    void EchoPathChangeAlert(int micIndex);
    void EchoPathChangeAlert() { echoPathChange_ = true; }
    void UpdateEchoReturnLoss(bool reset);
    void SetForgetDecRatio(int ratio);
    int GetForgetDecRatio() const { return forgetDecimation_; }

    float GetERL_dB(int mic) const;
    float GetERLE_dB(int mic) const;

    void WriteProbes(Probe& probe) const;
    // The console probe mode 2 writers: full-band and per-part ERL, or ERLE.
    void WriteERLProbes(Probe& probe) const;
    void WriteERLEProbes(Probe& probe) const;

    float SpkPartNoise[NUM_PARSEVAL_PART];
    float OutPartNoise[NUMBER_OF_MICS][NUM_PARSEVAL_PART];
    float SmoothSpkPartEnergy[NUM_PARSEVAL_PART];
    float SmoothMicPartEnergy[NUMBER_OF_MICS][NUM_PARSEVAL_PART];
    float SmoothOutPartEnergy[NUMBER_OF_MICS][NUM_PARSEVAL_PART];
    float StepSize[NUMBER_OF_MICS][NUM_PARSEVAL_PART];
    float ERL[NUMBER_OF_MICS][NUM_PARSEVAL_PART];
    float ERLE[NUMBER_OF_MICS][NUM_PARSEVAL_PART];
    float FullBandERL[NUMBER_OF_MICS];
    float FullBandERLE[NUMBER_OF_MICS];
    int32_t SpkNumParts = NUM_PARSEVAL_PART;
    bool EchoPathChange() const { return echoPathChange_; }

private:
    float upCoef_, downCoef_, slowCoef_, rescueCoef_;
    float forgetFactor_[NUM_PARSEVAL_PART];
    int forgetDecimation_ = 20;
    int forgetCounter_ = 0;
    bool echoPathChange_ = false;
};

// The "%d-%d_Hz" label of part i: lower and upper frequency, the first part from 25 Hz.
void PartLabel(char* out, int size, const char* prefix, int part, int highBand);
