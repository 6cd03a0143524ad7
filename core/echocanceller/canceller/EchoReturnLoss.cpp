/*
 * Turns per-part speaker, microphone and output energies into smoothed coupling (ERL) and leftover
 * (ERLE) ratios, then into full-band averages weighted by speaker energy. UpdateEchoReturnLoss
 * does the work once per call: a part is measured only while its speaker energy stands above a
 * noise-based threshold or a rescue is on, and otherwise its ERLE drifts back towards 1. The
 * energies, rescue flags and mute flags it reads must be current before the call. StepSize scales
 * how fast the ratios adapt. An echo-path alert stays pending until the next update consumes it.
 */
#include "echocanceller/canceller/EchoReturnLoss.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "echocanceller/tools/Probe.h"
#include "echocanceller/tools/Rozer.h"

// Each forget factor is a small step of ERLE towards 1, larger for higher parts. The last,
// 1.0092529, is 0.04 dB; at the default of one step per 20 frames of 20 ms that makes 0.1 dB per
// second.
C_EchoReturnLoss::C_EchoReturnLoss()
    : upCoef_(SmoothingCoefficient(0.05f)),
      downCoef_(SmoothingCoefficient(0.05f)),
      slowCoef_(SmoothingCoefficient(0.025f)),
      rescueCoef_(SmoothingCoefficient(0.2f)),
      forgetFactor_{1.0001439f, 1.0002879f, 1.0005758f, 1.0011519f,
                    1.0023053f, 1.0046158f, 1.0092529f, 1.0092529f} {
    Reset();
}

// StepSize starts at 0, so outside a rescue or a boosted part nothing is measured until a step
// size has been set. The forget decimation is left as the caller configured it.
void C_EchoReturnLoss::Reset() {
    C_RescueDetector::Reset();
    for (int i = 0; i < NUM_PARSEVAL_PART; ++i) {
        SpkPartNoise[i] = 9639.626f;
        SmoothSpkPartEnergy[i] = 96379.34f;
        for (int mic = 0; mic < NUMBER_OF_MICS; ++mic) {
            OutPartNoise[mic][i] = 96379.34f;
            SmoothMicPartEnergy[mic][i] = SmoothOutPartEnergy[mic][i] = 96379.34f;
            StepSize[mic][i] = 0.0f;
            ERL[mic][i] = ERLE[mic][i] = 1.0f;
        }
    }
    for (int mic = 0; mic < NUMBER_OF_MICS; ++mic) FullBandERL[mic] = FullBandERLE[mic] = 1.0f;
    SpkNumParts = NUM_PARSEVAL_PART;
    forgetCounter_ = 0;
    echoPathChange_ = false;
}

void C_EchoReturnLoss::EchoPathChangeAlert(int micIndex) {
    RozerCheck(micIndex >= 0 && micIndex < NUMBER_OF_MICS,
               "mic_index >= 0 && mic_index < NUMBER_OF_MICS", "EchoPathChangeAlert",
               "./EchoCanceller", __LINE__);
    // The flag covers every part at once; the index is only checked, not stored.
    echoPathChange_ = true;
}

void C_EchoReturnLoss::SetForgetDecRatio(int ratio) {
    // The lower limit of 1 keeps the modulo in UpdateEchoReturnLoss from dividing by zero. A
    // counter already beyond a smaller new ratio is brought back into range by that same modulo.
    forgetDecimation_ = std::clamp(ratio, 1, 40);
}

float C_EchoReturnLoss::GetERL_dB(int mic) const {
    return PowerToDb(FullBandERL[mic]);
}

float C_EchoReturnLoss::GetERLE_dB(int mic) const {
    return PowerToDb(FullBandERLE[mic]);
}

void C_EchoReturnLoss::UpdateEchoReturnLoss(bool reset) {
    const int mic = 0;
    const bool rescue = RescueFlag[mic] != 0;
    const bool noMeasure = Freeze || MicMuteDetect || DualTone();
    SpkNumParts = 0;
    float threshold[NUM_PARSEVAL_PART];
    for (int i = 0; i < NUM_PARSEVAL_PART; ++i) {
        // Speech must exceed ten times the speaker noise to count. For a noise at or below the -70
        // dB level the threshold stays at the fixed -60 dB level, so a very quiet line does not
        // make tiny energies count as activity.
        threshold[i] =
            SpkPartNoise[i] > kLevelMinus70dB ? 10.0f * SpkPartNoise[i] : kLevelMinus60dB;
        // Keeps the index of the highest part with speaker energy; one is added after the loop to
        // make it a count. With no part above the level the count still ends as 1.
        if (SpkPartEnergy[i] > kLevelMinus60dB) SpkNumParts = i;
        // Boosted parts ignore StepSize and adapt at full speed: a low part under rescue, or every
        // part while the echo canceller is switched off.
        const bool boosted = (i <= 5 && RescuePartFlag[i]) || !GetEnable(kEnableEchoCanceller);
        const float aUp = boosted ? upCoef_ : upCoef_ * StepSize[mic][i];
        const float aSlow = boosted ? slowCoef_ : slowCoef_ * StepSize[mic][i];
        // A rescue measures even when the speaker is below the threshold. Otherwise a quiet part
        // gets exactly 0, which the next test relies on.
        const float a = rescue ? rescueCoef_ : SpkPartEnergy[i] > threshold[i] ? aUp : 0.0f;
        if (noMeasure || a == 0.0f) {
            // Forgetting runs on one call in forgetDecimation_, so a long pause slowly withdraws
            // confidence in old cancellation figures. ERL is left alone.
            if (forgetCounter_ == 0) {
                ERLE[mic][i] = std::min(1.0f, ERLE[mic][i] * forgetFactor_[i]);
                // Inverts the ERLE formula used when measuring, so the smoothed output energy
                // agrees with the drifted ERLE and the next measurement does not jump back to the
                // old ratio.
                SmoothOutPartEnergy[mic][i] =
                    (SmoothMicPartEnergy[mic][i] + kLevelMinus100dB) * ERLE[mic][i] -
                    kLevelMinus100dB;
            }
        } else {
            SmoothSpkPartEnergy[i] += (SpkPartEnergy[i] - SmoothSpkPartEnergy[i]) * a;
            SmoothMicPartEnergy[mic][i] +=
                (MicPartEnergy[mic][i] - SmoothMicPartEnergy[mic][i]) * a;
            // Noise is removed before the ratio is taken, so steady room noise is not counted as
            // echo. When the microphone is at or below its noise, the tiny constant stands in and
            // ERL heads for its lower limit.
            const float d = SmoothMicPartEnergy[mic][i] - OutPartNoise[mic][i];
            const float erl = std::clamp((d > 0.0f ? d + kLevelMinus100dB : kLevelMinus100dB) /
                                             (SmoothSpkPartEnergy[i] + kLevelMinus100dB),
                                         0.0001f, 10.0f);
            SmoothOutPartEnergy[mic][i] +=
                (OutPartEnergy[mic][i] - SmoothOutPartEnergy[mic][i]) * a;
            const float erle = std::clamp((SmoothOutPartEnergy[mic][i] + kLevelMinus100dB) /
                                              (SmoothMicPartEnergy[mic][i] + kLevelMinus100dB),
                                          0.001f, 1.0f);
            if (!rescue) {
                // Rises use aSlow, which shrinks with StepSize, while falls use the full
                // downCoef_. With a StepSize of 0.1 a rise moves at a tenth of slowCoef_, but a
                // fall is not slowed at all.
                ERL[mic][i] += (erl - ERL[mic][i]) * (ERL[mic][i] < erl ? aSlow : downCoef_);
                ERLE[mic][i] += (erle - ERLE[mic][i]) * (ERLE[mic][i] < erle ? aSlow : downCoef_);
            } else {
                ERL[mic][i] += (erl - ERL[mic][i]) * rescueCoef_;
                ERLE[mic][i] += (erle - ERLE[mic][i]) * rescueCoef_;
            }
        }
        // Runs after the measurement so that it overrides this frame's result. Output energy is
        // set equal to microphone energy so that the next ratio also starts from 1.
        if (reset || echoPathChange_) {
            SmoothOutPartEnergy[mic][i] = SmoothMicPartEnergy[mic][i];
            ERLE[mic][i] = 1.0f;
        }
    }
    SpkNumParts += 1;
    forgetCounter_ = (forgetCounter_ + 1) % forgetDecimation_;
    // Cleared before the early return below, so an alert acts on exactly one update even when
    // nothing is measured.
    echoPathChange_ = false;

    bool speakerActive = false;
    for (int i = 0; i < SpkNumParts && i < NUM_PARSEVAL_PART; ++i)
        if (ParsPartTab[i] <= 560 && SpkPartEnergy[i] > threshold[i]) speakerActive = true;
    // The full-band figures hold their last values on frames without a usable far end. Such frames
    // also skip the ERL limiting below.
    if (noMeasure || (!speakerActive && !rescue)) return;

    float total = 0.0f;
    for (int i = 0; i < NUM_PARSEVAL_PART; ++i)
        if (ParsPartTab[i] <= 560) total += SmoothSpkPartEnergy[i];
    float sErl = 0.0f, sErle = 0.0f;
    for (int i = 0; i < NUM_PARSEVAL_PART; ++i) {
        // Upper parts without speaker energy have stale ERL, so they are capped by their lower
        // neighbour. The cap cascades upwards: with 0.2 in the last active part, following values
        // of 0.5 and 0.3 both become 0.2. It must stay ahead of the continue, because it also
        // applies to parts above 560.
        if (i >= SpkNumParts && ParsPartTab[i] > 320 && i > 0)
            ERL[mic][i] = std::min(ERL[mic][i], ERL[mic][i - 1]);
        if (ParsPartTab[i] > 560) continue;
        // The weights add up to about 1, so loud speaker parts dominate the average. The small
        // constant avoids a division by zero when all parts are silent.
        const float w = (SmoothSpkPartEnergy[i] + kLevelMinus100dB) / (total + kLevelMinus100dB);
        sErl += ERL[mic][i] * w;
        sErle += ERLE[mic][i] * w;
    }
    FullBandERL[mic] += (sErl - FullBandERL[mic]) * slowCoef_;
    FullBandERLE[mic] += (sErle - FullBandERLE[mic]) * slowCoef_;
}

void PartLabel(char* out, int size, const char* prefix, int part, int highBand) {
    int first, last;
    PartBins(part, highBand, first, last);
    // The upper edge comes from the table at 25 Hz per bin, so an entry of 560 reads 14000 Hz.
    const int lower = part == 0 ? 25 : first * 25;
    std::snprintf(out, static_cast<size_t>(size), "%s_%d-%d_Hz.dB2", prefix, lower,
                  ParsPartTab[part] * 25);
}

void C_EchoReturnLoss::WriteProbes(Probe& probe) const {
    if (!probe.IsConsole()) {
        probe.Scaled(SpkPartNoise, NUM_PARSEVAL_PART, "SpkPartNoise", kPowerProbeScale);
        probe.Scaled(OutPartNoise[SteeredMic], NUM_PARSEVAL_PART, "OutPartNoise", kPowerProbeScale);
        probe.Array(ERL[SteeredMic], NUM_PARSEVAL_PART, "ERL");
        probe.Array(ERLE[SteeredMic], NUM_PARSEVAL_PART, "ERLE");
    }
    probe.Int(SpkNumParts, "SpkNumParts");
    probe.Flt(FullBandERL[SteeredMic], "FullBandERL.dB2");
    probe.Flt(FullBandERLE[SteeredMic], "FullBandERLE.dB2");
}

namespace {

// A full-band figure under its own name, then one line per part named by its
// band ("<label>_<low>-<high>_Hz.dB2").
void erlWriteBandProbes(Probe& probe, float fullBand, const char* fullBandName, const float* parts,
                        const char* label, int highBand) {
    probe.Flt(fullBand, fullBandName);
    char name[48];
    for (int i = 0; i < NUM_PARSEVAL_PART; ++i) {
        PartLabel(name, sizeof name, label, i, highBand);
        probe.Flt(parts[i], name);
    }
}

}  // namespace

void C_EchoReturnLoss::WriteERLProbes(Probe& probe) const {
    erlWriteBandProbes(probe, FullBandERL[SteeredMic], "FullBandERL.dB2", ERL[SteeredMic], "ERL",
                       HighBand);
}

void C_EchoReturnLoss::WriteERLEProbes(Probe& probe) const {
    erlWriteBandProbes(probe, FullBandERLE[SteeredMic], "FullBandERLE.dB2", ERLE[SteeredMic],
                       "ERLE", HighBand);
}
