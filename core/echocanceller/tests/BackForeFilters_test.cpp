/*
 * Tests the echo delay estimator at two levels. The first group feeds C_BackForeFilters random
 * spectra with a known whole-frame delay and checks the applied delay, the raw estimate, the
 * limits, freezing and resetting. The BulkDelay fixture runs a complete I_DURAV engine on
 * synthesised speech, with a simulated room and a delay in samples, and checks the reference delay
 * it reports after each frame. Random sources are seeded, so failures can be repeated. A frame is
 * 960 samples, 20 ms, so 100 frames are two seconds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "echocanceller/engine/BackForeFilters.h"
#include "echocanceller/engine/I_DURAV.h"
#include "testsupport/EchoRoom.h"
#include "testsupport/ScratchFolder.h"

namespace {

constexpr int kFrame = 960;
constexpr int kSecond = 48000;

using Spectrum = std::vector<CplxF>;

// Random speaker spectra and a microphone that hears them delay frames later
// (plus 100 samples) at half the level, with a little noise.
class SyntheticEcho {
public:
    SyntheticEcho(int delay, float amplitude, unsigned seed)
        : delay_(delay), amplitude_(amplitude), rng_(seed), gain_(kFrame) {
        // An echo arriving 100 samples into its frame: phase falling linearly across the 25 Hz
        // bands.
        for (int k = 0; k < kFrame; ++k) {
            // A delay of 100 samples turns band k by -2 pi * 100k / 1920. Band 48, at 1200 Hz,
            // gets -5 pi, which is the two and a half cycles that fit into 100 samples.
            const float p = -3.14159265f * static_cast<float>(k) * 100.0f / 960.0f;
            gain_[static_cast<size_t>(k)] = {0.5f * std::cos(p), 0.5f * std::sin(p)};
        }
    }
    // The next frame: speaker and microphone spectra.
    void next(Spectrum& spk, Spectrum& mic) {
        // The amplitude is the deviation of the real and imaginary parts separately, so the mean
        // of |X|^2 is twice its square: 10000 gives 2e8.
        std::normal_distribution<float> normal(0.0f, amplitude_);
        spk.assign(kFrame, CplxF{0.0f, 0.0f});
        for (CplxF& x : spk) x = {normal(rng_), normal(rng_)};
        past_.push_back(spk);
        mic.assign(kFrame, CplxF{0.0f, 0.0f});
        // Until enough frames have passed, the microphone carries noise alone. The current frame
        // is already in the history, so a delay of 0 picks the spectrum just made.
        if (static_cast<int>(past_.size()) > delay_) {
            const Spectrum& old = past_[past_.size() - 1 - static_cast<size_t>(delay_)];
            for (int k = 0; k < kFrame; ++k)
                mic[static_cast<size_t>(k)] =
                    gain_[static_cast<size_t>(k)] * old[static_cast<size_t>(k)];
        }
        // The noise has a fiftieth of the echo's deviation, about 34 dB below it.
        std::normal_distribution<float> noise(0.0f, amplitude_ * 0.01f);
        for (CplxF& x : mic) x = x + CplxF{noise(rng_), noise(rng_)};
        // Bounds the history; the delays used here reach 15 at most, so the frame needed is still
        // present.
        if (past_.size() > 40) past_.erase(past_.begin());
    }

private:
    int delay_;
    float amplitude_;
    std::mt19937 rng_;
    Spectrum gain_;
    std::vector<Spectrum> past_;
};

const float kNoNoise[6] = {0, 0, 0, 0, 0, 0};

// Runs frames frames; true when any frame reported a delay update.
bool runEcho(C_BackForeFilters& estimator, SyntheticEcho& echo, int frames) {
    Spectrum spk, mic, out(kFrame);
    bool updated = false;
    for (int f = 0; f < frames; ++f) {
        echo.next(spk, mic);
        estimator.Process(mic.data(), spk.data(), kNoNoise, out.data());
        updated = updated || estimator.GetDelayUpdate();
    }
    return updated;
}

// Each call stores its own number plus one, so the output shows which call it came from: with
// delay 3, call 10 stores 11 and has to return 8. The values are small integers, which floats hold
// exactly, hence the exact comparison.
TEST(BackForeFilters, DelayClampsAndTheFifoReturnsTheSpectrumStoredDelayCallsEarlier) {
    auto estimator = std::make_unique<C_BackForeFilters>();
    estimator->SetDelay(20);
    EXPECT_EQ(estimator->GetDelay(), 16);
    estimator->SetDelay(-3);
    EXPECT_EQ(estimator->GetDelay(), 0);
    for (int d : {0, 3, 16}) {
        // One estimator serves all three delays, so the first d outputs may still stem from the
        // previous round and are not checked.
        estimator->SetFreeze(true);  // no estimate may move the delay
        estimator->SetDelay(d);
        Spectrum spk(kFrame), mic(kFrame, CplxF{0.0f, 0.0f}), out(kFrame);
        for (int i = 0; i < 40; ++i) {
            spk.assign(kFrame, CplxF{static_cast<float>(i + 1), 0.0f});
            estimator->Process(mic.data(), spk.data(), kNoNoise, out.data());
            // Before d calls have passed the FIFO still holds what came before.
            if (i >= d) {
                EXPECT_EQ(out[5].re, static_cast<float>(i + 1 - d))
                    << "delay " << d << " call " << i;
            }
        }
    }
}

TEST(BackForeFilters, QuietSpeakerAdaptsNothingAndRatiosDriftToOne) {
    auto estimator = std::make_unique<C_BackForeFilters>();
    SyntheticEcho echo(4, 300.0f, 3);  // |X|^2 about 1.8e5, below the activity threshold
    EXPECT_FALSE(runEcho(*estimator, echo, 60));
    for (int s = 0; s < C_BackForeFilters::AD_NUM_SECTS; ++s) {
        // Taps have to be exactly zero, since a single adaptation step would leave a trace, while
        // the ratios only approach one and get a tolerance.
        for (int k = 0; k < C_BackForeFilters::AD_HIGH_BAND; ++k)
            for (int t = 0; t < 4; ++t) ASSERT_EQ(Norm2(estimator->BackTaps[s][k][t]), 0.0f);
        for (int p = 0; p < C_BackForeFilters::AD_NUM_PART; ++p) {
            EXPECT_NEAR(estimator->AD_BackPartERLE[s][p], 1.0f, 1e-4f);
            EXPECT_NEAR(estimator->AD_ForePartERLE[s][p], 1.0f, 1e-4f);
        }
    }
    EXPECT_EQ(estimator->GetDelay(), 0);
}

TEST(BackForeFilters, FindsAWholeFrameEchoDelay) {
    struct Case {
        int delay;
        int expected;  // a rise of exactly one frame is not applied
    };
    // The raw estimate and the applied delay are checked separately: for an echo of 1 the estimate
    // is 1, but the applied delay stays at its initial 0. An update is expected in all cases,
    // including those where the applied delay does not move.
    const Case cases[] = {{0, 0}, {1, 0}, {3, 3}, {5, 5}, {9, 9}, {15, 15}};
    for (const Case& c : cases) {
        auto estimator = std::make_unique<C_BackForeFilters>();
        SyntheticEcho echo(c.delay, 10000.0f, 11u + static_cast<unsigned>(c.delay));
        EXPECT_TRUE(runEcho(*estimator, echo, 100)) << c.delay;
        EXPECT_EQ(estimator->AD_TapsDelay, c.delay);
        EXPECT_EQ(estimator->GetDelay(), c.expected);
        // Best sections advance by one for two frames of delay, so a delay of 9 belongs to section
        // 4 and a delay of 15 to section 7.
        EXPECT_EQ(estimator->AD_BestSection, c.delay / 2) << c.delay;
        EXPECT_GT(estimator->AD_TapsPhaseRatio0, 10.0f);  // the echo sits early in its frame
    }
}

TEST(BackForeFilters, AnEstimateOneFrameAboveIsIgnoredOtherChangesApply) {
    struct Case {
        int start;
        int expected;
    };
    // The echo is always at 5. A start of 4 would need a rise of one and stays; 3 rises by two and
    // 8 falls by three, so both move to 5. The raw estimate has to be 5 whatever the start, which
    // shows that it is an absolute lag and not one relative to the applied delay.
    const Case cases[] = {{4, 4}, {3, 5}, {8, 5}, {5, 5}};
    for (const Case& c : cases) {
        auto estimator = std::make_unique<C_BackForeFilters>();
        estimator->SetDelay(c.start);
        SyntheticEcho echo(5, 10000.0f, 5);
        runEcho(*estimator, echo, 100);
        EXPECT_EQ(estimator->AD_TapsDelay, 5);
        EXPECT_EQ(estimator->GetDelay(), c.expected) << "start " << c.start;
    }
}

TEST(BackForeFilters, FewerSectionsAndDelayMaxLimitTheLags) {
    auto estimator = std::make_unique<C_BackForeFilters>();
    estimator->SetNumSections(3);
    estimator->SetDelayMax(6);
    SyntheticEcho echo(9, 10000.0f, 9);  // beyond what three sections model
    runEcho(*estimator, echo, 100);
    // Lags from 8 on must not have been touched at all, so their ratios are compared with exactly
    // zero.
    for (int lag = 8; lag < C_BackForeFilters::AD_NUM_TAPS_TOT; ++lag)
        EXPECT_EQ(estimator->AD_TapsRatio[lag], 0.0f) << lag;
    EXPECT_LE(estimator->GetDelay(), 6);
    EXPECT_LE(estimator->AD_BestTapLag, 6);
    // The same limits must not get in the way of an echo that lies inside them; without this half,
    // an estimator that never moved would pass.
    auto inRange = std::make_unique<C_BackForeFilters>();
    inRange->SetNumSections(3);
    inRange->SetDelayMax(6);
    SyntheticEcho near(3, 10000.0f, 10);
    EXPECT_TRUE(runEcho(*inRange, near, 100));
    EXPECT_EQ(inRange->GetDelay(), 3);
}

TEST(BackForeFilters, FrozenEstimatorKeepsItsTaps) {
    auto estimator = std::make_unique<C_BackForeFilters>();
    SyntheticEcho echo(3, 10000.0f, 21);
    runEcho(*estimator, echo, 60);
    ASSERT_EQ(estimator->GetDelay(), 3);
    // Read before freezing, unlike the taps: this value must not move even in the one frame in
    // which the taps may still take their last step.
    const float erl = estimator->AD_BackPartERL[1][2];
    estimator->SetFreeze(true);
    runEcho(*estimator, echo, 1);  // the last step error of the unfrozen frame still lands
    const CplxF before = estimator->ForeTaps[1][50][0];
    const CplxF back = estimator->BackTaps[1][50][0];
    // The speaker stays loud and the echo is still present, so only the freeze can be what stops
    // the adaptation.
    runEcho(*estimator, echo, 20);
    // The background no longer adapts; the foreground at most takes over its taps.
    EXPECT_EQ(estimator->BackTaps[1][50][0].re, back.re);
    EXPECT_EQ(estimator->BackTaps[1][50][0].im, back.im);
    const CplxF fore = estimator->ForeTaps[1][50][0];
    EXPECT_TRUE((fore.re == before.re && fore.im == before.im) ||
                (fore.re == back.re && fore.im == back.im));
    EXPECT_EQ(estimator->AD_BackPartERL[1][2], erl);
    EXPECT_EQ(estimator->GetDelay(), 3);  // the existing taps still give the delay
}

TEST(BackForeFilters, ResetKeepsTheDelayAndClearsWhatWasLearned) {
    auto estimator = std::make_unique<C_BackForeFilters>();
    SyntheticEcho echo(7, 10000.0f, 31);
    runEcho(*estimator, echo, 100);
    ASSERT_EQ(estimator->GetDelay(), 7);
    // Set after learning and different from the initial number, which has to be at least 8 for
    // section 7 to be found above; a reset that restored the initial setting would therefore show.
    estimator->SetNumSections(5);
    const int write = estimator->GetFifoWritePosition();
    estimator->Reset();
    EXPECT_EQ(estimator->GetDelay(), 7);
    EXPECT_EQ(estimator->GetNumSections(), 5);
    EXPECT_EQ(estimator->GetFifoWritePosition(), write);
    EXPECT_EQ(estimator->AD_TapsDelay, 0);
    EXPECT_EQ(estimator->AD_TapsPhaseRatio0, 1.0f);
    EXPECT_EQ(estimator->AD_BackPartERL[0][0], 10.0f);
    EXPECT_FALSE(estimator->GetDelayUpdate());
    EXPECT_EQ(Norm2(estimator->ForeTaps[3][40][0]), 0.0f);
}

// The whole engine on far-end speech: what the loudspeaker plays is delayed by
// a bulk delay before a room response; the reference delay must settle within
// one frame of the bulk delay in under 5 s and follow a 60 ms jump.
class BulkDelay : public ::testing::Test {
protected:
    static const std::vector<float>& farEnd() {
        // Built on first use and shared by the tests of the fixture, so the speech is synthesised
        // once. Its 11 seconds are 550 frames, and run takes five more than it is asked for, which
        // limits a run to 545 frames.
        static const std::vector<float> speech = [] {
            ScratchFolder folder;
            return echoroom::loopTo(
                echoroom::speech(
                    folder,
                    "Hello, this is the far end speaking. We are testing how quickly the delay "
                    "is found, so please keep talking for a while about anything at all.",
                    "en-us", -20.0),
                11 * kSecond);
        }();
        return speech;
    }

    // What the loudspeaker plays of the far end: the speaker path of an engine
    // like the one under test (the receive stages may delay and shape it).
    static std::vector<float> played(const std::vector<float>& far) {
        I_DURAV h;
        std::vector<float> out(far.size(), 0.0f);
        for (size_t at = 0; at + kFrame <= far.size(); at += kFrame) {
            h.ProcessSpkrFrame(&far[at], &out[at]);
            // No microphone frame follows in this engine, so the speaker frame queued by the call
            // above has to be taken out by hand.
            h.DropSpkrFrame();
        }
        return out;
    }

    // Frames of far-end speech through the engine with the echo path
    // switching from bulk1 to bulk2 (samples) at switchFrame; the reference
    // delay after each frame.
    static std::vector<int> run(int bulk1, int bulk2, int switchFrame, int frames, unsigned seed) {
        const std::vector<float> far(farEnd().begin(),
                                     farEnd().begin() + static_cast<long>(frames + 5) * kFrame);
        const std::vector<float> loudspeaker = played(far);
        const std::vector<float> room = echoroom::imageSourceRoom(seed, 0.3, 0.2);
        // Shifts the loudspeaker signal by the bulk delay, with zeros in front, and then applies
        // the room. Both echoes are computed over the full length, so the switch in the loop
        // merely changes which one is read, at the same position in time.
        auto echoWith = [&](int bulk) {
            std::vector<float> delayed(far.size(), 0.0f);
            for (size_t n = static_cast<size_t>(bulk); n < far.size(); ++n)
                delayed[n] = loudspeaker[n - static_cast<size_t>(bulk)];
            return echoroom::convolve(delayed, room);
        };
        const std::vector<float> echo1 = echoWith(bulk1), echo2 = echoWith(bulk2);
        const std::vector<float> noise = echoroom::whiteNoise(far.size(), -65.0, seed);
        I_DURAV h;
        h.SetMinDelay(0);
        // The upper limit is 15360 samples, 320 ms, well above the 200 ms of the longest bulk
        // delay tested.
        h.SetMaxDelay(16 * kFrame);
        std::vector<int> delays;
        // This vector hides the function of the same name from here on, so the call to the
        // function has to stay above it. It receives the engine's speaker output, which goes
        // unused because the echo was prepared beforehand.
        std::vector<float> played(kFrame), out(kFrame), mic(kFrame);
        for (int f = 0; f < frames; ++f) {
            const size_t at = static_cast<size_t>(f) * kFrame;
            const std::vector<float>& echo = f < switchFrame ? echo1 : echo2;
            for (int n = 0; n < kFrame; ++n)
                mic[static_cast<size_t>(n)] =
                    echo[at + static_cast<size_t>(n)] + noise[at + static_cast<size_t>(n)];
            // The speaker frame goes in before the microphone frame of the same instant, so that
            // the reference is queued when the canceller needs it.
            h.ProcessSpkrFrame(&far[at], played.data());
            float* frames1[1] = {mic.data()};
            h.ProcessMicFrames(frames1, out.data());
            delays.push_back(h.GetRefDelay());
        }
        return delays;
    }
};

TEST_F(BulkDelay, SettlesWithinOneFrameInUnderFiveSeconds) {
    ASSERT_FALSE(farEnd().empty()) << "espeak-ng is needed";
    // Saved after the assertion, which returns from the test when it fails, and restored at the
    // end. The checks in between are EXPECT so that a failure still reaches the restoring call.
    const RozerMessageCallback previous = GetMessageCallback();
    SetMessageCallback(nullptr);
    for (int ms : {40, 80, 120, 160, 200}) {
        // There are 48 samples in a millisecond, so 40 ms are 1920 samples. The switch frame lies
        // far beyond the 250 frames run, so the echo path never changes.
        const int bulk = ms * 48;
        const std::vector<int> delays =
            run(bulk, bulk, 1 << 30, 250, 100u + static_cast<unsigned>(ms));
        // Ends up as the first frame of the last unbroken stretch within tolerance: any later
        // stray sets it back to -1. A delay that is right for a moment and then lost does not
        // count as settled.
        int settled = -1;
        for (int f = 0; f < static_cast<int>(delays.size()); ++f) {
            if (std::abs(delays[static_cast<size_t>(f)] - bulk) > kFrame)
                settled = -1;
            else if (settled < 0)
                settled = f;
        }
        std::printf("[ delay    ] bulk %3d ms: settled after %5.2f s at %d samples\n", ms,
                    settled * 0.02, delays.back());
        EXPECT_GE(settled, 0) << ms << " ms: ends at " << delays.back();
        EXPECT_LE(std::abs(delays.back() - bulk), kFrame) << ms;
    }
    SetMessageCallback(previous);
}

TEST_F(BulkDelay, FollowsAJumpOfSixtyMilliseconds) {
    ASSERT_FALSE(farEnd().empty()) << "espeak-ng is needed";
    const RozerMessageCallback previous = GetMessageCallback();
    SetMessageCallback(nullptr);
    // The jump is 2880 samples, three frames, against a tolerance of one frame, so staying at the
    // old delay cannot pass as having followed.
    const int before = 100 * 48, after = 160 * 48;
    const std::vector<int> delays = run(before, after, 250, 500, 7);
    // Frame 249 is the last one with the old echo path; this makes sure the estimator had settled
    // before the jump is judged.
    EXPECT_LE(std::abs(delays[249] - before), kFrame) << delays[249];
    int settled = -1;
    for (int f = 250; f < 500; ++f) {
        if (std::abs(delays[static_cast<size_t>(f)] - after) > kFrame)
            settled = -1;
        else if (settled < 0)
            settled = f;
    }
    std::printf("[ delay    ] jump 100 -> 160 ms: followed after %5.2f s, ends at %d samples\n",
                (settled - 250) * 0.02, delays.back());
    EXPECT_GE(settled, 0);
    EXPECT_LE(std::abs(delays.back() - after), kFrame);
    SetMessageCallback(previous);
}

}  // namespace
