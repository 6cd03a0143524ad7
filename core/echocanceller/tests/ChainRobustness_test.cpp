// The whole chain (both directions, every stage on, the receive loss too)
// over hostile signals: silence, loud noise, full-scale square waves,
// clipped speech and sudden level jumps, with the full band, a narrow band
// and the echo canceller off. Run under AddressSanitizer and UBSan in the
// test build: every index derived from the signal (pitch lags, the band
// edges, the 64-frame histories) must stay inside its array. Each frame's
// state is checked against its invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "echocanceller/tests/support/ChainHarness.h"
#include "testsupport/EchoRoom.h"
#include "testsupport/ScratchFolder.h"

namespace {

constexpr int kFrame = 960;
constexpr size_t kLength = 48000 * 3 / 2;

std::vector<float> square(double hz, float amplitude) {
    std::vector<float> x(kLength);
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = std::fmod(static_cast<double>(n) * hz / 48000.0, 1.0) < 0.5 ? amplitude : -amplitude;
    return x;
}

const std::vector<float>& speechSample() {
    static const std::vector<float> s = [] {
        ScratchFolder folder;
        return echoroom::loopTo(
            echoroom::speech(folder, "Can you hear me now? Good.", "en-us", -20.0), kLength);
    }();
    return s;
}

std::vector<float> clipped(std::vector<float> x) {
    for (float& v : x) v = std::clamp(v * 20.0f, -32768.0f, 32767.0f);
    return x;
}

// Speech whose level jumps between -80 dB and +10 dB (clipped) every 0.3 s.
std::vector<float> jumps(std::vector<float> x) {
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = std::clamp(x[n] * ((n / 14400) % 2 ? 30.0f : 1e-3f), -32768.0f, 32767.0f);
    return x;
}

struct Signals {
    const char* what;
    std::vector<float> mic, spk;
};

TEST(ChainRobustness, HostileSignalsKeepEveryIndexInsideItsArray) {
    ASSERT_FALSE(speechSample().empty()) << "espeak-ng did not speak";
    const std::vector<float> silence(kLength, 0.0f);
    const std::vector<Signals> signals = {
        {"silence", silence, silence},
        {"loud noise", echoroom::whiteNoise(kLength, -3.0, 1),
         echoroom::whiteNoise(kLength, -3.0, 2)},
        {"full-scale squares", square(300.0, 32767.0f), square(1000.0, 32767.0f)},
        {"square on the microphone only", square(150.0, 32767.0f), silence},
        {"clipped speech", clipped(speechSample()), clipped(speechSample())},
        {"level jumps", jumps(speechSample()), jumps(echoroom::whiteNoise(kLength, -20.0, 3))},
    };
    struct Setup {
        const char* what;
        int highBand;
        bool canceller;
    };
    for (const Setup& setup : {Setup{"full band", 800, true}, Setup{"band 140", 140, true},
                               Setup{"half duplex", 800, false}}) {
        for (const Signals& s : signals) {
            ChainHarness harness;
            C_Postfilter& c = harness.chain();
            c.SetEnable(kEnableRxLoss, true);
            c.SetEnable(kEnableEchoCanceller, setup.canceller);
            c.HighBand = setup.highBand;
            harness.delaySamples = 4800;
            std::vector<float> reference(kFrame), played(kFrame), out(kFrame);
            for (size_t at = 0; at + kFrame <= kLength; at += kFrame) {
                harness.speakerFrame(&s.spk[at], reference.data(), played.data());
                // The microphone hears the loud played signal as well.
                std::vector<float> mic(kFrame);
                for (int n = 0; n < kFrame; ++n)
                    mic[n] = std::clamp(s.mic[at + n] + 0.5f * played[n], -32768.0f, 32767.0f);
                harness.micFrame(mic.data(), reference.data(), out.data());
                const std::string where =
                    std::string(setup.what) + ", " + s.what + ", sample " + std::to_string(at);
                for (int n = 0; n < kFrame; ++n) {
                    ASSERT_TRUE(std::isfinite(out[n])) << where;
                    ASSERT_TRUE(reference[n] >= -32768.0f && reference[n] <= 32767.0f) << where;
                    ASSERT_TRUE(played[n] >= -32768.0f && played[n] <= 32767.0f) << where;
                }
                ASSERT_GE(c.TalkState, 0) << where;
                ASSERT_LE(c.TalkState, 3) << where;
                if (setup.highBand >= 320 || c.GetEnable(kEnablePostfilter)) {
                    ASSERT_GE(c.CoherenceHighBand, 80) << where;
                    ASSERT_LE(c.CoherenceHighBand, std::min(320, static_cast<int>(c.SpkHighBand)))
                        << where;
                }
                ASSERT_TRUE(c.Speech.PitchPeriod == 0.0f ||
                            (c.Speech.PitchPeriod > 40.0f && c.Speech.PitchPeriod < 213.0f))
                    << where;
                ASSERT_EQ(c.Speech.SpeechDetect, c.Speech.PitchPeriod > 0.0f) << where;
                ASSERT_TRUE(std::isfinite(c.AGC.AGC_Gain) && c.AGC.AGC_Gain > 0.0f &&
                            c.AGC.AGC_Gain <= 4.0f)
                    << where;
                ASSERT_TRUE(harness.rx().GetRxLoss_dB() <= 0.0f &&
                            harness.rx().GetRxLoss_dB() >= -40.01f)
                    << where;
                ASSERT_GE(c.HPS_PitchBand, 0) << where;
                ASSERT_LE(c.HPS_PitchBand, 18) << where;
            }
        }
    }
}

// Two whole chains on two threads give what each gives alone: the near-end
// signal array, the speech detector's transform and the receive side belong
// to each chain; only read-only tables are shared.
TEST(ChainThreads, TwoWholeChainsSideBySide) {
    ASSERT_FALSE(speechSample().empty());
    const std::vector<float> micA = clipped(speechSample()),
                             spkA = echoroom::whiteNoise(kLength, -20.0, 5);
    const std::vector<float> micB = echoroom::whiteNoise(kLength, -30.0, 6), spkB = speechSample();
    auto run = [](const std::vector<float>& mic, const std::vector<float>& spk) {
        ChainHarness harness;
        harness.chain().SetEnable(kEnableRxLoss, true);
        std::vector<float> played;
        const std::vector<float> reference = harness.speakerSide(spk, &played);
        std::vector<float> out = harness.micSide(mic, reference);
        out.insert(out.end(), played.begin(), played.end());
        return out;
    };
    const std::vector<float> aloneA = run(micA, spkA), aloneB = run(micB, spkB);
    std::vector<float> sideA, sideB;
    std::thread first([&] { sideA = run(micA, spkA); });
    std::thread second([&] { sideB = run(micB, spkB); });
    first.join();
    second.join();
    ASSERT_EQ(aloneA.size(), sideA.size());
    EXPECT_EQ(0, std::memcmp(aloneA.data(), sideA.data(), aloneA.size() * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(aloneB.data(), sideB.data(), aloneB.size() * sizeof(float)));
}

}  // namespace
