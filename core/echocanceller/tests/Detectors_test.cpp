/*
 * Checks the detectors and the echo canceller on synthetic input whose right answer is known
 * beforehand. Some tests feed signals frame by frame: tones and noise through ToneSource's
 * analysis bank, raw samples straight to the ping detector, or random spectra through Chain, which
 * runs the canceller's stages in a fixed order. Others write the canceller's public energies and
 * flags by hand and call a single step, so that one decision is seen alone. The objects carry
 * state from frame to frame, so the order of the phases inside a test matters, and each test
 * builds its own objects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "echocanceller/canceller/ClockSkewDetector.h"
#include "echocanceller/canceller/EchoCanceller.h"
#include "echocanceller/canceller/PingDelayDetector.h"
#include "echocanceller/filterbank/PPF_Bank.h"
#include "echocanceller/tools/Probe.h"
#include "echocanceller/tools/Rozer.h"
#include "testsupport/ScratchFolder.h"

namespace {

// One frame is 960 samples, 20 ms at 48 kHz. Its spectrum also has 960 bins, 25 Hz apart, so 1000
// Hz is bin 40.
constexpr int kFrame = 960;

// Frames of a sum of sines (Hz, amplitude) plus white noise, through an analysis bank.
class ToneSource {
public:
    ToneSource(std::vector<std::pair<double, double>> tones, double noise, unsigned seed = 1)
        : tones_(std::move(tones)), noise_(0.0f, static_cast<float>(noise)), rng_(seed) {}
    // Returns a pointer into spectrum_, which the next call overwrites, so a caller must use or
    // copy the spectrum before asking for another.
    const CplxF* next() {
        std::vector<float> x(kFrame);
        for (int n = 0; n < kFrame; ++n) {
            double v = noise_.stddev() > 0.0f ? noise_(rng_) : 0.0;
            for (const auto& [f, a] : tones_)
                v += a * std::sin(2.0 * M_PI * f * static_cast<double>(t_ + n) / 48000.0);
            x[n] = static_cast<float>(v);
        }
        // The sample clock runs on across frames, so each sine keeps its phase at the frame
        // border. Restarting at 0 would put a jump there for any tone without a whole number of
        // cycles in 20 ms, and would hide the small frequency offset that the clock skew test
        // relies on.
        t_ += kFrame;
        bank_.Process(spectrum_.data(), x.data());
        return spectrum_.data();
    }

private:
    std::vector<std::pair<double, double>> tones_;
    std::normal_distribution<float> noise_;
    std::mt19937 rng_;
    long t_ = 0;
    // Lives as long as the source, so that whatever the bank keeps between calls belongs to one
    // continuous signal.
    C_PPF_Analysis bank_;
    std::vector<CplxF> spectrum_ = std::vector<CplxF>(kFrame);
};

TEST(DualToneDetector, FindsTonesAndIgnoresNoise) {
    struct Case {
        std::vector<std::pair<double, double>> tones;
        double noise;
        int f1, f2;
    };
    // The expected values are bin numbers: 697 / 25 = 27.88 gives 28 and 1209 / 25 = 48.36 gives
    // 48. A 0 stands for no tone.
    const Case cases[] = {
        {{{1000.0, 2317.0}}, 23.17, 40, 0},                  // -20 dB sine over a floor 40 dB lower
        {{{697.0, 2317.0}, {1209.0, 2317.0}}, 0.0, 28, 48},  // nearest bins, low to high
        {{}, 2317.0, 0, 0},                                  // white noise never
    };
    for (const Case& c : cases) {
        ToneSource source(c.tones, c.noise);
        C_DualToneDetector detector;
        bool everSet = false;
        for (int frame = 0; frame < 30; ++frame) {
            detector.Process(source.next());
            // Collected over all 30 frames, so a single false alarm on white noise fails the test
            // even if the flag has dropped again by the last frame. The frequencies below are
            // those left after the last frame.
            everSet = everSet || detector.DualTone;
        }
        EXPECT_EQ(detector.DualToneFreq1, c.f1);
        EXPECT_EQ(detector.DualToneFreq2, c.f2);
        EXPECT_EQ(everSet, c.f1 != 0);
    }
}

TEST(PingDelayDetector, FrequenciesDelayAndTimeOut) {
    C_PingDelayDetector ping;
    EXPECT_EQ(ping.GetFrequency1(), 800);
    EXPECT_EQ(ping.GetFrequency2(), 3000);
    // Both values lie outside the accepted range, and the getters show them pulled to its ends,
    // 500 and 4000. The default pair is put back afterwards because the burst below is made of 800
    // and 3000 Hz.
    ping.SetFrequencies(300, 5000);
    EXPECT_EQ(ping.GetFrequency1(), 500);
    EXPECT_EQ(ping.GetFrequency2(), 4000);
    ping.SetFrequencies(800, 3000);

    std::vector<float> silence(kFrame, 0.0f), burst(kFrame);
    // 800 Hz makes 16 and 3000 Hz makes 60 whole cycles in 20 ms, so both tones lie exactly on
    // bins, 32 and 120.
    for (int n = 0; n < kFrame; ++n)
        burst[n] = static_cast<float>(3000.0 * (std::sin(2.0 * M_PI * 800.0 * n / 48000.0) +
                                                std::sin(2.0 * M_PI * 3000.0 * n / 48000.0)));
    EXPECT_TRUE(IsFrameActive(burst.data()));
    EXPECT_FALSE(IsFrameActive(silence.data()));
    // The ping is played in frame 0 and heard in the third microphone frame.
    for (int frame = 0; frame < 3; ++frame) {
        // Each frame reports first whether the ping was played, then advances the cadence, then
        // hands over the microphone frame. The detector sees the play mark of a frame before that
        // frame's sound.
        ping.WriteActivity(frame == 0);
        ping.AdvanceCadence();
        ping.Process(frame == 2 ? burst.data() : silence.data());
    }
    EXPECT_TRUE(ping.PingDetectFlag);
    // Played at index 0 and heard at index 2, the ping is reported with a delay of 1, not 2.
    EXPECT_EQ(ping.PingAudioDelay, 1);

    // A second detector whose ping never comes back: within 40 silent frames it must give up, and
    // the delay stays 0 instead of holding a made-up figure.
    C_PingDelayDetector lost;
    for (int frame = 0; frame < 40; ++frame) {
        lost.WriteActivity(frame == 0);
        lost.AdvanceCadence();
        lost.Process(silence.data());
    }
    EXPECT_TRUE(lost.PingTimeoutFlag);
    EXPECT_FALSE(lost.PingDetectFlag);
    EXPECT_EQ(lost.PingAudioDelay, 0);
}

TEST(ClockSkewDetector, MeasuresTheDriftOfATone) {
    // A 4000 Hz tone captured with a clock 100 ppm fast lands slightly off the bin.
    const double skew = 100e-6;
    // The tone sits at 4000.4 Hz against the centre of bin 160 at 4000 Hz. The extra 0.4 Hz turns
    // its phase by 0.4 * 0.02 = 0.008 of a cycle per frame, too little to move it to another bin.
    ToneSource source({{4000.0 * (1.0 + skew), 5000.0}}, 0.0);
    C_ClockSkewDetector detector;
    // With an averaging length of 50, the 80 frames below leave room for a complete average and
    // the start-up.
    detector.SetAveragingLength(50);
    bool updated = false;
    for (int frame = 0; frame < 80; ++frame) {
        detector.Process(source.next());
        updated = updated || detector.ClockSkewUpdate;
    }
    EXPECT_TRUE(updated);
    EXPECT_NEAR(detector.ClockSkewDelta, skew, 20e-6);
}

TEST(SignalAnalysis, EnableFlags) {
    auto chain = std::make_unique<C_EchoCanceller>();
    EXPECT_TRUE(chain->GetEnable(0));
    EXPECT_FALSE(chain->GetEnable(11));
    EXPECT_FALSE(chain->GetEnable(16));
    // Setting an index past the last flag is ignored, not stored: the flag still reads false.
    chain->SetEnable(16, true);
    EXPECT_FALSE(chain->GetEnable(16));
    // The mask replaces the whole set: bits 0 and 1 are on, and flags that were on by default, if
    // not in the mask, go off.
    chain->SetEnableMask(0x0003);
    for (int i = 0; i < kNumEnableFlags; ++i) EXPECT_EQ(chain->GetEnable(i), i < 2) << i;
    chain->Reset();
    EXPECT_TRUE(chain->GetEnable(1));  // flags survive a reset
    EXPECT_FALSE(chain->GetEnable(2));
}

TEST(NoiseTracker, BurstsDoNotRaiseTheFloorAndAFrozenTrackerNeverRaisesIt) {
    ToneSource quiet({}, 300.0, 3), loud({}, 3000.0, 4);
    C_NoiseTracker tracker(310.45023f, 981816.0f, 0.0f, 100);
    // 200 frames let the floor settle on the quiet noise. It is then copied, since TrackMin goes
    // on changing with each frame.
    for (int frame = 0; frame < 200; ++frame) tracker.Process(quiet.next());
    std::vector<float> floor(tracker.TrackMin, tracker.TrackMin + C_NoiseTracker::kSubBands);
    // The burst is ten times the amplitude, 20 dB up, but lasts only 10 frames, 0.2 s. The floor
    // may rise by 1 % at most.
    for (int frame = 0; frame < 10; ++frame) tracker.Process(loud.next());
    for (int b = 2; b < C_NoiseTracker::kSubBands; ++b)
        EXPECT_LE(tracker.TrackMin[b], floor[b] * 1.01f) << b;

    C_NoiseTracker frozen(310.45023f, 981816.0f, 0.0f, 100);
    // Frozen before its first frame, so this tracker never runs unfrozen.
    frozen.SetFreeze(true);
    ToneSource rising({}, 300.0, 5);
    for (int frame = 0; frame < 100; ++frame) frozen.Process(rising.next());
    std::vector<float> frozenFloor(frozen.TrackMin, frozen.TrackMin + C_NoiseTracker::kSubBands);
    ToneSource louder({}, 3000.0, 6);
    for (int frame = 0; frame < 200; ++frame) frozen.Process(louder.next());
    for (int b = 0; b < C_NoiseTracker::kSubBands; ++b) {
        EXPECT_EQ(frozen.TrackMinAge[b], 0);
        // Less or equal, not equal: freezing forbids a rise, while a new minimum may still lower
        // the floor. Even 200 frames of louder noise, far longer than the burst above, must not
        // lift it.
        EXPECT_LE(frozen.TrackMin[b], frozenFloor[b]);
    }
}

// The chain driven frame by frame with given spectra.
struct Chain {
    std::unique_ptr<C_EchoCanceller> c = std::make_unique<C_EchoCanceller>();
    // Runs one frame through the stages in the order they depend on. The microphone spectrum is
    // changed in place, so ShadowFilter must see it before EchoCanceller does, and a caller who
    // wants to compare must copy it first. The rescue flag is updated between the filters and
    // Process, and PostAdapt closes the frame.
    void frame(std::vector<CplxF>& mic, const std::vector<CplxF>& spk) {
        CplxF* mics[1] = {mic.data()};
        c->ShadowFilter(mics, spk.data());
        c->EchoCanceller(mic.data(), spk.data());
        c->UpdateRescueFlag();
        c->Process(mics, spk.data(), c->SpkMuteDetect(), c->ResEchoActive);
        c->PostAdapt(false);
    }
};

// Real and imaginary parts each have the deviation level, so a bin's mean power is 2 * level *
// level. The generator is taken by reference, so successive calls give independent spectra.
std::vector<CplxF> randomSpectrum(std::mt19937& rng, float level) {
    std::normal_distribution<float> d(0.0f, level);
    std::vector<CplxF> s(kFrame);
    for (CplxF& z : s) z = CplxF{d(rng), d(rng)};
    return s;
}

TEST(EchoCanceller, SilentSpeakerAdaptsNothingAndPassesTheMicrophone) {
    Chain chain;
    std::mt19937 rng(1);
    const std::vector<CplxF> silent(kFrame, CplxF{0.0f, 0.0f});
    for (int frame = 0; frame < 20; ++frame) {
        std::vector<CplxF> mic = randomSpectrum(rng, 3000.0f);
        const std::vector<CplxF> original = mic;
        chain.frame(mic, silent);
        // Exact equality is meant: with nothing to subtract, the bins of the band must come
        // through bit for bit, not merely close.
        for (int k = LOW_BAND; k < HIGH_BAND; ++k) {
            EXPECT_EQ(mic[k].re, original[k].re);
            EXPECT_EQ(mic[k].im, original[k].im);
        }
        EXPECT_EQ(mic[0].re + mic[1].re + mic[2].re, 0.0f);
    }
    for (int k = 0; k < HIGH_BAND; ++k)
        for (int m = 0; m < C_EchoCanceller::kPartitions; ++m)
            EXPECT_EQ(chain.c->Taps[k][m].re, 0.0f);
    EXPECT_FALSE(chain.c->RescueFlag[0]);
    for (int b = 0; b < C_RescueDetector::RESCUE_NUM_BANDS; ++b)
        EXPECT_EQ(chain.c->Wback[b][0].re, 0.0f);
    // With no speaker energy the active band sits at 80 bins, the same lower limit that the
    // narrow-band test checks with >=.
    EXPECT_EQ(chain.c->SpkHighBand, 80);
    EXPECT_TRUE(chain.c->SpkMuteDetect());
}

// The echo is a flat gain of 0.3 without delay, so the right filter is 0.3 in partition 0 of each
// bin. For 150 frames the near end is 60 dB below the speaker and the filter can learn. Then it
// jumps to the speaker's level, about 10 dB above the echo, and the output must still never exceed
// the input in any bin.
TEST(EchoCanceller, EchoIsRemovedYetNoBinGetsLouder) {
    Chain chain;
    std::mt19937 rng(2);
    const float path = 0.3f;
    for (int frame = 0; frame < 200; ++frame) {
        const std::vector<CplxF> spk = randomSpectrum(rng, 30000.0f);
        std::vector<CplxF> mic(kFrame);
        const std::vector<CplxF> nearEnd = randomSpectrum(rng, frame >= 150 ? 30000.0f : 30.0f);
        for (int k = 0; k < kFrame; ++k) mic[k] = path * spk[k] + nearEnd[k];
        const std::vector<CplxF> original = mic;
        chain.frame(mic, spk);
        if (frame == 0) {  // the first frame adapts nothing: the step sizes start at 0
            for (int k = 0; k < HIGH_BAND; ++k) EXPECT_EQ(chain.c->Taps[k][0].re, 0.0f);
        }
        for (int k = LOW_BAND; k < HIGH_BAND; ++k)
            EXPECT_LE(Norm2(mic[k]), Norm2(original[k])) << k;
    }
    // The figure is output over input in dB, so cancelling makes it negative.
    EXPECT_LT(chain.c->GetERLE_dB(0), -3.0f);
    EXPECT_NEAR(chain.c->Taps[100][0].re, path, 0.1f);
}

TEST(EchoCanceller, StepGateFreezesAdaptation) {
    Chain chain;
    std::mt19937 rng(3);
    auto run = [&](int frames) {
        for (int frame = 0; frame < frames; ++frame) {
            const std::vector<CplxF> spk = randomSpectrum(rng, 30000.0f);
            std::vector<CplxF> mic(kFrame);
            for (int k = 0; k < kFrame; ++k) mic[k] = 0.3f * spk[k];
            chain.frame(mic, spk);
        }
    };
    // These frames let the filter adapt before the snapshot. One would not do, as the first frame
    // leaves the taps at 0.
    run(5);
    chain.c->Freeze = true;
    std::vector<CplxF> taps(&chain.c->Taps[0][0],
                            &chain.c->Taps[0][0] + HIGH_BAND * C_EchoCanceller::kPartitions);
    run(5);
    // A byte comparison over all bins and partitions, so even the smallest update while frozen is
    // caught.
    EXPECT_EQ(0, std::memcmp(taps.data(), &chain.c->Taps[0][0], taps.size() * sizeof(CplxF)));
}

TEST(EchoCanceller, NarrowBandLimitUsesFiveParts) {
    Chain chain;
    // The limit is set before Reset so that the reset state is built with it. 140 bins reach up to
    // 3500 Hz.
    chain.c->HighBand = 140;
    chain.c->Reset();
    std::mt19937 rng(4);
    for (int frame = 0; frame < 10; ++frame) {
        const std::vector<CplxF> spk = randomSpectrum(rng, 30000.0f);
        std::vector<CplxF> mic(kFrame);
        for (int k = 0; k < kFrame; ++k) mic[k] = 0.3f * spk[k];
        chain.frame(mic, spk);
    }
    EXPECT_GT(chain.c->SpkPartEnergy[4], 0.0f);
    // Exactly zero although the speaker spectrum is full band: parts above the limit must not be
    // measured at all.
    EXPECT_EQ(chain.c->SpkPartEnergy[5], 0.0f);
    EXPECT_GE(chain.c->SpkHighBand, 80);
    EXPECT_LE(chain.c->RescueNumParts, 5);
    EXPECT_EQ(chain.c->SpkNumParts, 5);
}

// An error 10.1 times the microphone's power raises the flag within a few
// frames while the foreground is empty (threshold 10), never with it (100).
// The powers carry an offset at -60 dB (963946.56): at an echo's level the
// ratio is nearly the bare one; over a near-silent part (the far end paused,
// the filter still ringing) even a thousandfold ratio is no divergence.
TEST(DivergenceDetector, RaisesTheFlagWhenTheErrorGrows) {
    struct Case {
        float mic, ratio;
        bool foreEmpty;
        int frames;  // frames within which the flag rises; 0: never in 50
    };
    // With the offset on both powers, 1e8 at ratio 10.1 gives (1.01e9 + 963946.56) / (1e8 +
    // 963946.56), about 10.013, so close above 10 that it is allowed 20 frames. At 1e10 the ratio
    // stays near 10.099. At 1e3 a ratio of 1000 shrinks to about 2.04, below both thresholds.
    const Case cases[] = {
        {1e10f, 10.1f, true, 10},   {1e10f, 10.1f, false, 0}, {1e8f, 10.1f, true, 20},
        {1e10f, 101.0f, false, 10}, {1e3f, 1000.0f, true, 0}, {1e3f, 1000.0f, false, 0},
    };
    for (const Case& t : cases) {
        auto c = std::make_unique<C_EchoCanceller>();
        c->ForeTapsEmpty = t.foreEmpty;
        int raisedAt = 0;
        for (int frame = 1; frame <= 50 && raisedAt == 0; ++frame) {
            // The inputs are written again before each call, so the verdict depends on these
            // figures and on what the detector itself carries over.
            for (int i = 0; i < NUM_PARSEVAL_PART; ++i) {
                c->StepSize[0][i] = 1.0f;
                c->MicPartEnergy[0][i] = t.mic;
                c->ErrPartEnergy[0][i] = t.ratio * t.mic;
            }
            c->DetectDivergence();
            if (c->DivergeFlag[0] != 0) raisedAt = frame;
        }
        const std::string what = "mic " + std::to_string(t.mic) + " ratio " +
                                 std::to_string(t.ratio) +
                                 (t.foreEmpty ? " foreground empty" : " foreground set");
        if (t.frames == 0) {
            EXPECT_EQ(raisedAt, 0) << what;
        } else {
            EXPECT_GT(raisedAt, 0) << what;
            EXPECT_LE(raisedAt, t.frames) << what;
        }
    }
}

TEST(DivergenceDetector, LowErlEndsARescue) {
    auto c = std::make_unique<C_EchoCanceller>();
    c->RescueFlag[0] = 1;
    c->ForeTapsEmpty = true;
    for (int i = 0; i < 5; ++i) c->ERL[0][i] = 0.002f;
    // A marker tap: finding it at 0 afterwards shows that PostAdapt cleared the main filter.
    c->Taps[50][0] = CplxF{1.0f, 0.0f};
    // One call must do the whole recovery: raise the divergence flag, end the rescue, note the low
    // ERL, clear the taps and put ERLE back to 1, meaning no cancellation.
    c->PostAdapt(false);
    EXPECT_TRUE(c->DivergeFlag[0]);
    EXPECT_FALSE(c->RescueFlag[0]);
    EXPECT_TRUE(c->LowERL_Flag);
    EXPECT_EQ(c->Taps[50][0].re, 0.0f);
    EXPECT_EQ(c->ERLE[0][0], 1.0f);
}

TEST(EchoReturnLoss, ForgettingAndEchoPathChange) {
    auto c = std::make_unique<C_EchoCanceller>();
    c->ERLE[0][0] = 0.5f;
    // Twenty calls apply the factor only once and the 21st applies it again, so forgetting runs on
    // a cadence, not on each call.
    for (int frame = 0; frame < 20; ++frame) c->UpdateEchoReturnLoss(false);
    EXPECT_FLOAT_EQ(c->ERLE[0][0], 0.5f * 1.0001439f);
    c->UpdateEchoReturnLoss(false);
    EXPECT_FLOAT_EQ(c->ERLE[0][0], 0.5f * 1.0001439f * 1.0001439f);
    c->ERLE[0][3] = 1.0f;
    for (int frame = 0; frame < 40; ++frame) c->UpdateEchoReturnLoss(false);
    EXPECT_EQ(c->ERLE[0][3], 1.0f);  // never above 1
    // The request is limited to 40, the largest ratio accepted.
    c->SetForgetDecRatio(100);
    EXPECT_EQ(c->GetForgetDecRatio(), 40);
    // The alert only announces the change. The next update acts on it, resetting ERLE and the
    // smoothed output energy, and takes the alert back, which is why EchoPathChange() is false
    // afterwards.
    c->EchoPathChangeAlert(0);
    // A nonzero value, so that the equality below cannot hold merely because both energies are 0.
    c->SmoothMicPartEnergy[0][2] = 5e6f;
    c->UpdateEchoReturnLoss(false);
    EXPECT_EQ(c->ERLE[0][0], 1.0f);
    EXPECT_EQ(c->SmoothOutPartEnergy[0][2], c->SmoothMicPartEnergy[0][2]);
    EXPECT_FALSE(c->EchoPathChange());
    EXPECT_FLOAT_EQ(c->GetERLE_dB(0), 0.0f);
}

TEST(RescueDetector, TheRescueFlagRisesAndFalls) {
    auto c = std::make_unique<C_EchoCanceller>();
    // No spectrum is processed in this test, so the number of parts in use is set by hand.
    c->RescueNumParts = C_RescueDetector::RESCUE_NUM_PART;
    // Sets all the energies and makes one decision. The rescue energy is scaled by the part's
    // number of bands, so mainOverFore is the ratio per band: 5 gives 5e7 per band against the
    // foreground's 1e7.
    auto frame = [&](float mainOverFore) {
        for (int p = 0; p < C_RescueDetector::RESCUE_NUM_PART; ++p) {
            c->SmoothSpkShadowPartEnergy[p] = 1e8f;  // the speaker is active
            c->ForePartERLE[p] = 0.5f;               // the foreground really cancels
            c->ForePartEnergy[p] = 1e7f;
            c->BackPartEnergy[p] = 2e7f;
            c->RescuePartEnergy[p] =
                mainOverFore * 1e7f * static_cast<float>(c->RescuePartNumBands[p]);
        }
        c->UpdateRescueFlag();
        return c->RescueFlag[0] != 0;
    };
    bool raised = false;
    for (int n = 0; n < 5 && !raised; ++n) raised = frame(5.0f);
    EXPECT_TRUE(raised);
    // Together with the 1.5 below this shows a hysteresis: 3 keeps a raised flag up, and only a
    // ratio under 2 lets it fall. The calls share history, so their order cannot be changed.
    EXPECT_TRUE(frame(3.0f));  // stays up above 2
    bool fell = false;
    for (int n = 0; n < 5 && !fell; ++n) fell = !frame(1.5f);
    EXPECT_TRUE(fell);
    c->BackDoubleTalk = true;  // double talk blocks it
    for (int n = 0; n < 5; ++n) EXPECT_FALSE(frame(5.0f));
}

TEST(EchoCanceller, HalfDuplexKeepsTheMicrophoneAndTheRegulariser) {
    auto c = std::make_unique<C_EchoCanceller>();
    std::mt19937 rng(6);
    for (int frame = 0; frame < 5; ++frame) {
        const std::vector<CplxF> spk = randomSpectrum(rng, 30000.0f);
        std::vector<CplxF> mic = randomSpectrum(rng, 3000.0f);
        const std::vector<CplxF> original = mic;
        const float stepReg = c->StepReg;
        c->HalfDuplex(mic.data(), spk.data());
        EXPECT_EQ(c->StepReg, stepReg);
        // Runs to kFrame, not HIGH_BAND: half duplex must leave the bins above the processed band
        // alone too. Only the lowest bins are cleared.
        for (int k = LOW_BAND; k < kFrame; ++k) EXPECT_EQ(mic[k].re, original[k].re);
        EXPECT_EQ(mic[1].re, 0.0f);
    }
    EXPECT_GT(c->SpkPartEnergy[3], 0.0f);
    // Nothing is subtracted, so output and microphone energy are equal, yet both are still
    // measured, as is the speaker's.
    EXPECT_EQ(c->OutPartEnergy[0][3], c->MicPartEnergy[0][3]);
    EXPECT_TRUE(c->SpeakerDetect);
}

TEST(EchoCanceller, WritesItsProbesInFileAndConsoleFormats) {
    Chain chain;
    std::mt19937 rng(8);
    // Declared before the probes and therefore destroyed after them, so the folder outlives
    // whatever writes into it.
    ScratchFolder folder;
    Probe files, console;
    files.SetProbeRoot(folder.path());
    files.SetProbeFormat(Probe::kFormatBin);
    console.SetProbeFormat(Probe::kFormatCon);
    for (int frame = 0; frame < 3; ++frame) {
        const std::vector<CplxF> spk = randomSpectrum(rng, 30000.0f);
        std::vector<CplxF> mic(kFrame);
        for (int k = 0; k < kFrame; ++k) mic[k] = 0.3f * spk[k];
        chain.frame(mic, spk);
        for (Probe* probe : {&files, &console}) {
            probe->StartPass();
            // The qualified names pick each base class's own WriteProbes, which the plain call on
            // the chain would not reach by itself.
            chain.c->C_SignalAnalysis::WriteProbes(*probe);
            chain.c->C_RescueDetector::WriteProbes(*probe);
            chain.c->WriteProbes(*probe);
            chain.c->DualToneDetector.WriteProbes(*probe);
        }
    }
    EXPECT_EQ(files.GetProbeFormat(), Probe::kFormatBin);
    const std::vector<std::string> names = folder.names();
    EXPECT_NE(std::find(names.begin(), names.end(), "SpkEnergy.flt"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "RescueFlag.chr"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "SpkHighBand.int"), names.end());
    std::vector<std::string> consoleNames;
    for (int i = 0; i < console.GetProbeCount(); ++i)
        consoleNames.push_back(console.GetProbeName(i));
    EXPECT_NE(std::find(consoleNames.begin(), consoleNames.end(), "StepSize_25-250_Hz"),
              consoleNames.end());
    EXPECT_NE(std::find(consoleNames.begin(), consoleNames.end(), "StepSize_14000-20000_Hz"),
              consoleNames.end());
    // The same calls give different sets: SpkEnergy goes to a file but is left out in console
    // format, where StepSize is split into frequency ranges.
    EXPECT_EQ(std::find(consoleNames.begin(), consoleNames.end(), "SpkEnergy"), consoleNames.end());
    EXPECT_EQ(console.GetCounter(0), 3 * HIGH_BAND);  // SpkNoisePSD, HighBand values a frame
}

// Each statement runs in a child process, so the callback and the broken settings do not touch the
// other tests. In the threadsafe style the child starts the test program anew. The callback is set
// inside the statement because the expected text is matched against the child's stderr.
TEST(EchoCancellerDeathTest, ProgrammingErrorsEndTheProcess) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    auto toStderr = [](const char* text) { std::fputs(text, stderr); };
    // Index 1 is the first one out of range, as the chain has a single microphone.
    EXPECT_EXIT(
        {
            SetMessageCallback(toStderr);
            auto c = std::make_unique<C_EchoCanceller>();
            c->EchoPathChangeAlert(1);
        },
        ::testing::ExitedWithCode(255),
        "mic_index >= 0 && mic_index < NUMBER_OF_MICS, function EchoPathChangeAlert");
    EXPECT_EXIT(
        {
            SetMessageCallback(toStderr);
            auto c = std::make_unique<C_EchoCanceller>();
            c->NumberOfMics = 2;
            std::vector<CplxF> mic(kFrame);
            std::vector<CplxF> spk(kFrame);
            c->EchoCanceller(mic.data(), spk.data());
        },
        ::testing::ExitedWithCode(255),
        "NumberOfMics <= NUMBER_OF_MICS, function EchoCanceller, file ./EchoCanceller");
    // 900 still fits in a spectrum of 960 bins but exceeds HIGH_BAND, so it is the check on the
    // limit that ends the process.
    EXPECT_EXIT(
        {
            SetMessageCallback(toStderr);
            auto c = std::make_unique<C_EchoCanceller>();
            c->HighBand = 900;
            std::vector<CplxF> mic(kFrame);
            std::vector<CplxF> spk(kFrame);
            c->HalfDuplex(mic.data(), spk.data());
        },
        ::testing::ExitedWithCode(255), "HighBand <= HIGH_BAND, function HalfDuplex");
}

}  // namespace
