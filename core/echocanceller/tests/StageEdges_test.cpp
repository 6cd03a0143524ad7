// Edge cases of the canceller's later stages, one table per stage: the TX
// equaliser, the speech detector, the transmit AGC, the receive level
// processing and the post filter with its talk-state decision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "echocanceller/canceller/Postfilter.h"
#include "echocanceller/canceller/RxLimiter.h"
#include "echocanceller/canceller/SpeechDetector.h"
#include "echocanceller/canceller/TxAGC.h"
#include "echocanceller/canceller/TxEqualizer.h"
#include "echocanceller/tools/Probe.h"
#include "testsupport/ScratchFolder.h"

namespace {

// Used both as the samples in a 20 ms frame and as the number of bins in a spectrum. Bins are 25
// Hz apart, so 1000 Hz is bin 40.
constexpr int kFrame = 960;

float db20(float v) {
    return 20.0f * std::log10(v);
}

// ---- TX equaliser -----------------------------------------------------------

TEST(TxEqualizer, BandGainsAndTheRaisedCosineBetweenThem) {
    // Each band sets the gain at one bin, and the bins between two bands follow a raised cosine.
    // Band 11 sits on bin 40, its neighbours on bins 32 (800 Hz) and 50 (1250 Hz), so changing it
    // may alter bins 33 to 49 only.
    C_TxEqualizer eq;
    eq.Init();
    EXPECT_FLOAT_EQ(eq.Gain[3], 1.0f);  // the defaults: bin 3 at 0 dB, bin 4 at +3 dB
    EXPECT_NEAR(eq.Gain[4], std::pow(10.0f, 3.0f / 20.0f), 1e-6);

    float gains[kTxEqBands] = {};
    eq.SetGains(gains);
    for (int k = LOW_BAND; k < HIGH_BAND; ++k) ASSERT_FLOAT_EQ(eq.Gain[k], 1.0f) << k;

    gains[11] = 6.0f;  // 1000 Hz, neighbours at 0 dB
    eq.SetGains(gains);
    const float l = std::pow(10.0f, 6.0f / 20.0f);
    EXPECT_FLOAT_EQ(eq.Gain[32], 1.0f);
    EXPECT_NEAR(eq.Gain[40], l, 1e-6);
    EXPECT_FLOAT_EQ(eq.Gain[50], 1.0f);
    // The curve blends linear gains, not decibels. Half way up, at bin 36, the cosine is 0 and the
    // gain is 1 + 0.9953 / 2, about 1.498, where a blend in dB would give 1.413.
    for (int k = 33; k < 40; ++k)
        EXPECT_NEAR(eq.Gain[k], 1.0f + (l - 1.0f) * (1.0f - std::cos(M_PI * (k - 32) / 8.0)) / 2.0f,
                    1e-6)
            << k;
    for (int k = 41; k < 50; ++k)
        EXPECT_NEAR(eq.Gain[k], l + (1.0f - l) * (1.0f - std::cos(M_PI * (k - 40) / 10.0)) / 2.0f,
                    1e-6)
            << k;

    struct Clamp {
        float in, stored;
    };
    // Both the value read back and the gain in use must show the limit of 12 dB either way; 7.5 dB
    // passes unchanged.
    for (const Clamp& c : {Clamp{20.0f, 12.0f}, Clamp{-30.0f, -12.0f}, Clamp{7.5f, 7.5f}}) {
        gains[11] = c.in;
        eq.SetGains(gains);
        EXPECT_FLOAT_EQ(eq.GetGains()[11], c.stored);
        EXPECT_NEAR(db20(eq.Gain[40]), c.stored, 1e-4);
    }
    float hz[kTxEqBands];
    eq.GetFrequencies(hz);
    EXPECT_FLOAT_EQ(hz[0], 75.0f);
    EXPECT_FLOAT_EQ(hz[11], 1000.0f);
    EXPECT_FLOAT_EQ(hz[23], 20000.0f);
}

// The post filter's weighting keeps the built-in equaliser gains even after
// the host sets others.
TEST(TxEqualizer, DeemphasisWeightingFollowsTheBuiltInGains) {
    auto chain = std::make_unique<C_Postfilter>();
    const float before = chain->DeemphasisPowerEq[4];
    // The weighting applies to power, so the built-in +3 dB of bin 4 enters squared: 10^(3/20)
    // squared is 10^(6/20), about 1.995.
    EXPECT_NEAR(before, chain->DeemphasisPower[4] * std::pow(10.0f, 6.0f / 20.0f), 1e-3 * before);
    float flat[kTxEqBands] = {};
    chain->TxEqualizer.SetGains(flat);
    EXPECT_FLOAT_EQ(chain->DeemphasisPowerEq[4], before);
    EXPECT_FLOAT_EQ(chain->TxEqualizer.Gain[4], 1.0f);
}

// ---- speech detector --------------------------------------------------------

TEST(SpeechDetector, ZeroSpectrumAndTheGate) {
    SpeechDetector detector;
    std::vector<float> p(SpeechDetector::kBins, 0.0f);
    // With no energy there is nothing to normalise the correlation by. R has to come out as zeros;
    // a NaN from 0 / 0 would fail the comparison below.
    EXPECT_FALSE(detector.Process(p.data(), true));
    for (float r : detector.R) ASSERT_EQ(r, 0.0f);
    EXPECT_EQ(detector.PitchPeriod, 0.0f);

    // A harmonic spectrum at 200 Hz (every 8th bin): lag 80 (16000 / 200).
    for (int m = 8; m < SpeechDetector::kBins; m += 8) p[m] = 1e6f;
    EXPECT_TRUE(detector.Process(p.data(), true));
    EXPECT_NEAR(detector.PitchPeriod, 80.0f, 0.5f);
    // Forgetting the pitch matters for the next gated frame: FindPitchPeak accepts a weak peak
    // only near the previous period, so a stale one would let it through.
    EXPECT_FALSE(detector.Process(p.data(), false));  // gate off: no pitch, and forgotten
    EXPECT_EQ(detector.PitchPeriod, 0.0f);
    EXPECT_FALSE(detector.SpeechDetect);

    // Peak enhancement: equal values at m-2, m, m+2 leave nothing; the edges never count.
    std::vector<float> flat(SpeechDetector::kBins, 5.0f);
    detector.Process(flat.data(), false);
    for (float e : detector.E) ASSERT_EQ(e, 0.0f);
    std::vector<float> ramp(SpeechDetector::kBins);
    // Bin 1 holds 100 but has no neighbour at m-2. If the missing value counted as zero, the bin
    // would stand out as a peak.
    for (int m = 0; m < SpeechDetector::kBins; ++m) ramp[m] = m % 2 ? 100.0f : 0.0f;
    detector.Process(ramp.data(), false);
    for (int m : {0, 1, 2, 3, 318, 319}) EXPECT_EQ(detector.E[m], 0.0f) << m;
}

// Writes the correlation directly and calls the peak search alone. With R[0] at 1 the peak values
// read as fractions of the total. A strong peak is accepted by itself, while one of 45 % needs a
// previous period close by: 100.3 is near enough to lag 100, 101.0 is not. Lags outside the pitch
// range are refused however strong they are.
TEST(SpeechDetector, PitchPeakRules) {
    struct Case {
        const char* what;
        int lag;
        float peak, left, right;
        float previous;
        bool accepted;
    };
    const Case cases[] = {
        {"lag 40 refused", 40, 0.9f, 0.0f, 0.5f, 0.0f, false},
        {"lag 213 refused", 213, 0.9f, 0.5f, 0.0f, 0.0f, false},
        {"clear peak", 100, 0.9f, 0.5f, 0.5f, 0.0f, true},
        {"45 % continuing", 100, 0.45f, 0.4f, 0.4f, 100.3f, true},
        {"45 % new", 100, 0.45f, 0.4f, 0.4f, 0.0f, false},
        {"45 % jumping", 100, 0.45f, 0.4f, 0.4f, 101.0f, false},
        {"below 40 %", 100, 0.39f, 0.3f, 0.3f, 100.0f, false},
    };
    for (const Case& c : cases) {
        SpeechDetector detector;
        std::fill(std::begin(detector.R), std::end(detector.R), 0.0f);
        detector.R[0] = 1.0f;
        detector.R[c.lag] = c.peak;
        detector.R[c.lag - 1] = c.left;
        // Keeps the write inside R when the tested lag is its last entry.
        if (c.lag + 1 < SpeechDetector::kLags) detector.R[c.lag + 1] = c.right;
        // Stands in for the period found in the frame before. A refused peak must also clear it,
        // which the last check of the loop verifies.
        detector.PitchPeriod = c.previous;
        const float pitch = detector.FindPitchPeak();
        EXPECT_EQ(pitch > 0.0f, c.accepted) << c.what;
        // The accepted rows have equal left and right values, so a refinement between samples
        // leaves the period on the lag itself.
        if (c.accepted)
            EXPECT_NEAR(pitch, static_cast<float>(c.lag), 0.01f) << c.what;
        else
            EXPECT_EQ(detector.PitchPeriod, 0.0f) << c.what;
    }
}

// ---- transmit AGC -----------------------------------------------------------

TEST(TxAGC, SettingsAreClamped) {
    struct Case {
        float ref, refOut;
    };
    // The reference level is held between -30 and -10 dB. 23170.475 is 32768 / sqrt(2), the RMS of
    // a full-scale sine, and 536870912 is its square, so TargetPower has to stay the square of
    // TargetAmp: at -10 dB they are about 7327 and 5.37e7.
    for (const Case& c : {Case{-5, -10}, Case{-40, -30}, Case{-10, -10}, Case{-25, -25}}) {
        TxAGC agc;
        agc.SetRefLevel_dB(c.ref);
        EXPECT_NEAR(agc.GetRefLevel_dB(), c.refOut, 1e-4) << c.ref;
        EXPECT_NEAR(agc.TargetAmp, 23170.475f * std::pow(10.0f, c.refOut / 20.0f), 0.01f);
        EXPECT_NEAR(agc.TargetPower, 536870912.0f * std::pow(10.0f, c.refOut / 10.0f), 5.0f);
    }
    TxAGC agc;
    // These two differ by 2317.05, which is TargetAmp at -20 dB. That makes LimHigh / (TargetAmp +
    // LimLow) equal to 1, so a frame at the target level is not attenuated.
    EXPECT_NEAR(agc.LimHigh, 2703.2222f, 1e-2);
    EXPECT_NEAR(agc.LimLow, 386.17459f, 1e-3);
    agc.SetNoiseMax_dB(-20);
    EXPECT_NEAR(agc.GetNoiseMax_dB(), -40.0f, 1e-4);
    agc.SetNoiseMax_dB(-100);
    EXPECT_NEAR(agc.GetNoiseMax_dB(), -80.0f, 1e-4);
    // The limits correspond to gain factors of 4 and 40.
    agc.SetMaxGain_dB(6);
    EXPECT_NEAR(agc.GetMaxGain_dB(), 12.0412f, 1e-3);
    agc.SetMaxGain_dB(50);
    EXPECT_NEAR(agc.GetMaxGain_dB(), 32.0412f, 1e-3);
}

TEST(TxAGC, LimiterHoldsALoudFrameThenRecovers) {
    TxAGC agc;
    // 100 times the power is 10 times the amplitude, so the limiter gain falls to about 2703.2 /
    // 23556.7 = 0.115.
    const float quiet = agc.TargetPower, loud = 100.0f * agc.TargetPower;
    agc.Update(false, quiet, 0.0f);
    const float rest = agc.LimiterGain;
    EXPECT_NEAR(rest, 1.0f, 1e-5);
    agc.Update(false, loud, 0.0f);
    const float low = agc.LimiterGain;
    EXPECT_NEAR(low, agc.LimHigh / (10.0f * agc.TargetAmp + agc.LimLow), 1e-5);
    // The gain must stay put for two quiet frames after the loud one and may rise in the third.
    // Adding or removing an Update call here moves the checks off that boundary.
    agc.Update(false, quiet, 0.0f);
    EXPECT_FLOAT_EQ(agc.LimiterGain, low);
    agc.Update(false, quiet, 0.0f);
    EXPECT_FLOAT_EQ(agc.LimiterGain, low);
    agc.Update(false, quiet, 0.0f);  // the peak decays by 0.632 towards the frame power
    // Counted in units of the quiet power, the peak goes from 100 to 100 - 99 * 0.632, about 37.4.
    const float peak = loud + (quiet - loud) * (1.0f - std::exp(-1.0f));
    EXPECT_NEAR(agc.PeakPower, peak, 1e-3f * peak);
    EXPECT_GT(agc.LimiterGain, low);
    // The limiter and the speech gain do not multiply: the smaller of the two is applied.
    EXPECT_FLOAT_EQ(agc.AGC_Gain, std::min(agc.LimiterGain, agc.SpeechGain));
}

// After speech ends the speech gain is frozen for a number of 20 ms frames that depends on how it
// compares with the noise: 100 frames are 2 s, 25 are 0.5 s and 1500 are 30 s. Noise exactly at
// NoiseMax still gets the 100 frames; at four times that amplitude the hold drops to 25.
TEST(TxAGC, HoldsAfterSpeech) {
    struct Case {
        const char* what;
        float noiseAmp;  // of the noise power passed
        float speechPower;
        int32_t hold;
    };
    // Supplies the default levels from which the table is built; the cases run on instances of
    // their own.
    TxAGC probe;
    const Case cases[] = {
        {"quiet speech, noise at the limit", probe.NoiseMax, probe.TargetPower / 4.0f, 100},
        {"quiet speech, loud noise", 4.0f * probe.NoiseMax, probe.TargetPower / 4.0f, 25},
        {"loud speech, gain below the noise gain", probe.NoiseMax, 1000.0f * probe.TargetPower,
         1500},
    };
    for (const Case& c : cases) {
        TxAGC agc;
        // Gives the gains 100 speech frames to settle. Update takes the noise as a power, hence
        // the squared amplitude.
        for (int i = 0; i < 100; ++i) agc.Update(true, c.speechPower, c.noiseAmp * c.noiseAmp);
        EXPECT_EQ(agc.HoldFrames, c.hold) << c.what;
        if (c.hold == 100) {
            EXPECT_FLOAT_EQ(agc.NoiseGain, 1.0f);
        }
        const float held = agc.SpeechGain;
        // A hold of N keeps the gain through N - 1 frames without speech, and the Nth moves it.
        // The loop stops one frame short so that both sides of the edge are checked.
        for (int i = 0; i < c.hold - 1; ++i) agc.Update(false, 0.0f, c.noiseAmp * c.noiseAmp);
        EXPECT_FLOAT_EQ(agc.SpeechGain, held) << c.what;
        agc.Update(false, 0.0f, c.noiseAmp * c.noiseAmp);
        EXPECT_NE(agc.SpeechGain, held) << c.what;
    }
}

// ---- receive level processing -----------------------------------------------

TEST(RxLimiter, Settings) {
    RxLimiter rx;
    EXPECT_EQ(rx.GetHighPassCutoff(), 80.0f);
    // A mode outside 1 to 4 turns the high-pass off; it is not clamped to the nearest valid mode.
    for (int mode : {0, 5, -1}) {
        rx.SetHighPassMode(mode);
        EXPECT_EQ(rx.GetHighPassCutoff(), 0.0f);
    }
    const float cutoffs[] = {80, 100, 200, 300};
    for (int mode = 1; mode <= 4; ++mode) {
        rx.SetHighPassMode(mode);
        EXPECT_EQ(rx.GetHighPassCutoff(), cutoffs[mode - 1]);
    }
    rx.SetVolume_dB(6);
    EXPECT_NEAR(rx.GetVolume_dB(), 6.0f, 1e-4);
    rx.SetVolume_dB(-50);
    EXPECT_NEAR(rx.GetVolume_dB(), -40.0f, 1e-4);
    rx.SetVolume_dB(30);
    EXPECT_NEAR(rx.GetVolume_dB(), 20.0f, 1e-4);
    // The hold is limited to 40 to 100 ms, which is 2 to 5 frames.
    rx.SetSadHold_ms(30);
    EXPECT_EQ(rx.GetSadHold_ms(), 40.0f);
    rx.SetSadHold_ms(1000);
    EXPECT_EQ(rx.GetSadHold_ms(), 100.0f);
    rx.SetHowlingMargin_dB(-50);
    EXPECT_EQ(rx.GetHowlingMargin_dB(), -40.0f);
    rx.SetHowlingMargin_dB(3);
    EXPECT_EQ(rx.GetHowlingMargin_dB(), 0.0f);
    EXPECT_NEAR(rx.GetLimiterThreshold_dB(), -2.0f, 1e-4);
    // A loss can only attenuate: a positive request becomes 0 dB, and the floor is -40 dB.
    rx.SetRxLoss(6);
    EXPECT_NEAR(rx.GetRxLoss_dB(), 0.0f, 1e-5);
    rx.SetRxLoss(-60);
    EXPECT_NEAR(rx.GetRxLoss_dB(), -40.0f, 1e-4);
}

TEST(RxLimiter, ModeZeroPassesTheFrameToTheMeters) {
    RxLimiter rx;
    rx.SetHighPassMode(0);
    // A constant input has only a 0 Hz component, which a high-pass would remove, so it can reach
    // the output and the peak meter unchanged only with the filter off. The first kLookAhead
    // outputs come from the still empty delay line.
    std::vector<float> in(kFrame, 100.0f), out(kFrame);
    rx.Process(in.data(), out.data(), false);
    for (int n = 0; n < RxLimiter::kLookAhead; ++n) ASSERT_EQ(out[n], 0.0f);
    for (int n = RxLimiter::kLookAhead; n < kFrame; ++n) ASSERT_FLOAT_EQ(out[n], 100.0f);
    EXPECT_FLOAT_EQ(rx.Peak.HeldPeak, 100.0f);
}

TEST(RxLimiter, DelayedReadersAndTheWindow) {
    RxLimiter rx;
    std::vector<float> silent(kFrame, 0.0f);
    for (int f = 0; f < 10; ++f) {
        // The silent input matters: while the far end is judged active, a requested loss is held
        // back, and the history would not contain these values.
        rx.SetRxLoss(-static_cast<float>(f));
        rx.Process(silent.data(), silent.data(), false);
    }
    // Frame f wrote -f dB at position f; the position is now 10.
    EXPECT_NEAR(rx.GetDelayedLoss_dB(4800), -5.0f, 1e-4);  // 5 frames back
    EXPECT_EQ(rx.LossWindow, 5);
    EXPECT_NEAR(rx.GetDelayedLoss_dB(0), 0.0f, 1e-4);  // the current position: not yet written
    EXPECT_EQ(rx.LossWindow, 0);
    EXPECT_TRUE(rx.GetDelayedFlag(960));
    EXPECT_NEAR(rx.GetDelayedLoss_dB(64 * 960 + 400), 0.0f,
                1e-4);  // beyond the history: clamped, stays inside
    // A negative delay is held at 0 and reads the current position.
    EXPECT_NEAR(rx.GetDelayedLoss_dB(-5000), 0.0f, 1e-4);
}

TEST(RxLimiter, NoLossWhileTheFarEndTalks) {
    // W = 0, a -12 dB loss requested while the SAD hold runs and keep is off:
    // not applied, and the stored flag is 0 (run minimum 0.25 below 0.5).
    struct Case {
        bool keep;
        float gain;
        bool flag;
    };
    // The third argument of Process decides whether a loss may act during far-end speech. With it
    // set, the gain reaches 10^(-12/20), about 0.251, and the flag is stored as true.
    for (const Case& c : {Case{false, 1.0f, false}, Case{true, 0.25118864f, true}}) {
        RxLimiter rx;
        std::vector<float> tone(kFrame);
        for (int f = 0; f < 20; ++f) {
            // Process works in place, so the tone is written afresh for each frame. Counting
            // samples from the start of the run keeps its phase continuous.
            for (int n = 0; n < kFrame; ++n)
                tone[n] = 3000.0f * std::sin(2.0 * M_PI * 1000.0 * (f * kFrame + n) / 48000.0);
            rx.SetRxLoss(-12.0f);
            rx.Process(tone.data(), tone.data(), c.keep);
        }
        EXPECT_TRUE(rx.RxLimiterSAD);
        EXPECT_GT(rx.SadHoldCounter, 0);
        EXPECT_NEAR(rx.Gain, c.gain, 1e-3) << c.keep;
        EXPECT_EQ(rx.GetDelayedFlag(0), c.flag);
    }
}

TEST(RxLimiter, SadHoldCountsDown) {
    RxLimiter rx;
    std::vector<float> frame(kFrame);
    auto run = [&](float amplitude) {
        for (int n = 0; n < kFrame; ++n)
            frame[n] = amplitude * std::sin(2.0 * M_PI * 2000.0 * n / 48000.0);
        rx.SetRxLoss(-12.0f);
        rx.Process(frame.data(), frame.data(), false);
    };
    for (int f = 0; f < 10; ++f) run(3000.0f);
    ASSERT_TRUE(rx.RxLimiterSAD);
    EXPECT_EQ(rx.SadHoldCounter, 4);
    // Active in the SAD frame and the hold length - 2 frames after the last one.
    const int expected[] = {3, 2, 1, 0, 0};
    for (int want : expected) {
        run(0.0f);
        EXPECT_FALSE(rx.RxLimiterSAD);
        EXPECT_EQ(rx.SadHoldCounter, want);
    }
}

// ---- post filter and talk state ----------------------------------------------

std::vector<CplxF> randomSpectrum(unsigned seed, float amplitude) {
    // A fixed seed gives the same spectrum on each call, which the tests rely on to replay a run.
    // Real and imaginary parts are drawn separately, so the mean power of a bin is twice the
    // squared amplitude.
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, amplitude);
    std::vector<CplxF> x(kFrame);
    for (CplxF& v : x) v = CplxF{d(rng), d(rng)};
    return x;
}

TEST(Postfilter, FlagThreeOffOnlyClearsTheBandEdges) {
    auto chain = std::make_unique<C_Postfilter>();
    chain->SetEnable(kEnablePostfilter, false);
    // Sets the upper edge to bin 560, or 14 kHz. Below it, down to bin 3, the comparison is exact:
    // a disabled filter may not even scale the spectrum.
    chain->HighBand = 560;
    const std::vector<CplxF> in = randomSpectrum(1, 1e5f), spk = randomSpectrum(2, 1e5f);
    std::vector<CplxF> e = in;
    chain->Process(e.data(), spk.data(), true);
    for (int k = 0; k < kFrame; ++k) {
        const bool cleared = k < 3 || k >= 560;
        EXPECT_EQ(e[k].re, cleared ? 0.0f : in[k].re) << k;
        EXPECT_EQ(e[k].im, cleared ? 0.0f : in[k].im) << k;
    }
}

// With noise reduction off (nr = 1) and nothing of the far end, the gain is 1
// and no comfort noise is added: the output is the input times q.
TEST(Postfilter, NoComfortNoiseWithoutNoiseReduction) {
    auto chain = std::make_unique<C_Postfilter>();
    chain->SetEnable(kEnableNoiseReduction, false);
    // The AGC would add a gain of its own, and q below covers only the equaliser and the post
    // gain, here about 1.995.
    chain->SetEnable(kEnableTxAGC, false);
    chain->SetPostGain_dB(6.0f);
    const std::vector<CplxF> spk(kFrame, CplxF{0.0f, 0.0f});
    for (int frame = 0; frame < 5; ++frame) {
        const std::vector<CplxF> in = randomSpectrum(10 + frame, 3e5f);
        std::vector<CplxF> e = in;
        chain->Process(e.data(), spk.data(), true);
        // The pass-through only holds in these states, so a change of talk state is reported
        // before the bins are compared.
        ASSERT_LE(chain->TalkState, 1);
        for (int k = LOW_BAND; k < HIGH_BAND; ++k) {
            const float q = chain->TxEqualizer.Gain[k] * chain->PostGain;
            ASSERT_NEAR(e[k].re, in[k].re * q, 1e-3f * std::abs(in[k].re * q) + 1e-3f) << k;
            ASSERT_NEAR(e[k].im, in[k].im * q, 1e-3f * std::abs(in[k].im * q) + 1e-3f) << k;
        }
    }
}

TEST(Postfilter, NoiseSequenceRestartsFrom12345AfterEveryReset) {
    auto chain = std::make_unique<C_Postfilter>();
    const std::vector<CplxF> spk = randomSpectrum(3, 1e6f);
    auto run = [&] {
        std::vector<CplxF> all;
        for (int frame = 0; frame < 4; ++frame) {
            // Process overwrites e, so the input is built again for each frame; the seeds 20 to 23
            // make both runs see the same data.
            std::vector<CplxF> e = randomSpectrum(20 + frame, 1e4f);
            chain->Process(e.data(), spk.data(), true);
            all.insert(all.end(), e.begin(), e.end());
        }
        return all;
    };
    EXPECT_EQ(chain->NoiseSeed, 12345);
    const std::vector<CplxF> first = run();
    // Two draws per processed bin of every frame, from 12345.
    uint16_t seed = 12345;
    // The draws do not depend on the gain or the talk state, so the final seed can be predicted
    // from the bin count alone. The first step takes 12345 to 10812.
    for (int i = 0; i < 4 * 2 * (HIGH_BAND - LOW_BAND); ++i)
        seed = static_cast<uint16_t>(31321u * seed + 15467u);
    EXPECT_EQ(chain->NoiseSeed, seed);
    chain->Reset();
    EXPECT_EQ(chain->NoiseSeed, 12345);
    const std::vector<CplxF> second = run();
    // The byte comparison needs more than the seed to be restored: any other state left over from
    // the first run that affects the output would show up here.
    EXPECT_EQ(0, std::memcmp(first.data(), second.data(), first.size() * sizeof(CplxF)));
}

TEST(TalkState, PitchBandConfirmationAndMarks) {
    struct Case {
        const char* what;
        float atPitch, harmonics, at56;
        int band;
    };
    const Case cases[] = {
        {"pitch bin coherent", 0.9f, 0.9f, 0.9f, 8},
        {"only harmonic 56 coherent", 0.3f, 0.35f, 0.5f, 8},
        {"nothing above 0.3981", 0.3f, 0.35f, 0.35f, 0},
    };
    // The bands given a coherence are multiples of 8, a pitch of 200 Hz with its harmonics, over a
    // background of 0.01. The pitch is confirmed if the pitch bin or a harmonic exceeds 0.3981: in
    // the second row only bin 56 does, with 0.5, and in the third none does.
    for (const Case& c : cases) {
        auto chain = std::make_unique<C_Postfilter>();
        std::fill(std::begin(chain->BandCoherence), std::end(chain->BandCoherence), 0.01f);
        // Cleared first so that the marks checked below come from this one call.
        std::memset(chain->CoherentBin, 0, sizeof chain->CoherentBin);
        chain->BandCoherence[8] = c.atPitch;
        for (int h = 16; h <= 40; h += 8) chain->BandCoherence[h] = c.harmonics;
        chain->BandCoherence[48] = c.harmonics;
        chain->BandCoherence[56] = c.at56;
        chain->FindPitchBand();
        EXPECT_EQ(chain->HPS_PitchBand, c.band) << c.what;
        for (int k = 0; k < C_UpdateTalkState::SINGLE_TALK_HIGH_BAND; ++k) {
            bool marked = false;
            if (c.band == 8)
                marked = k == 8 || (k >= 15 && k <= 65 && ((k + 1) % 8 <= 2) && k != 8);
            ASSERT_EQ(chain->CoherentBin[k] != 0, marked) << c.what << " bin " << k;
        }
    }
}

TEST(TalkState, ResidualEchoIsExtendedAboveTheSpeakerBand) {
    auto chain = std::make_unique<C_Postfilter>();
    chain->SpkHighBand = 200;  // K = 200
    for (int k = 0; k < HIGH_BAND; ++k) chain->ResidualEcho[0][k] = k < 200 ? 1e8f : 0.0f;
    std::vector<CplxF> e(kFrame, CplxF{1e6f, 0.0f});  // power 1e12 everywhere
    e[300] = CplxF{3e3f, 0.0f};                       // a quiet bin caps the extension at its power
    chain->UpdateResidualAndSignal(e.data());
    for (int k = 200; k < HIGH_BAND; ++k) {
        // The factor lowers the power by 0.075 dB per bin, or 3 dB per kHz: bin 240 gets about
        // 5.0e7. At bin 300 the curve would give about 1.8e7, so the signal power of 9e6 limits
        // it. Bin 301 is back on the curve, so the cap must not be carried into later bins.
        const float want =
            k == 300 ? 9e6f : 1e8f * std::pow(0.98287886f, static_cast<float>(k - 200));
        ASSERT_NEAR(chain->PostResidualEcho[k], want, 1e-3f * want) << k;
    }
    EXPECT_FLOAT_EQ(chain->PostResidualEcho[150], 1e8f);
    // K is at least 140.
    auto low = std::make_unique<C_Postfilter>();
    low->SpkHighBand = 80;
    for (int k = 0; k < HIGH_BAND; ++k) low->ResidualEcho[0][k] = k < 140 ? 4e8f : 0.0f;
    low->UpdateResidualAndSignal(e.data());
    EXPECT_NEAR(low->PostResidualEcho[140], 4e8f, 4e5f);
    // An extension starting at bin 80 would have fallen to about 1.4e8 here.
    EXPECT_EQ(low->PostResidualEcho[139], 4e8f);
}

TEST(TalkState, RescueForcesStateTwoAndClippingForbidsDoubleTalk) {
    struct Case {
        bool rescue, clip;
        int state;
        bool doubleTalk;
    };
    // The two flags act on different results. Rescue changes the state from 1 to 2 and leaves
    // DoubleTalkDetect alone; clipping clears DoubleTalkDetect and leaves the state alone. With
    // both set, both effects apply.
    for (const Case& c : {Case{false, false, 1, true}, Case{true, false, 2, true},
                          Case{false, true, 1, false}, Case{true, true, 2, false}}) {
        auto chain = std::make_unique<C_Postfilter>();
        chain->RescueFlag[0] = c.rescue;
        chain->MicClipDetect = c.clip;
        const std::vector<CplxF> e = randomSpectrum(5, 3e5f), spk(kFrame, CplxF{0.0f, 0.0f});
        chain->UpdateTalkState(e.data(), spk.data(), true);
        EXPECT_EQ(chain->TalkState, c.state) << c.rescue << c.clip;
        EXPECT_EQ(chain->DoubleTalkDetect, c.doubleTalk) << c.rescue << c.clip;
        if (c.rescue) {
            // Rescue also has to clear the hangover, or it could keep the signal flag alive in
            // later frames.
            EXPECT_FALSE(chain->SignalDetect);
            EXPECT_EQ(chain->SignalHangover, 0);
        }
    }
}

// A steady 1 kHz line (bins 39..41) comes back at full level, with its
// leakage 50 dB down elsewhere; the output keeps the line's echo and, in
// the talking cases, a steady near end 40 dB above the leakage. Frame after
// frame the same spectra make every bin coherent, as a tone's do. Only while
// the far end is tonal does the near-end share overrule that coherence, and
// never in a clipped frame nor in the tone's first 500 ms; the line's bins
// keep the single-talk gain.
TEST(TalkState, NearEndAboveATonalEchoIsDoubleTalk) {
    struct Case {
        const char* what;
        bool tone, clip, talking;
        int frames;
        bool nearEnd;
        int state;
    };
    // At 20 ms a frame, 30 frames are 600 ms and pass the 500 ms wait, while 20 frames are 400 ms
    // and do not. Each of the other rows changes one condition of the first, so a failure points
    // to the condition that is no longer respected.
    for (const Case& c : {Case{"tone, near end", true, false, true, 30, true, 3},
                          Case{"tone, near end, clipped", true, true, true, 30, false, 2},
                          Case{"tone alone", true, false, false, 30, false, 2},
                          Case{"tone begun 400 ms ago", true, false, true, 20, false, 2},
                          Case{"speech far end, near end", false, false, true, 30, false, 2}}) {
        auto chain = std::make_unique<C_Postfilter>();
        chain->DualToneDetector.DualTone = c.tone;
        chain->MicClipDetect = c.clip;
        std::vector<CplxF> spk(kFrame, CplxF{300.0f, 0.0f}), near(kFrame, CplxF{0.0f, 0.0f});
        for (int k = 39; k <= 41; ++k) spk[static_cast<size_t>(k)] = CplxF{1e5f, 0.0f};
        std::fill(chain->MicNoiseTracker[0].Noise, chain->MicNoiseTracker[0].Noise + HIGH_BAND,
                  10.0f);
        // The expected echo equals the far-end power in each bin: 1e10 on the line and 9e4
        // elsewhere. The near end has 9e8 there, well above it.
        for (int k = 0; k < HIGH_BAND; ++k)
            chain->ResidualEcho[0][k] = Norm2(spk[static_cast<size_t>(k)]);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> drift(-0.3f, 0.3f);
        std::vector<float> phase(kFrame, 0.0f);
        std::vector<CplxF> e;
        for (int frame = 0; frame < c.frames; ++frame) {
            // The near end's phases drift from frame to frame.
            if (c.talking) {
                for (int k = LOW_BAND; k < HIGH_BAND; ++k) {
                    float& p = phase[static_cast<size_t>(k)];
                    // Steps of at most 0.3 rad keep the near end similar from frame to frame, so
                    // its coherence stays high, as checked after the loop. Independent random
                    // phases would lower it and miss the situation under test.
                    p += drift(rng);
                    near[static_cast<size_t>(k)] = CplxF{3e4f * std::cos(p), 3e4f * std::sin(p)};
                }
            }
            // Process replaced e with its output, so the input is rebuilt. The line's bins are
            // then overwritten with pure echo, which leaves no near end in them.
            e = near;
            for (int k = 39; k <= 41; ++k) e[static_cast<size_t>(k)] = spk[static_cast<size_t>(k)];
            chain->Process(e.data(), spk.data(), true);
        }
        // The coherence alone takes the talker for echo.
        if (c.talking) {
            EXPECT_GT(chain->Coherence, 0.3162f) << c.what;
        }
        EXPECT_EQ(chain->NearEndDetect, c.nearEnd) << c.what;
        EXPECT_EQ(chain->TalkState, c.state) << c.what;
        // Without a tone, or before the hold has passed, the share is not measured and stays 0.
        // The clipped case goes on and must still show a high share: clipping blocks the decision,
        // not the measurement.
        if (!c.tone || c.frames < C_UpdateTalkState::kNearEndToneHold) {
            EXPECT_EQ(chain->NearEndShare, 0.0f) << c.what;
            continue;
        }
        if (c.talking) {
            EXPECT_GT(chain->NearEndShare, 0.9f) << c.what;
        }
        // The line's echo falls by 60 dB in every case.
        for (int k = 39; k <= 41; ++k) {
            // 60 dB down from 1e5 is 100; the limit of 150 leaves about 3.5 dB of room.
            EXPECT_LT(std::sqrt(Norm2(e[static_cast<size_t>(k)])), 1e5f * 1.5e-3f)
                << c.what << " bin " << k;
        }
        // In double talk the near end's bins pass within 3 dB.
        if (c.state == 3) {
            // These bins lie well away from 39 to 41. A factor of 0.5 in power is 3 dB.
            for (int k : {10, 100, 200, 300}) {
                EXPECT_GT(Norm2(e[static_cast<size_t>(k)]),
                          0.5f * Norm2(near[static_cast<size_t>(k)]))
                    << c.what << " bin " << k;
            }
        }
    }
}

// The later stages' probes: in a file format every one, in the console
// format only the talk-state flags, the noise power, the speech flag and the
// level readings.
TEST(Postfilter, WritesItsProbesInFileAndConsoleFormats) {
    auto chain = std::make_unique<C_Postfilter>();
    RxLimiter rx;
    // Declared before the probes, so it is destroyed after them and the folder outlives the probe
    // that writes into it.
    ScratchFolder folder;
    Probe files, console;
    files.SetProbeRoot(folder.path());
    files.SetProbeFormat(Probe::kFormatTxt);
    console.SetProbeFormat(Probe::kFormatCon);
    std::vector<float> samples(kFrame, 1000.0f);
    for (int frame = 0; frame < 2; ++frame) {
        std::vector<CplxF> e = randomSpectrum(40 + frame, 1e5f);
        const std::vector<CplxF> spk = randomSpectrum(50 + frame, 1e5f);
        chain->Process(e.data(), spk.data(), true);
        rx.SetRxLoss(-3.0f);
        rx.Process(samples.data(), samples.data(), false);
        // Both probes record the same frame, so their lists differ only by format. StartPass opens
        // the pass before the two stages add their values.
        for (Probe* probe : {&files, &console}) {
            probe->StartPass();
            chain->WriteProbes(*probe);
            rx.WriteProbes(*probe);
        }
    }
    const std::vector<std::string> names = folder.names();
    // This is a sample of the file names; BandCoherence, for one, is absent from the console list
    // below.
    for (const char* file :
         {"BandCoherence.txt", "TalkState.txt", "PitchPeriod.txt", "SpeechDetect.txt",
          "AGC_Gain.txt", "Signal.txt", "RxLossRunMin.txt", "RxLimiterSAD.txt"})
        EXPECT_NE(std::find(names.begin(), names.end(), file), names.end()) << file;
    std::vector<std::string> consoleNames;
    for (int i = 0; i < console.GetProbeCount(); ++i)
        consoleNames.push_back(console.GetProbeName(i));
    // The whole list is compared in order: the post filter's probes come first because it writes
    // first. Two passes still give each name once. A new console probe, or a changed writing
    // order, needs the same change here.
    const std::vector<std::string> want = {
        "ResEchoDetect", "SingleTalkDetect", "DoubleTalkDetect", "SignalDetect", "NoisePower",
        "SpeechDetect",  "PeakPower",        "SpeechPower",      "LimiterGain",  "NoiseGain",
        "AGC_Gain",      "RxRMS_Level",      "RxRMS_Noise",      "RxPeakLevel",  "RxLimiterSAD",
        "RxLoss",        "RxLossRunMin",     "RxLimiterGain"};
    EXPECT_EQ(consoleNames, want);
}

}  // namespace
