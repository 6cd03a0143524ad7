// The clock drift of a stream's arrivals against its timestamps, on one
// clock and on two, through jitter, reordering, loss and wrapping clocks;
// the engine's inter-arrival figure on the same arrivals shows what the
// network statistics reported as skew before.

#include <gtest/gtest.h>

#include "jitterbuffer/control/ClockDrift.h"
#include "jitterbuffer/control/DelayEstimator.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 8000;
constexpr int kPacketSamples = 160;  // 20 ms
constexpr int kPullSamples = 80;     // 10 ms

struct DriftCase {
    const char* name;
    double skewPpm;   // the sender's clock runs this much slow
    double jitterMs;  // each packet delayed 0..jitterMs more (uniform)
    double seconds;
    double lossShare;  // packets dropped at random
    uint32_t firstTs;
    uint32_t firstArrival;
    bool known;  // the span suffices for the jitter
    double tolerancePpm;
};

struct Arrival {
    double atMs;
    uint32_t timestamp;
};

// The packets as they arrive, sorted by arrival time (so that jitter
// reorders them), with arrival times in whole milliseconds as the jitter
// buffer gets them.
std::vector<Arrival> arrivals(const DriftCase& c) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Arrival> out;
    const int packets = static_cast<int>(c.seconds * 1000 / 20);
    for (int i = 0; i < packets; ++i) {
        const double sentMs = i * 20.0 * (1.0 + c.skewPpm * 1e-6);
        const double delay = 5.0 + 0.3 * unit(random) + c.jitterMs * unit(random);
        if (unit(random) < c.lossShare) continue;
        out.push_back({sentMs + delay, c.firstTs + static_cast<uint32_t>(i * kPacketSamples)});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Arrival& a, const Arrival& b) { return a.atMs < b.atMs; });
    return out;
}

uint32_t arrivalSamples(const DriftCase& c, double atMs) {
    return c.firstArrival + static_cast<uint32_t>(std::floor(atMs)) * (kRate / 1000);
}

class ClockDriftCases : public ::testing::TestWithParam<DriftCase> {};

TEST_P(ClockDriftCases, SlopeOfTheLowerEnvelope) {
    const DriftCase& c = GetParam();
    ClockDriftInst drift;
    JbDriftReset(&drift);
    for (const Arrival& a : arrivals(c))
        JbDriftUpdate(&drift, a.timestamp, arrivalSamples(c, a.atMs), kRate);
    int32_t ppm = -1;
    EXPECT_EQ(c.known ? 1 : 0, JbDriftEstimate(&drift, kRate, &ppm));
    EXPECT_NEAR(c.known ? c.skewPpm : 0.0, ppm, c.tolerancePpm);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockDriftCases,
    ::testing::Values(DriftCase{"OneClockSteady", 0, 0, 11, 0, 1000, 5000, true, 20},
                      // A few seconds do not pin the drift down, and fewer
                      // still under 60 ms of jitter.
                      DriftCase{"OneClockShort", 0, 0, 5, 0, 1000, 5000, false, 0},
                      DriftCase{"OneClockJitter60Short", 0, 60, 11, 0, 1000, 5000, false, 0},
                      DriftCase{"OneClockJitter20", 0, 20, 11, 0, 1000, 5000, true, 200},
                      DriftCase{"OneClockJitter60", 0, 60, 15, 0, 1000, 5000, true, 200},
                      DriftCase{"OneClockJitter60Loss10", 0, 60, 15, 0.1, 1000, 5000, true, 200},
                      DriftCase{"SenderSlow", 500, 20, 12, 0, 1000, 5000, true, 100},
                      DriftCase{"SenderFast", -1000, 20, 12, 0.05, 1000, 5000, true, 100},
                      // Both clocks wrap during the stream.
                      DriftCase{"Wrapping", 300, 10, 12, 0, 0xFFFF0000u, 0xFFFFF000u, true, 100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClockDrift, NothingBeforeTenSeconds) {
    ClockDriftInst drift;
    JbDriftReset(&drift);
    int32_t ppm = -1;
    EXPECT_EQ(0, JbDriftEstimate(&drift, kRate, &ppm));
    EXPECT_EQ(0, ppm);
    const DriftCase c{"", 5000, 0, 9.5, 0, 0, 0, false, 0};
    for (const Arrival& a : arrivals(c))
        JbDriftUpdate(&drift, a.timestamp, arrivalSamples(c, a.atMs), kRate);
    EXPECT_EQ(0, JbDriftEstimate(&drift, kRate, &ppm));
    EXPECT_EQ(0, ppm);
}

// The engine's inter-arrival histogram fed the same jittered arrivals on one
// clock, with a pull every 10 ms as the player makes them: whole packets of
// pull time, rounded down, put its mean far below one packet.
TEST(ClockDrift, InterArrivalMeanIsNoClockDrift) {
    const DriftCase c{"", 0, 20, 12, 0, 1000, 5000, true, 0};
    DelayEstInst estimator{};
    JbResetDelayEstimator(&estimator, 60);
    ASSERT_EQ(0, JbSetPacketLength(&estimator, kPacketSamples, kRate));
    estimator.lastWasNoiseOrTone = 0;
    ClockDriftInst drift;
    JbDriftReset(&drift);
    double nextPullMs = 0;
    for (const Arrival& a : arrivals(c)) {
        for (; nextPullMs <= a.atMs; nextPullMs += 10)
            JbFilterLevel(0, &estimator, kPullSamples, 1);
        JbUpdateArrivalStats(&estimator, 60,
                             static_cast<uint16_t>((a.timestamp - c.firstTs) / kPacketSamples),
                             a.timestamp, kRate, 0, 0);
        JbDriftUpdate(&drift, a.timestamp, arrivalSamples(c, a.atMs), kRate);
    }
    EXPECT_LT(WebRtcNetEQ_AverageIAT(&estimator), -10000);
    int32_t ppm = 0;
    EXPECT_EQ(1, JbDriftEstimate(&drift, kRate, &ppm));
    EXPECT_NEAR(0, ppm, 200);
}

}  // namespace
