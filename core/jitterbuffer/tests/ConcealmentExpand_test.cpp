// Loss concealment and the background-noise estimate: the lag cycle, the fade
// to background noise over a long loss, the zero-history case, noise-only
// requests, the detector gate of the estimate, the concealed continuation
// of a voiced signal measured against the true continuation, and long
// periods concealed through the engine without a seam.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "jitterbuffer/PlayoutLoop.h"
#include "jitterbuffer/signal/JbSignal.h"
#include "jitterbuffer/tests/support/NetEqFixture.h"

namespace concealmentExpandTest {

struct Signal {
    std::unique_ptr<SignalInst> inst = std::make_unique<SignalInst>();
    StereoSyncInfo sync{};
    std::vector<int16_t> scratch = std::vector<int16_t>(kJbExpandScratchLen);
    std::vector<int16_t> out = std::vector<int16_t>(1024);

    explicit Signal(int rate) {
        inst->callMs = 10;
        inst->msInfo = &sync;
        EXPECT_EQ(JbSignalInit(inst.get(), static_cast<uint16_t>(rate)), 0);
    }
    // Fills the whole buffer (history) from a generator of sample n.
    template <typename F>
    void fill(F f) {
        for (int i = 0; i < inst->bufEnd; ++i) inst->sampleBuf[i] = static_cast<int16_t>(f(i));
    }
    int expand(int16_t noiseOnly = 0, int wanted = 0) {
        int len = wanted;
        EXPECT_EQ(WebRtcNetEQ_Expand(inst.get(), scratch.data(), out.data(), &len, noiseOnly), 0);
        return len;
    }
};

double voiced(int n, int rate) {
    return 8000 * std::sin(2 * M_PI * 170.0 * n / rate) +
           3000 * std::sin(2 * M_PI * 340.0 * n / rate + 0.5);
}

TEST(ConcealmentExpand, LagIndexCyclesAndEachCallPlaysItsLag) {
    Signal s(16000);
    s.fill([](int n) { return voiced(n, 16000); });
    const int expected[] = {0, 1, 2, 1, 0, 1, 2};
    for (int k = 0; k < 7; ++k) {
        const int len = s.expand();
        EXPECT_EQ(s.inst->conceal.lagIndex, expected[k]) << k;
        EXPECT_EQ(len, s.inst->conceal.lags[expected[k]]) << k;
        EXPECT_EQ(s.inst->lastMode, kModeExpand);
    }
    EXPECT_EQ(s.inst->conceal.consecutiveExpands, 7);
}

TEST(ConcealmentExpand, LongLossAt8kHzFadesToBackgroundNoiseOnly) {
    Signal s(8000);
    s.fill([](int n) { return voiced(n, 8000); });
    int calls = 0;
    while (s.inst->conceal.gain > 0 && calls < 400) {
        s.expand();
        ++calls;
    }
    EXPECT_EQ(s.inst->conceal.gain, 0);
    EXPECT_LT(calls, 120);  // well within a second of loss at 8 kHz
    // Without a noise estimate what remains is silence.
    const int len = s.expand();
    for (int i = 0; i < len; ++i) ASSERT_EQ(s.out[i], 0) << i;
    EXPECT_GT(s.inst->stats.concealedNoiseSamples, 0);
    EXPECT_GT(s.inst->stats.concealedVoiceSamples, 0);
}

TEST(ConcealmentExpand, ZeroHistoryGivesUnityFilterAndNoVoicing) {
    Signal s(8000);
    s.expand();
    EXPECT_EQ(s.inst->conceal.arFilter[0], 4096);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(s.inst->conceal.arFilter[i], 0);
    EXPECT_EQ(s.inst->conceal.voiceMix, 0);
}

TEST(ConcealmentExpand, NoiseEstimateIsGatedByTheDetectorAndServesNoiseOnlyRequests) {
    Signal s(8000);
    std::mt19937 random(3);
    std::normal_distribution<double> gauss(0.0, 300.0);
    s.fill([&](int) { return std::lround(gauss(random)); });
    s.inst->vad.enabled = 1;
    s.inst->vad.decision = 1;  // speech: no update
    const NoiseInst before = s.inst->noise;
    JbUpdateNoise(s.inst.get(), s.scratch.data());
    EXPECT_EQ(s.inst->noise.valid, before.valid);
    EXPECT_EQ(s.inst->noise.energy, before.energy);

    s.inst->vad.enabled = 0;
    JbUpdateNoise(s.inst.get(), s.scratch.data());  // below the tracked minimum: taken
    ASSERT_EQ(s.inst->noise.valid, 1);
    EXPECT_NEAR(std::sqrt(static_cast<double>(s.inst->noise.energy)), 300.0, 60.0);

    // Noise only: 2000 samples come 750 at a time, at about the estimate's level.
    std::vector<int16_t> noise(2000);
    EXPECT_EQ(JbNoiseOnly(s.inst.get(), s.scratch.data(), noise.data(), 2000), 2000);
    double sum = 0;
    for (int16_t v : noise) sum += static_cast<double>(v) * v;
    EXPECT_NEAR(10 * std::log10(sum / 2000), 10 * std::log10(300.0 * 300.0), 3.0);
    EXPECT_EQ(s.expand(1, 2000), 750);
    EXPECT_EQ(s.expand(1, 0), 120);
    EXPECT_EQ(s.inst->lastMode, kModeExpand);
}

TEST(ConcealmentExpand, FirstPeriodContinuesAVoicedSignal) {
    for (int rate : {8000, 16000}) {
        Signal s(rate);
        s.fill([&](int n) { return voiced(n, rate); });
        const int len = s.expand();
        ASSERT_GT(len, 0);
        // Against the true continuation: the period repeats the signal.
        double err = 0;
        double sig = 0;
        for (int i = 0; i < len; ++i) {
            const double want = voiced(s.inst->bufEnd + i, rate);
            err += (s.out[i] - want) * (s.out[i] - want);
            sig += want * want;
        }
        EXPECT_GT(10 * std::log10(sig / err), 10.0) << rate;
        EXPECT_GT(s.inst->conceal.voiceMix, 13000) << rate;
    }
}

TEST(ConcealmentExpand, MasterSlaveChecks) {
    Signal s(8000);
    s.fill([](int n) { return voiced(n, 8000); });
    s.inst->msInfo = nullptr;
    int len = 0;
    EXPECT_EQ(WebRtcNetEQ_Expand(s.inst.get(), s.scratch.data(), s.out.data(), &len, 0), -1007);
    s.inst->msInfo = &s.sync;
    s.sync.role = 1;
    s.expand();
    EXPECT_GT(s.sync.distortionLag, 0);
    EXPECT_GT(s.sync.correlationLag, 0);
}

TEST(ConcealmentExpand, RampsAndRandomVector) {
    std::vector<int16_t> x(4, 16384);
    JbMuteRamp(x.data(), 16384, 4);  // 1/64 of full gain per sample (Q20)
    EXPECT_EQ(x[0], 16384);
    EXPECT_EQ(x[1], 16128);
    EXPECT_EQ(x[3], 15616);
    std::vector<int16_t> z(80, 10000);
    JbMuteRamp(z.data(), 30000, 80);  // a steep ramp stops at silence
    EXPECT_EQ(z[79], 0);
    std::vector<int16_t> y(8, 10000);
    int16_t gain = 0;
    JbUnmuteRamp(y.data(), &gain, y.data(), 4194, 8);
    EXPECT_EQ(y[0], 0);
    EXPECT_GT(y[7], y[1]);
    EXPECT_GT(gain, 0);
    uint32_t pos = 0;
    int16_t r[2];
    JbRandomVector(&pos, r, 2, 3);
    EXPECT_EQ(r[0], kJbNoiseTable[3]);
    EXPECT_EQ(r[1], kJbNoiseTable[6]);
    EXPECT_EQ(pos, 6u);
    EXPECT_EQ(kJbNoiseTable[0], 2680);
    EXPECT_EQ(kJbNoiseTable[255], -8579);
}

// The largest second difference of out from sample `from` on: a low voice
// changes by a few units a sample, a seam by thousands.
double largestSecondDifference(const std::vector<int16_t>& out, size_t from) {
    double largest = 0;
    for (size_t n = std::max<size_t>(from, 2); n < out.size(); ++n)
        largest = std::max(largest, std::fabs(out[n] - 2.0 * out[n - 1] + out[n - 2]));
    return largest;
}

// A low voice (a 75 Hz fundamental: periods of 640 samples at 48 kHz, near
// the longest the concealment looks for) in 10 ms packets through two and
// three lost packets, so that a second and a third period are concealed on
// later pulls. Each expansion once shifted the history back by its length
// past the history's start, over the second expansion vector and the noise
// filter kept in front of it, and the second period carried a seam.
TEST(ConcealmentExpand, LongPeriodsAt48kHzStayContinuousThroughLosses) {
    constexpr int kRate = 48000;
    constexpr int kPacket = kRate / 100;  // one packet a pull
    const auto voice = [](int n) {
        double v = 0;
        for (int h = 1; h <= 5; ++h)
            v += 3000.0 / h * std::sin(2 * M_PI * 75.0 * h * n / kRate + 0.3 * h);
        return static_cast<int16_t>(std::lround(v));
    };
    std::vector<int16_t> clean(static_cast<size_t>(kPacket));
    for (int i = 0; i < kPacket; ++i) clean[static_cast<size_t>(i)] = voice(i);
    const double cleanLargest = largestSecondDifference(clean, 0);
    for (int lost : {2, 3}) {
        SCOPED_TRACE(lost);
        netEqTest::Engine engine(kRate);
        std::vector<int16_t> out;
        std::vector<int16_t> samples(static_cast<size_t>(kPacket));
        constexpr int kPackets = 100;
        constexpr int kFirstLost = 60;
        for (int packet = 0; packet < kPackets; ++packet) {
            if (packet < kFirstLost || packet >= kFirstLost + lost) {
                for (int i = 0; i < kPacket; ++i)
                    samples[static_cast<size_t>(i)] = voice(packet * kPacket + i);
                ASSERT_EQ(0, engine.insert(static_cast<uint16_t>(packet),
                                           static_cast<uint32_t>(packet * kPacket), samples.data(),
                                           kPacket, static_cast<uint32_t>(packet * kPacket)));
            }
            ASSERT_EQ(0, engine.pull(out)) << packet;
        }
        const double largest = largestSecondDifference(out, static_cast<size_t>(kRate / 5));
        std::printf("%d lost: largest second difference %.0f (the voice's own %.0f)\n", lost,
                    largest, cleanLargest);
        EXPECT_LT(largest, 20 * cleanLargest);
    }
}

}  // namespace concealmentExpandTest
