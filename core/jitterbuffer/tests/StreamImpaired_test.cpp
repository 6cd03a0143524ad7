// Streams of 20 ms packets of 16-bit PCM speech through the engine, set up
// as the audio codec layer's jitter class sets it up, at 8, 16, 32 and
// 48 kHz, with the network's faults: random loss, arrival jitter (which
// also reorders), and a sender clock 1 % fast or slow. The player pulls 10 ms
// every 10 ms. Checked: no "RECOUT_ERROR_SAMPLEUNDERRUN" (2003) after the
// first second; the share of concealed audio follows the loss rate; the
// buffer settles near the level the inter-arrival histogram of the same
// arrivals predicts; with a skewed sender clock the buffer stays bounded
// because the engine compresses or stretches time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "jitterbuffer/WebRtcNetEQ.h"
#include "jitterbuffer/tests/support/NetEqFixture.h"
#include "testsupport/AudioTestSignal.h"

namespace {

constexpr int kPacketMs = 20;
constexpr int kPullMs = 10;
constexpr int kUnderrunError = 2003;

struct Impairment {
    double lossPercent;
    double jitterMs;   // each packet delayed uniform 0..jitterMs
    double clockSkew;  // sender's packets this much closer or further apart
    int seconds;
};

struct Arrival {
    int index;    // packet number
    double atMs;  // arrival time
};

std::vector<Arrival> makeArrivals(const Impairment& impairment, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const int packets = impairment.seconds * 1000 / kPacketMs;
    std::vector<Arrival> out;
    for (int i = 0; i < packets; ++i) {
        const bool lost = i >= 1000 / kPacketMs && uniform(random) * 100.0 < impairment.lossPercent;
        const double delay = uniform(random) * impairment.jitterMs;
        if (lost) continue;
        out.push_back({i, i * kPacketMs * (1.0 - impairment.clockSkew) + delay});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Arrival& a, const Arrival& b) { return a.atMs < b.atMs; });
    return out;
}

// The buffer level the delay estimator aims at for these arrivals: the
// inter-arrival time in whole packets (with the same correction for missing
// and late sequence numbers), its histogram, and the smallest level whose
// tail beyond it holds at most 5 % of the arrivals.
int predictedLevelPackets(const std::vector<Arrival>& arrivals) {
    std::vector<int> histogram(65, 0);
    int counted = 0;
    for (size_t k = 1; k < arrivals.size(); ++k) {
        const double gapMs = arrivals[k].atMs - arrivals[k - 1].atMs;
        int iat = static_cast<int>(gapMs / kPacketMs);
        const int step = arrivals[k].index - arrivals[k - 1].index;
        if (step > 1) iat = std::max(0, iat - (step - 1));
        if (step <= 0) iat += 1 - step;
        ++histogram[static_cast<size_t>(std::min(iat, 64))];
        ++counted;
    }
    int tail = counted - histogram[0];
    int level = 0;
    while (level < 64 && tail > counted / 20) {
        ++level;
        tail -= histogram[static_cast<size_t>(level)];
    }
    return std::max(level, 1);
}

struct StreamResult {
    int underrunsAfterFirstSecond = 0;
    double expandShare = 0;  // of the whole run after the first second
    double compressShare = 0;
    double stretchShare = 0;
    double meanBufferMs = 0;  // over the second half
    int maxBufferMs = 0;      // over the second half
    double meanTargetMs = 0;  // over the second half
};

StreamResult runStream(int rate, const Impairment& impairment,
                       const std::vector<Arrival>& arrivals) {
    const int n = rate * kPacketMs / 1000;
    const std::vector<int16_t> speech = makeSpeechLikeSignal(rate, impairment.seconds);
    netEqTest::Engine engine(rate);
    StreamResult result;
    std::vector<int16_t> out;
    size_t next = 0;
    const int pulls = impairment.seconds * 1000 / kPullMs;
    double expanded = 0, compressed = 0, stretched = 0;
    int seconds = 0, halfSeconds = 0;
    double bufferSum = 0, targetSum = 0;
    bool started = false;
    for (int t = 0; t < pulls; ++t) {
        const double now = t * kPullMs;
        while (next < arrivals.size() && arrivals[next].atMs <= now) {
            const int i = arrivals[next].index;
            if (static_cast<size_t>((i + 1) * n) <= speech.size()) {
                engine.insert(static_cast<uint16_t>(i), static_cast<uint32_t>(i * n),
                              speech.data() + i * n, n, static_cast<uint32_t>(now * rate / 1000));
            }
            started = true;
            ++next;
        }
        if (!started) continue;
        if (engine.pull(out) != 0 && now >= 1000 &&
            WebRtcNetEQ_LastErrorCode(engine.inst) == kUnderrunError) {
            ++result.underrunsAfterFirstSecond;
        }
        if ((t + 1) % (1000 / kPullMs) == 0) {
            NetworkStatsRecord stats;
            WebRtcNetEQ_ReadNetworkStats(engine.inst, &stats);
            ++seconds;
            if (seconds > 1) {
                expanded += stats.expandRateQ14;
                compressed += stats.compressRateQ14;
                stretched += stats.stretchRateQ14;
            }
            if (seconds > impairment.seconds / 2) {
                ++halfSeconds;
                bufferSum += stats.bufferMs;
                targetSum += stats.targetBufferMs;
                result.maxBufferMs = std::max<int>(result.maxBufferMs, stats.bufferMs);
            }
        }
    }
    const double counted = std::max(1, seconds - 1) * 16384.0;
    result.expandShare = expanded / counted;
    result.compressShare = compressed / counted;
    result.stretchShare = stretched / counted;
    result.meanBufferMs = bufferSum / std::max(1, halfSeconds);
    result.meanTargetMs = targetSum / std::max(1, halfSeconds);
    return result;
}

void print(int rate, const char* what, const StreamResult& r) {
    std::printf(
        "%5d Hz %-22s underruns %d, expand %.3f, compress %.3f, stretch %.3f, buffer mean %.0f ms "
        "(max %d), target %.0f ms\n",
        rate, what, r.underrunsAfterFirstSecond, r.expandShare, r.compressShare, r.stretchShare,
        r.meanBufferMs, r.maxBufferMs, r.meanTargetMs);
}

class StreamImpaired : public ::testing::TestWithParam<int> {};

TEST_P(StreamImpaired, ConcealedShareFollowsTheLossRate) {
    const int rate = GetParam();
    for (double loss : {2.0, 10.0}) {
        SCOPED_TRACE(loss);
        const Impairment impairment{loss, 0.0, 0.0, 12};
        const std::vector<Arrival> arrivals = makeArrivals(impairment, 5);
        const double actualLoss =
            1.0 - static_cast<double>(arrivals.size()) / (impairment.seconds * 1000 / kPacketMs);
        const StreamResult r = runStream(rate, impairment, arrivals);
        print(rate, loss < 5 ? "loss 2 %" : "loss 10 %", r);
        EXPECT_EQ(r.underrunsAfterFirstSecond, 0);
        // Each lost 20 ms is concealed; a little more may be expanded while
        // the merge after it catches up.
        EXPECT_GT(r.expandShare, 0.7 * actualLoss);
        EXPECT_LT(r.expandShare, 1.5 * actualLoss + 0.01);
    }
}

TEST_P(StreamImpaired, BufferSettlesNearTheHistogramsLevel) {
    const int rate = GetParam();
    const Impairment impairment{5.0, 60.0, 0.0, 20};
    const std::vector<Arrival> arrivals = makeArrivals(impairment, 9);
    const int predictedMs = predictedLevelPackets(arrivals) * kPacketMs;
    const StreamResult r = runStream(rate, impairment, arrivals);
    print(rate, "loss 5 %, jitter 60 ms", r);
    std::printf("        predicted level %d ms\n", predictedMs);
    EXPECT_EQ(r.underrunsAfterFirstSecond, 0);
    EXPECT_NEAR(r.meanTargetMs, predictedMs, kPacketMs);
    EXPECT_NEAR(r.meanBufferMs, predictedMs, 2.0 * kPacketMs);
}

TEST_P(StreamImpaired, SkewedSenderClockKeepsTheBufferBounded) {
    const int rate = GetParam();
    for (double skew : {0.01, -0.01}) {
        SCOPED_TRACE(skew);
        const Impairment impairment{0.0, 20.0, skew, 20};
        const std::vector<Arrival> arrivals = makeArrivals(impairment, 13);
        const int predictedMs = predictedLevelPackets(arrivals) * kPacketMs;
        const StreamResult r = runStream(rate, impairment, arrivals);
        print(rate, skew > 0 ? "sender 1 % fast" : "sender 1 % slow", r);
        EXPECT_EQ(r.underrunsAfterFirstSecond, 0);
        // Twenty seconds of 1 % skew would be 200 ms one way or the other:
        // the engine compresses the surplus of a fast sender away, and fills
        // the shortfall of a slow one by stretching (and some concealment).
        EXPECT_LT(r.maxBufferMs, predictedMs + 3 * kPacketMs);
        EXPECT_GT(r.meanBufferMs, 0.5 * kPacketMs);
        if (skew > 0) {
            EXPECT_GT(r.compressShare, 0.8 * skew);
        } else {
            EXPECT_GT(r.stretchShare, 0.25 * -skew);
            EXPECT_GT(r.stretchShare + r.expandShare, 0.8 * -skew);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, StreamImpaired, ::testing::Values(8000, 16000, 32000, 48000));

}  // namespace
