// Accelerate and preemptive expand with their pitch tools: one period of a
// tone removed or added, the refused short input, the low-energy path, the
// parabolic fit and the peak search, and (under AddressSanitizer) the reads of
// the peak search and of merge's lag search at their furthest reach.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "jitterbuffer/PlayoutLoop.h"
#include "jitterbuffer/signal/JbSignal.h"

namespace timeStretchTest {

constexpr int kRates[] = {8000, 16000, 32000, 48000};

struct Signal {
    std::unique_ptr<SignalInst> inst = std::make_unique<SignalInst>();
    StereoSyncInfo sync{};
    std::vector<int16_t> scratch = std::vector<int16_t>(kJbMergeScratchLen);

    explicit Signal(int rate) {
        inst->callMs = 10;
        inst->msInfo = &sync;
        EXPECT_EQ(JbSignalInit(inst.get(), static_cast<uint16_t>(rate)), 0);
    }
};

std::vector<int16_t> tone(double hz, int rate, int count, double amplitude) {
    std::vector<int16_t> v(count);
    for (int i = 0; i < count; ++i)
        v[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
    return v;
}

TEST(TimeStretch, ToneAt8kHzLosesExactlyOnePeriodWithModeDone) {
    Signal s(8000);
    const std::vector<int16_t> in = tone(200, 8000, 240, 10000);
    std::vector<int16_t> out(in.size());
    int outLen = 0;
    ASSERT_EQ(JbAccelerate(s.inst.get(), s.scratch.data(), in.data(), 240, out.data(), &outLen, 0),
              0);
    EXPECT_EQ(outLen, 200);
    EXPECT_EQ(s.inst->lastMode, kModeAccelerateDone);
    EXPECT_EQ(s.inst->stats.accelerateSamples, 40);
    // One whole period removed: the output continues the tone without a jump.
    for (int i = 0; i < 200; ++i) EXPECT_NEAR(out[i], in[i < 80 ? i : i + 40], 200) << i;
}

TEST(TimeStretch, ToneGainsExactlyOnePeriodWithPreemptiveExpand) {
    for (int rate : kRates) {
        Signal s(rate);
        const int fs = rate / 8000;
        const int f = fs == 6 ? 6 : fs;
        const int n = 240 * f;
        const std::vector<int16_t> in = tone(200, rate, n, 10000);
        std::vector<int16_t> out(n + 120 * f);
        int outLen = 0;
        ASSERT_EQ(JbPreemptiveExpand(s.inst.get(), s.scratch.data(), in.data(), n, 0, out.data(),
                                     &outLen, 0),
                  0);
        const int period = rate / 200;
        EXPECT_NEAR(outLen - n, period, f) << rate;
        EXPECT_EQ(s.inst->lastMode, kModePreemptiveDone) << rate;
    }
}

TEST(TimeStretch, InputOfTwoHundredThirtyEightBlocksIsRefusedUnchanged) {
    for (int rate : kRates) {
        Signal s(rate);
        const int n = 238 * JbFsMult(rate);
        const std::vector<int16_t> in = tone(200, rate, n, 10000);
        std::vector<int16_t> out(n + 1, 0);
        int outLen = 0;
        EXPECT_EQ(
            JbAccelerate(s.inst.get(), s.scratch.data(), in.data(), n, out.data(), &outLen, 0),
            -1000)
            << rate;
        EXPECT_EQ(outLen, n);
        EXPECT_EQ(s.inst->lastMode, kModeAccelerateFailed);
        EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin())) << rate;
        EXPECT_EQ(JbPreemptiveExpand(s.inst.get(), s.scratch.data(), in.data(), n, 0, out.data(),
                                     &outLen, 0),
                  -1000);
        EXPECT_EQ(s.inst->lastMode, kModePreemptiveFailed);
    }
}

TEST(TimeStretch, QuietNoiseIsShortenedWithLowEnergyMode) {
    Signal s(8000);
    std::vector<int16_t> in(240);
    uint32_t seed = 1;
    for (int16_t& v : in) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<int16_t>(static_cast<int>((seed >> 16) & 15) -
                                 8);  // far below the noise level
    }
    std::vector<int16_t> out(240);
    int outLen = 0;
    ASSERT_EQ(JbAccelerate(s.inst.get(), s.scratch.data(), in.data(), 240, out.data(), &outLen, 0),
              0);
    EXPECT_EQ(s.inst->lastMode, kModeAccelerateLowEnergy);
    EXPECT_LT(outLen, 240);
    EXPECT_GE(outLen, 240 - 120);
}

TEST(TimeStretch, NoiseOnlyAndMasterSlaveRules) {
    Signal s(16000);
    const std::vector<int16_t> in = tone(200, 16000, 480, 10000);
    std::vector<int16_t> out(480 + 240);
    int outLen = 0;
    ASSERT_EQ(JbAccelerate(s.inst.get(), s.scratch.data(), in.data(), 480, out.data(), &outLen, 1),
              0);
    EXPECT_EQ(outLen, 480 - 128);
    EXPECT_EQ(s.inst->lastMode, kModeAccelerateLowEnergy);
    ASSERT_EQ(JbPreemptiveExpand(s.inst.get(), s.scratch.data(), in.data(), 480, 0, out.data(),
                                 &outLen, 1),
              0);
    EXPECT_EQ(outLen, 480 + 128);
    EXPECT_EQ(out[480], in[0]);

    s.inst->msInfo = nullptr;
    EXPECT_EQ(JbAccelerate(s.inst.get(), s.scratch.data(), in.data(), 480, out.data(), &outLen, 0),
              -1007);
    s.inst->msInfo = &s.sync;
    s.sync.role = 3;
    EXPECT_EQ(JbAccelerate(s.inst.get(), s.scratch.data(), in.data(), 480, out.data(), &outLen, 0),
              -1007);
    // A master publishes its lag; a slave told that the master skipped skips too.
    s.sync.role = 1;
    ASSERT_EQ(JbAccelerate(s.inst.get(), s.scratch.data(), in.data(), 480, out.data(), &outLen, 0),
              0);
    EXPECT_NEAR(s.sync.bestLag, 80, 2);
    s.sync.role = 2;
    s.sync.masterNote = 1;
    ASSERT_EQ(JbAccelerate(s.inst.get(), s.scratch.data(), in.data(), 480, out.data(), &outLen, 0),
              0);
    EXPECT_EQ(outLen, 480);
    EXPECT_EQ(s.inst->lastMode, kModeAccelerateFailed);
}

TEST(TimeStretch, ParabolicFitAndPeakDetect) {
    for (int16_t f : {1, 2, 4, 6}) {
        const int16_t flat[] = {500, 500, 500};
        int16_t pos = 7;
        int16_t value = 0;
        JbParabolicFit(flat, &pos, &value, f);
        EXPECT_EQ(value, 500);
        EXPECT_EQ(pos, 2 * f * 7);
        // A peak leaning right lands right of the centre, and below the
        // neighbour-free maximum of the parabola.
        const int16_t right[] = {100, 1000, 900};
        pos = 7;
        JbParabolicFit(right, &pos, &value, f);
        EXPECT_GT(pos, 2 * f * 7);
        EXPECT_LE(pos, 2 * f * 7 + f);
        EXPECT_GE(value, 1000);
    }
    // Three peaks never come from one neighbourhood.
    std::vector<int16_t> data = {0, 10, 50, 49, 48, 10, 0, 30, 5, 0, 20, 0, 0};
    int16_t pos[3];
    int16_t val[3];
    JbPeakDetect(data.data(), 12, 3, 1, pos, val);
    for (int a = 0; a < 3; ++a) {
        for (int b = a + 1; b < 3; ++b)
            EXPECT_GT(std::abs(pos[a] - pos[b]), 4) << pos[a] << " " << pos[b];
    }
    EXPECT_NEAR(pos[0], 4, 1);
}

// The peak search reads the value just past its range when the maximum is the
// range's last value: an exactly sized heap array (one readable zero past the
// range) shows any further read to AddressSanitizer.
TEST(TimeStretch, PeakSearchReachesOneValuePastItsRange) {
    for (int16_t f : {1, 2, 4, 6}) {
        for (int peaks : {1, 3}) {
            const int length = 51;
            auto data = std::make_unique<int16_t[]>(length + 1);
            for (int i = 0; i < length; ++i) data[i] = static_cast<int16_t>(i * 10);
            data[length] = 0;
            std::vector<int16_t> pos(peaks);
            std::vector<int16_t> val(peaks);
            EXPECT_EQ(JbPeakDetect(data.get(), length, peaks, f, pos.data(), val.data()), 0);
            const int last = peaks == 1 ? length - 1 : length - 2;
            EXPECT_NEAR(pos[0], 2 * f * last, f) << f;
        }
    }
}

// Merge's lag search starts s / (2 x FSMULT) values into its correlation and
// spans K values: with many unplayed samples, a short decoded frame and the
// largest lags it reaches far past the K computed values. The scratch area is
// an exactly sized heap block, so AddressSanitizer shows any read past it;
// what is read there is zero.
TEST(TimeStretch, MergeLagSearchAtTheLargestLagsStaysInsideItsScratch) {
    for (int rate : kRates) {
        Signal s(rate);
        const int f = JbFsMult(rate);
        auto scratch = std::make_unique<int16_t[]>(kJbMergeScratchLen);
        // A low voice (long period) fills the history, so that the lags are large.
        const std::vector<int16_t> voice = tone(8000.0 / 119.0, rate, s.inst->bufEnd, 12000);
        std::copy(voice.begin(), voice.end(), s.inst->sampleBuf);
        std::vector<int16_t> out(kSampleBufLen + 2048);
        int len = 0;
        ASSERT_EQ(WebRtcNetEQ_Expand(s.inst.get(), scratch.get(), out.data(), &len, 0), 0);
        s.inst->lastMode = kModeExpand;
        s.inst->conceal.maxLag = static_cast<int16_t>(120 * f);  // the largest lag
        s.inst->playPos = 0;  // everything unplayed: s is as large as it gets
        std::vector<int16_t> decoded = tone(8000.0 / 119.0, rate, s.inst->callSamples, 12000);
        int outLen = 0;
        ASSERT_EQ(JbMerge(s.inst.get(), scratch.get(), decoded.data(),
                          static_cast<int>(decoded.size()), out.data(), &outLen),
                  0)
            << rate;
        const int unplayed = std::min(s.inst->bufEnd, 1260);
        EXPECT_GE(outLen, s.inst->callSamples + s.inst->conceal.overlapLength - unplayed) << rate;
        EXPECT_EQ(s.inst->lastMode, kModeMerge);
    }
}

}  // namespace timeStretchTest
