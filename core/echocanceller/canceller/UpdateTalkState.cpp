/*
 * Decides for each frame whether the steered microphone carries echo, near-end signal, both or
 * neither, and estimates the residual echo and near-end power behind that verdict. UpdateTalkState
 * runs the steps in a fixed order: coherence marks echo-like bins in CoherentBin, the pitch search
 * adds harmonics, the near-end share may clear bins again, and the residual step then reads the
 * marks to form its ratios. Those ratios, an adaptive threshold and a hangover select TalkState.
 * The averages, PostResidualEcho, SAD_Thr and the counters carry over between frames.
 */
#include "echocanceller/canceller/UpdateTalkState.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "echocanceller/tools/Probe.h"
#include "echocanceller/tools/Rozer.h"

namespace {

constexpr const char* kTalkStateUnit = "./Postfilter";
constexpr float kTalkTailDecay = 0.98287886f;  // -0.075 dB per bin
constexpr float kTalkCoherentBin = 0.25f;
constexpr float kTalkHarmonicCoherence = 0.3981f;  // -4 dB
constexpr int kTalkHarmonicReach = 64;
constexpr int kTalkHarmonicCount = 6;
constexpr float kTalkSadMax = 400.0f;
constexpr float kTalkTimeDomainPower = 1.0850696e-6f;  // 1 / 921600

}  // namespace

C_UpdateTalkState::C_UpdateTalkState()
    : riseCoef_(SmoothingCoefficient(2.0f / 3.0f)),
      fallCoef_(SmoothingCoefficient(1.0f / 6.0f)),
      tailDecay_(kTalkTailDecay),
      sadCoef_(SmoothingCoefficient(0.05f)),
      sadRise_(1.0471285f),
      sadFall_(0.98627949f) {
    // The coherence loops walk by part while their arrays are sized by bin, so the part table has
    // to end exactly at SINGLE_TALK_HIGH_BAND.
    RozerCheck(ParsPartTab[SINGLE_TALK_HIGH_PART - 1] == SINGLE_TALK_HIGH_BAND,
               "ParsPartTab[SINGLE_TALK_HIGH_PART-1] == SINGLE_TALK_HIGH_BAND", "C_UpdateTalkState",
               kTalkStateUnit, __LINE__);
    // Must precede the loop below, which reads TxEqualizer.Gain.
    TxEqualizer.Init();
    std::fill(DeemphasisPower, DeemphasisPower + HIGH_BAND, 0.0f);
    std::fill(DeemphasisPowerEq, DeemphasisPowerEq + HIGH_BAND, 0.0f);
    for (int k = LOW_BAND; k < HIGH_BAND; ++k) {
        // Squared magnitude of the one-pole filter 1 / (1 - 0.9329 z^-1) at bin k, since 1 +
        // 0.9329^2 = 1.8703 and 2 * 0.9329 = 1.8658. It weights bin 3 by about 218 and bin 800 by
        // about 0.29.
        DeemphasisPower[k] =
            static_cast<float>(1.0 / (1.87030244 - 1.8658 * std::cos(k * M_PI / 960.0)));
        DeemphasisPowerEq[k] = DeemphasisPower[k] * TxEqualizer.Gain[k] * TxEqualizer.Gain[k];
    }
    C_UpdateTalkState::Reset();
}

void C_UpdateTalkState::Reset() {
    C_EchoCanceller::Reset();
    std::memset(Cxy, 0, sizeof Cxy);
    std::memset(Syy, 0, sizeof Syy);
    std::memset(Sxx, 0, sizeof Sxx);
    std::memset(BandCoherence, 0, sizeof BandCoherence);
    std::memset(HPS_BandCoherence, 0, sizeof HPS_BandCoherence);
    HPS_PitchBand = 0;
    std::memset(CoherentBin, 0, sizeof CoherentBin);
    Coherence = 0.0f;
    std::memset(PostResidualEcho, 0, sizeof PostResidualEcho);
    std::memset(EchoNoiseInverse, 0, sizeof EchoNoiseInverse);
    std::memset(Signal, 0, sizeof Signal);
    std::memset(ResEchoPartEnergy, 0, sizeof ResEchoPartEnergy);
    ResEchoNoiseRatio = OutEchoNoiseRatio = SignalDetectRatio = 0.0f;
    ResEchoDetect = SingleTalkDetect = DoubleTalkDetect = SignalDetect = false;
    NearEndShare = 0.0f;
    NearEndDetect = false;
    ToneFrames = 0;
    SignalHangover = 0;
    SAD_Hold = 0;
    SignalPower = LowSignalPower = NoisePower = 0.0f;
    // State 0 also gives the first frame the stricter detection factor of 16, and SAD_Thr restarts
    // at its lower bound.
    TalkState = 0;
    CoherenceHighBand = SINGLE_TALK_HIGH_BAND;
    SAD_Thr = 1.0f;
}

void C_UpdateTalkState::UpdateCoherence(const CplxF* E, const CplxF* X) {
    const int mic = SteeredMic;
    const int top = std::min(SINGLE_TALK_HIGH_BAND, static_cast<int>(HighBand));
    Cxy[0] = Cxy[1] = Cxy[2] = CplxF{0.0f, 0.0f};
    for (int k = top; k < SINGLE_TALK_HIGH_BAND; ++k) Cxy[k] = CplxF{0.0f, 0.0f};
    const float* micNoise = MicNoiseTracker[mic].Noise;
    const float* spkNoise = SpkNoiseTracker.Noise;
    int highest = 0;
    for (int i = 0; i < SINGLE_TALK_HIGH_PART; ++i) {
        int first, last;
        PartBins(i, top, first, last);
        // Where ERLE is above 0.5 the speaker spectrum serves as reference, scaled by ERL;
        // otherwise the echo estimate does, scaled by ERLE. The scaling matters because Sxx is
        // compared with a noise floor below.
        const bool useErl = ERLE[mic][i] > 0.5f;
        const float s = std::sqrt(useErl ? ERL[mic][i] : ERLE[mic][i]);
        const CplxF* ref = useErl ? X : EchoEstimate[mic];
        const float coupling = 4.0f * ERL[mic][i] * ERLE[mic][i];
        for (int k = first; k < last; ++k) {
            const CplxF r = s * ref[k];
            const CplxF c = MulConj(E[k], r);
            // A growing cross-spectrum uses riseCoef_, a shrinking one fallCoef_. All three
            // averages must share the same alpha: that keeps |Cxy|^2 within Sxx * Syy and the
            // coherence below 1.
            const float alpha =
                std::fabs(c.re) + std::fabs(c.im) > std::fabs(Cxy[k].re) + std::fabs(Cxy[k].im)
                    ? riseCoef_
                    : fallCoef_;
            Syy[k] += (Norm2(E[k]) - Syy[k]) * alpha;
            Sxx[k] += (Norm2(r) - Sxx[k]) * alpha;
            Cxy[k] = Cxy[k] + alpha * (c - Cxy[k]);
            const float nm = std::max(micNoise[k], kLevelMinus90dB);
            const float f = std::max(nm, coupling * spkNoise[k]);
            if (Sxx[k] > 2.0f * f) highest = k;
            // The noise terms pull weak bins towards 0. A fully coherent bin with Sxx = 2f and Syy
            // far above the noise reaches just 0.5.
            BandCoherence[k] = Norm2(Cxy[k]) / ((2.0f * f + Sxx[k]) * (nm + Syy[k]));
            CoherentBin[k] = BandCoherence[k] > kTalkCoherentBin;
        }
    }
    // An exclusive end: highest = 120 gives 121, and no strong bin at all gives 80, unless one of
    // the two upper bounds is lower.
    CoherenceHighBand =
        std::min({std::max(highest + 1, 80), SINGLE_TALK_HIGH_BAND, static_cast<int>(SpkHighBand)});
    // Only the results are cleared. Cxy, Syy and Sxx keep learning, so the averages are current
    // when the flag is turned on again, and the pitch search finds nothing in the zeros.
    if (!GetEnable(kEnableBuzzDetector)) {
        std::memset(BandCoherence, 0, sizeof BandCoherence);
        std::memset(CoherentBin, 0, sizeof CoherentBin);
    }
}

// The pitch band of a harmonic pattern in the coherence (0 = none), confirmed
// by the coherence at the band and its harmonics, which are then marked as echo.
void C_UpdateTalkState::FindPitchBand() {
    const float* bc = BandCoherence;
    float* h = HPS_BandCoherence;
    float peak = 0.0f;
    for (int i = 0; i < SINGLE_TALK_HPS_HIGH_BAND; ++i) {
        float product = 1.0f;
        // A band scores high only if all its multiples are coherent; one multiple at 0 makes the
        // product 0.
        for (int n = 1; n <= SINGLE_TALK_HPS_RATIO; ++n) product *= bc[n * i];
        h[i] = product;
        if (i >= 4) peak = std::max(peak, product);
    }
    // The peak is taken from band 4 upwards, so bands 0 to 3 can exceed 1 here. The small constant
    // avoids 0 / 0 when nothing is coherent.
    for (int i = 0; i < SINGLE_TALK_HPS_HIGH_BAND; ++i) h[i] /= peak + 1e-10f;
    int p = 0;
    for (int i = 4; i <= 18 && p == 0; ++i) {
        const float hi = std::max(h[i - 1], h[i + 1]), lo = std::min(h[i - 1], h[i + 1]);
        // The lowest isolated peak wins. With h[i] = 1, neighbours 0.4 and 0.05 pass, while 0.4
        // and 0.2 do not.
        if (h[i] > 0.01f && (hi < 0.25f * h[i] || (hi < 0.5f * h[i] && lo < 0.1f * h[i]))) p = i;
    }
    bool settled = false;
    // Band 6 or 7 may be the second harmonic of a pitch near band 3, which the search above does
    // not visit. Once band 3 is chosen, settled keeps the halving step from replacing it.
    if (p == 6 || p == 7) {
        if (h[3] > 0.5f || (h[3] > 0.01f && bc[4] < std::min(bc[3], bc[5]))) {
            p = 3;
            settled = true;
        }
    }
    if (p > 0 && !settled) {
        // Tests whether the peak is itself a second harmonic: p = 12 tries band 6. The lower limit
        // of 4 makes p = 5 try band 4.
        const int half = std::max(p / 2, 4);
        if (h[half] > 0.01f && std::max(h[half - 1], h[half + 1]) < 0.7943f * h[half]) p = half;
    }
    // Covers a broad peak around band 4 that fails the isolation test; the raw coherence then
    // picks band 3, 4 or 5.
    if (p == 0 && h[4] > 0.5f && h[6] < 0.0316f * h[4]) {
        if (bc[4] < std::min(bc[3], bc[5]))
            p = 3;
        else if (std::max(bc[4], bc[6]) < bc[5])
            p = 5;
        else
            p = 4;
    }
    if (p > 0) {
        int count = bc[p] > kTalkHarmonicCoherence ? 1 : 0;
        // Looks at harmonics 2 to 7 as far as band 64, so p = 18 checks only 36 and 54. One
        // coherent hit, the fundamental included, is enough to keep p. Neighbours are included
        // because the pitch is known only to a whole bin and the error grows with n.
        for (int n = 2; n <= kTalkHarmonicCount + 1 && n * p <= kTalkHarmonicReach; ++n) {
            const int band = n * p;
            RozerCheck(band - 1 >= SINGLE_TALK_LOW_BAND, "band_index-1 >= SINGLE_TALK_LOW_BAND",
                       "UpdateTalkState", kTalkStateUnit, __LINE__);
            RozerCheck(band + 1 < SINGLE_TALK_HIGH_BAND, "band_index+1 < SINGLE_TALK_HIGH_BAND",
                       "UpdateTalkState", kTalkStateUnit, __LINE__);
            if (std::max({bc[band - 1], bc[band], bc[band + 1]}) > kTalkHarmonicCoherence) ++count;
        }
        if (count == 0) p = 0;
    }
    HPS_PitchBand = p;
    if (p > 0) {
        CoherentBin[p] = 1;
        // Marking goes on to band 64 without the limit of seven: p = 10 marks 10 alone, then
        // 19..21, 29..31 and so on up to 59..61.
        for (int n = 2; n * p <= kTalkHarmonicReach; ++n) {
            const int band = n * p;
            RozerCheck(band + 1 < SINGLE_TALK_HIGH_BAND, "band_index+1 < SINGLE_TALK_HIGH_BAND",
                       "UpdateTalkState", kTalkStateUnit, __LINE__);
            CoherentBin[band - 1] = CoherentBin[band] = CoherentBin[band + 1] = 1;
        }
    }
}

void C_UpdateTalkState::UpdateResidualAndSignal(const CplxF* E) {
    const int mic = SteeredMic;
    // At least 140, so the 40-bin averaging window below starts no lower than bin 100.
    const int K = std::max(static_cast<int>(SpkHighBand), 140);
    const float* W = GetEnable(kEnableTxEqualizer) ? DeemphasisPowerEq : DeemphasisPower;
    const float* micNoise = MicNoiseTracker[mic].Noise;
    const float* residualEcho = ResidualEcho[mic];
    ResEchoNoiseRatio = OutEchoNoiseRatio = SignalDetectRatio = 0.0f;
    SignalPower = LowSignalPower = NoisePower = 0.0f;
    Coherence = 0.0f;
    float tail = 0.0f;
    int partsWithBins = 0;
    for (int i = 0; i < NUM_PARSEVAL_PART; ++i) {
        int first, last;
        PartBins(i, HighBand, first, last);
        if (first >= last) continue;
        ++partsWithBins;
        float residualSum = 0.0f, sdrSum = 0.0f, signalSum = 0.0f, outputSum = 0.0f;
        for (int k = first; k < last; ++k) {
            const float pe = Norm2(E[k]);
            float r = std::min(pe, residualEcho[k]);
            // Sums the residual of the 40 bins below K, averages it at K (0.025 = 1/40), then lets
            // it fall by 0.075 dB a bin. A residual of 8 in each bin gives 8 at K and about 4 at K
            // + 40. This needs the bins visited in ascending order, as tail runs on across parts.
            tail = (tail + (k >= K - 40 && k < K ? r : 0.0f)) * (k == K  ? 0.025f
                                                                 : k > K ? tailDecay_
                                                                         : 1.0f);
            if (k >= K) r = std::min(std::max(r, tail), pe);
            // Rises at once but falls by no more than the factor kDecay1p2dB a frame, so it can
            // exceed the present output power pe.
            PostResidualEcho[k] = std::max(r, kDecay1p2dB * PostResidualEcho[k]);
            residualSum += PostResidualEcho[k];
            const float nm = micNoise[k];
            EchoNoiseInverse[k] = 1.0f / (PostResidualEcho[k] + nm + kLevelMinus100dB);
            if (k < CoherenceHighBand) Coherence += BandCoherence[k];
            const bool cb = k < SINGLE_TALK_HIGH_BAND && CoherentBin[k] != 0;
            // Coherent bins and those up to LOW_BAND count as a neutral 1, so echo already
            // recognised does not raise the ratio.
            sdrSum += !cb && k > LOW_BAND ? pe * EchoNoiseInverse[k] : 1.0f;
            const float signal = pe - (PostResidualEcho[k] + nm);
            Signal[k] = !cb && signal >= 0.0f ? signal : 0.0f;
            signalSum += Signal[k] * W[k];
            // A coherent bin adds at most its noise level, which keeps known echo from looking
            // like double talk.
            outputSum += cb ? std::min(pe, nm) : pe;
            NoisePower += W[k] * nm;
        }
        const float n = PartNormaliser[i];
        if (first < SINGLE_TALK_HIGH_BAND) SignalDetectRatio += sdrSum * n;
        ResEchoPartEnergy[i] = residualSum * n;
        const float floor = std::max({4.0f * SpkPartNoise[i] * ERL[mic][i] * ERLE[mic][i],
                                      OutPartNoise[mic][i], kLevelMinus90dB});
        // This is 1 + echo / floor, maximised over the parts: echo at three times the floor gives
        // 4. The later tests against 2 therefore ask whether the residual echo exceeds the floor
        // in some part.
        ResEchoNoiseRatio = std::max(ResEchoNoiseRatio, (ResEchoPartEnergy[i] + floor) / floor);
        if (i < SINGLE_TALK_HIGH_PART)
            OutEchoNoiseRatio += outputSum * n / (ResEchoPartEnergy[i] + floor);
        SignalPower += signalSum;
        if (ParsPartTab[i] <= 40) LowSignalPower += signalSum;
    }
    const float parts =
        static_cast<float>(std::min(std::max(partsWithBins, 1), SINGLE_TALK_HIGH_PART));
    OutEchoNoiseRatio /= parts;
    SignalDetectRatio /= parts;
    Coherence /= static_cast<float>(CoherenceHighBand - LOW_BAND);
    SignalPower *= kTalkTimeDomainPower;
    LowSignalPower *= kTalkTimeDomainPower;
    NoisePower *= kTalkTimeDomainPower;
}

// Against a tonal far end (the dual-tone detector's verdict) the coherence
// says little: the speaker spectrum is one or two lines and their leakage,
// steady from frame to frame, and the coherence estimate of every bin stays
// up whatever the near end says. No residual stands above the whole echo the
// path can return, so the share of bins whose output does tells the near end
// from the echo there; in a frame it claims, those bins are no longer taken
// for coherent echo. The tone's onset is broadband and its echo reaches the
// microphone before the reference delay is known: the share counts once the
// tone has lasted kNearEndToneHold frames.
void C_UpdateTalkState::UpdateNearEndShare(const CplxF* E, const CplxF* X) {
    const int mic = SteeredMic;
    NearEndShare = 0.0f;
    NearEndDetect = false;
    // Saturates at the hold length, and a single frame without the tone starts the count again.
    ToneFrames = DualTone() ? std::min(ToneFrames + 1, kNearEndToneHold) : 0;
    if (ToneFrames < kNearEndToneHold) return;
    const int top = std::min(SINGLE_TALK_HIGH_BAND, static_cast<int>(HighBand));
    const float* micNoise = MicNoiseTracker[mic].Noise;
    uint8_t nearEnd[SINGLE_TALK_HIGH_BAND] = {};
    int above = 0, bins = 0;
    for (int i = 0; i < SINGLE_TALK_HIGH_PART; ++i) {
        int first, last;
        PartBins(i, top, first, last);
        const float erl = ERL[mic][i];
        for (int k = std::max(first, LOW_BAND + 1); k < last; ++k) {
            // The largest of three echo levels is used, so a bin counts as near end only if it
            // beats all of them.
            const float echo =
                std::max({Norm2(EchoEstimate[mic][k]), erl * Norm2(X[k]), erl * SpkEnergy[k]});
            nearEnd[k] = Norm2(E[k]) > kNearEndMargin * (echo + micNoise[k]);
            above += nearEnd[k];
            ++bins;
        }
    }
    // Avoids dividing by zero when the band is too narrow to hold a bin.
    if (bins == 0) return;
    NearEndShare = static_cast<float>(above) / static_cast<float>(bins);
    // A clipped frame's echo is distorted into bins the far end does not
    // fill: it does not open double talk, as it does not for DoubleTalkDetect.
    NearEndDetect = NearEndShare > kNearEndShareMin && !MicClipDetect;
    // Below the minimum share, or in a clipped frame, single bins above the echo leave the
    // coherence marks untouched.
    if (!NearEndDetect) return;
    for (int k = 0; k < top; ++k)
        if (nearEnd[k]) CoherentBin[k] = 0;
}

void C_UpdateTalkState::UpdateTalkState(const CplxF* E, const CplxF* X, bool rxLossFlag) {
    const int mic = SteeredMic;
    // Read before TalkState is overwritten; the threshold factor below depends on it.
    const int previousState = TalkState;
    // These four calls share CoherentBin and must keep this order: the residual step needs the
    // marks after both the harmonics and the near-end share have changed them.
    UpdateCoherence(E, X);
    FindPitchBand();
    UpdateNearEndShare(E, X);
    UpdateResidualAndSignal(E);
    ResEchoDetect = ResEchoNoiseRatio > 2.0f;
    DoubleTalkDetect = OutEchoNoiseRatio > 10.0f && !MicClipDetect;
    // Double talk raises the bar: a mean coherence of 0.28 means single talk without it but not
    // with it, and a pitch band then no longer suffices.
    SingleTalkDetect = GetEnable(kEnableBuzzDetector) && !NearEndDetect &&
                       (Coherence > (DoubleTalkDetect ? 0.3162f : 0.25f) ||
                        (HPS_PitchBand > 0 && !DoubleTalkDetect));
    // SAD_Thr learns while there is residual echo. In single talk it smooths up towards the ratio,
    // or climbs 0.2 dB a frame if double talk is also flagged. Below the threshold it waits out
    // SAD_Hold, starting to fall by 0.06 dB a frame on the 20th such frame after a full hold. A
    // higher ratio without single talk leaves it unchanged.
    if (ResEchoNoiseRatio > 2.0f) {
        if (SignalDetectRatio > SAD_Thr && SingleTalkDetect) {
            if (!DoubleTalkDetect) {
                SAD_Thr += (std::min(SignalDetectRatio, kTalkSadMax) - SAD_Thr) * sadCoef_;
                SAD_Hold = 20;
            } else {
                SAD_Thr = std::min(SAD_Thr * sadRise_, kTalkSadMax);
            }
        } else if (SignalDetectRatio < SAD_Thr) {
            SAD_Hold = std::max(SAD_Hold - 1, 0);
            if (SAD_Hold == 0) SAD_Thr = std::max(SAD_Thr * sadFall_, 1.0f);
        }
    }
    // With SAD_Thr = 2 and residual echo, the threshold is 32 coming from state 0 and 20 from
    // state 1 or 3. Without residual echo it is 8.
    float factor = (previousState == 2 && !DoubleTalkDetect) || previousState == 0 ? 16.0f : 10.0f;
    if (!GetEnable(kEnableEchoCanceller)) factor = 32.0f;
    const float threshold =
        ResEchoNoiseRatio > 2.0f ? factor * SAD_Thr : std::min(4.0f * SAD_Thr, 16.0f);
    // The threshold learns in the frames taken for single talk, which against
    // a tonal far end include the near end's: the near-end share speaks for
    // itself there.
    SignalDetect = SignalDetectRatio > threshold || NearEndDetect;
    // A detection keeps the count above 0 for eight more frames, bridging short gaps in the
    // near-end signal.
    SignalHangover = SignalDetect ? 9 : std::max(SignalHangover - 1, 0);
    // States: 0 neither, 1 near end alone, 2 echo, 3 echo with near end. State 3 needs rxLossFlag
    // and no single talk. The first and last branches also drop the detection and hangover, so
    // near-end signal must be detected afresh afterwards.
    if (RescueFlag[mic]) {
        TalkState = 2;
        SignalDetect = false;
        SignalHangover = 0;
    } else if (ResEchoNoiseRatio <= 2.0f) {
        TalkState = SignalHangover > 0 ? 1 : 0;
    } else if (!SingleTalkDetect && rxLossFlag) {
        TalkState = SignalHangover > 0 ? 3 : 2;
    } else {
        TalkState = 2;
        SignalDetect = false;
        SignalHangover = 0;
    }
}

void C_UpdateTalkState::WriteProbes(Probe& probe) const {
    if (!probe.IsConsole()) {
        probe.Array(BandCoherence, SINGLE_TALK_HIGH_BAND, "BandCoherence");
        probe.Array(HPS_BandCoherence, SINGLE_TALK_HPS_HIGH_BAND, "HPS_BandCoherence");
        probe.Int(HPS_PitchBand, "HPS_PitchBand");
        probe.Flt(Coherence, "Coherence.dB2");
        probe.Int(CoherenceHighBand, "CoherenceHighBand");
        probe.Scaled(Signal, FRAME_SIZE, "Signal", kPowerProbeScale);
        probe.Scaled(PostResidualEcho, HIGH_BAND, "PostResidualEcho", kPowerProbeScale);
        probe.Scaled(ResEchoPartEnergy, NUM_PARSEVAL_PART, "ResEchoPartEnergy", kPowerProbeScale);
        probe.Flt(ResEchoNoiseRatio, "ResEchoNoiseRatio.dB2");
        probe.Flt(OutEchoNoiseRatio, "OutEchoNoiseRatio.dB2");
        probe.Flt(SignalDetectRatio, "SignalDetectRatio.dB2");
        probe.Flt(SAD_Thr, "SAD_Thr.dB2");
        probe.Int(TalkState, "TalkState");
    }
    probe.Flag(ResEchoDetect, "ResEchoDetect");
    probe.Flag(SingleTalkDetect, "SingleTalkDetect");
    probe.Flag(DoubleTalkDetect, "DoubleTalkDetect");
    probe.Flag(SignalDetect, "SignalDetect");
    // The factor puts 0 dB at a full-scale sine, whose power is 2^29.
    probe.Flt(NoisePower * 1.8626451e-9f, "NoisePower.dB2");  // NoisePower * 2^-29
}
