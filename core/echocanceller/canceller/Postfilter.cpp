/*
 * Shapes the echo-cancelled spectrum into the transmit spectrum: it suppresses residual echo and
 * noise per bin, fills the gaps with comfort noise and applies equaliser and gain. Process first
 * updates the talk state, whose result selects the suppression constants and gain ceiling, then
 * runs the speech detector and the AGC, since the bin loop needs their outcome. Smoothed signal
 * powers and the noise seed carry over from frame to frame, so frames must arrive in order.
 */
#include "echocanceller/canceller/Postfilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "echocanceller/tools/Probe.h"
#include "echocanceller/tools/Rozer.h"

namespace {

constexpr float kPostComfortScale = 1.8663024e-5f;
constexpr float kPostSpeechGateFloor = 0.053687092f;
constexpr int kPostSmoothStart = 40;           // frequency smoothing widens from this bin on
constexpr float kPostSingleTalkGain = 0.001f;  // -60 dB, far end alone

// Half-width of the frequency-smoothing window at bin k.
int postSmoothHalfWidth(int k) {
    return k < kPostSmoothStart ? 0 : 1 + (k - kPostSmoothStart) / 10;
}

}  // namespace

C_Postfilter::C_Postfilter() : releaseCoef_(SmoothingCoefficient(4.0f / 7.0f)) {
    // Precomputes one over the window length: bin 39 uses 1 bin, bin 40 uses 3 and bin 50 uses 5.
    // Entries beyond the band count as 0 but still take part in the length, so the average sinks
    // towards the upper edge.
    for (int k = 0; k < HIGH_BAND; ++k)
        SignalNorm[k] = 1.0f / static_cast<float>(2 * postSmoothHalfWidth(k) + 1);
    PostGain = 1.0f;
    C_Postfilter::Reset();
}

// PostGain is not touched, so a gain set by the caller survives a reset.
void C_Postfilter::Reset() {
    C_UpdateTalkState::Reset();
    Speech.Reset();
    AGC.Reset();
    std::memset(SmoothSignal, 0, sizeof SmoothSignal);
    NoiseSeed = kNoiseSeedStart;
}

void C_Postfilter::SetPostGain_dB(float x) {
    // The range of 0 to 20 dB maps to a factor of 1 to 10, so this stage cannot be set to
    // attenuate.
    PostGain = std::pow(10.0f, std::clamp(x, 0.0f, 20.0f) / 20.0f);
}

float C_Postfilter::GetPostGain_dB() const {
    return AmplitudeToDb(PostGain);
}

void C_Postfilter::Process(CplxF* E, const CplxF* X, bool rxLossFlag) {
    const int mic = SteeredMic;
    // The engine holds HighBand within LOW_BAND + 1..HIGH_BAND (the adaptive
    // filter checks it every frame); the clamp keeps a direct caller inside the arrays too.
    const int highBand =
        std::clamp(static_cast<int>(HighBand), LOW_BAND + 1, static_cast<int>(HIGH_BAND));
    E[0] = E[1] = E[2] = CplxF{0.0f, 0.0f};
    for (int k = highBand; k < FRAME_SIZE; ++k) E[k] = CplxF{0.0f, 0.0f};
    // The bins outside the band are already zeroed here, so a disabled post filter still limits
    // the bandwidth; talk state, AGC and seed then stay as they were.
    if (!GetEnable(kEnablePostfilter)) return;
    UpdateTalkState(E, X, rxLossFlag);
    // With the far end alone, what remains is not treated as near-end signal: the speech detector
    // sees silence and the smoothed powers decay.
    if (TalkState == 2) std::memset(Signal, 0, sizeof Signal);
    if (GetEnable(kEnableSpeechDetector)) {
        for (int k = highBand; k < SINGLE_TALK_HIGH_BAND; ++k) Signal[k] = 0.0f;
        // The low band must hold more than half of the total power. The added floor keeps the gate
        // shut on almost silent frames.
        const bool gate =
            SignalDetect && LowSignalPower > (SignalPower + kPostSpeechGateFloor) * 0.5f;
        Speech.Process(Signal, gate);
    }
    const float nr = GetEnable(kEnableNoiseReduction) ? 0.25f : 1.0f;
    NoisePower *= 0.5f * nr * nr;
    float a, b, gmax;
    switch (TalkState) {
        case 1:
            a = (1.0f - nr) * 0.0625f;
            b = nr;
            gmax = 1.0f;
            break;
        case 3:
            a = 0.00875f;
            b = 0.125f;
            gmax = 1.0f;
            break;
        case 2:
            // A confirmed single talk pins the ceiling at 0.001 and makes a zero. Otherwise the
            // ceiling is 0.7943 * 0.25, about 0.199, with noise reduction on.
            gmax = SingleTalkDetect ? kPostSingleTalkGain : 0.7943f * nr;
            a = (gmax - 0.001f) / 1000.0f;
            b = 0.001f;
            break;
        default:
            a = (1.0f - nr) / 100.0f;
            b = nr;
            gmax = 1.0f;
            break;
    }
    a = std::max(a, 0.0f);
    if (!GetEnable(kEnableTxAGC)) {
        // Resetting on every frame makes AGC_Gain below the AGC's reset value, so nothing learned
        // earlier lingers after the AGC is disabled.
        AGC.Reset();
    } else {
        // The AGC acts after the fixed gain, so it must be given the powers as that gain leaves
        // them; power scales with the square.
        SignalPower *= PostGain * PostGain;
        NoisePower *= PostGain * PostGain;
        if (TalkState == 2 && AGC.SpeechGain > AGC.NoiseGain) AGC.HoldFrames = 0;
        const bool speech = GetEnable(kEnableSpeechDetector) ? Speech.SpeechDetect : SignalDetect;
        AGC.Update(speech, SignalPower, NoisePower);
    }
    const float* noise = MicNoiseTracker[mic].Noise;
    const float* sqrtNoise = MicNoiseTracker[mic].SqrtNoise;
    const float* eq = TxEqualizer.Gain;
    const bool echoBins = TalkState == 3 && DualTone();
    const bool eqOn = GetEnable(kEnableTxEqualizer);
    const float common = PostGain * AGC.AGC_Gain;
    // Together these give c = nr * scale * (1 - (G / nr)²): full comfort noise at G = 0, none once
    // G reaches nr. With nr = 0.25 and G = 0.125, c is 0.1875 times the scale.
    const float comfortHigh = nr * kPostComfortScale, comfortLow = kPostComfortScale / nr;
    // Running sum over the window [lo, hi]; entries at or above HighBand count as 0.
    auto value = [&](int j) { return j < highBand ? Signal[j] : 0.0f; };
    // Both window edges only move upwards as k grows (k - w is 48 at bins 49 and 50), so each
    // entry is added once and removed at most once.
    int lo = LOW_BAND, hi = LOW_BAND - 1;
    float sum = 0.0f;
    uint16_t seed = NoiseSeed;
    for (int k = LOW_BAND; k < highBand; ++k) {
        const int w = postSmoothHalfWidth(k);
        while (hi < k + w) sum += value(++hi);
        while (lo < k - w) sum -= value(lo++);
        // The running sum of non-negative powers may drift below 0 by rounding.
        const float s = std::max(sum, 0.0f) * SignalNorm[k];
        float& smooth = SmoothSignal[k];
        // Rises are taken over at once, so speech onsets are not cut; falls are gradual.
        if (s > smooth)
            smooth = s;
        else
            smooth += (s - smooth) * releaseCoef_;
        float G = (a * smooth + b * PostResidualEcho[k] + nr * (noise[k] + kLevelMinus100dB)) *
                  EchoNoiseInverse[k];
        // In double talk over a tonal far end the bins its echo still fills
        // (at least half the output) keep the single-talk gain; only the near
        // end's bins open.
        const float r = PostResidualEcho[k];
        const bool echoBin =
            echoBins && k < SINGLE_TALK_HIGH_BAND && r > noise[k] && Norm2(E[k]) <= 2.0f * r;
        G = std::min(G, echoBin ? kPostSingleTalkGain : gmax);
        const float c = std::max(0.0f, comfortHigh - comfortLow * G * G);
        const float q = (eqOn ? eq[k] : 1.0f) * common;
        // The cast keeps the low 16 bits, and with these constants the sequence visits all 65536
        // values before repeating, so any seed works, 0 included. The two draws give the real and
        // imaginary parts independent-looking noise.
        const uint16_t r1 = static_cast<uint16_t>(31321u * seed + 15467u);
        const uint16_t r2 = static_cast<uint16_t>(31321u * r1 + 15467u);
        seed = r2;
        // The comfort noise gets the same equaliser and gains as the signal, so the background
        // keeps its level relative to speech.
        const float cn = q * c * sqrtNoise[k];
        const float gq = G * q;
        E[k] = CplxF{E[k].re * gq + static_cast<float>(static_cast<int16_t>(r1)) * cn,
                     E[k].im * gq + static_cast<float>(static_cast<int16_t>(r2)) * cn};
    }
    // Carrying the seed over keeps the noise from repeating the same pattern in every frame, which
    // would be audible as a tone.
    NoiseSeed = seed;
}

void C_Postfilter::WriteProbes(Probe& probe) const {
    C_UpdateTalkState::WriteProbes(probe);
    Speech.WriteProbes(probe);
    AGC.WriteProbes(probe);
}
