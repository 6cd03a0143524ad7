// A stream of 20 ms packets of speech-like 16-bit PCM through the engine at
// every rate, without jitter or loss: once playout has started and the
// buffer has reached its level (the first pulls stretch the audio until the
// filtered level meets the target), the output is the input, sample for
// sample, after one constant delay.

#include <gtest/gtest.h>

#include "jitterbuffer/tests/support/NetEqFixture.h"
#include "testsupport/AudioTestSignal.h"

#include <vector>

namespace {

using netEqTest::Engine;

// The delay at which out[i] == in[i - delay] for every i from `from` on up
// to the last `tail` input samples (the stream's end runs dry), or -1.
int constantDelay(const std::vector<int16_t>& in, const std::vector<int16_t>& out, size_t from,
                  int maxDelay, size_t tail) {
    for (int d = 0; d <= maxDelay; ++d) {
        bool same = true;
        size_t compared = 0;
        for (size_t i = from; i < out.size() && same; ++i) {
            if (i < static_cast<size_t>(d) || i - d + tail >= in.size()) continue;
            same = out[i] == in[i - d];
            ++compared;
        }
        if (same && compared > in.size() / 2) return d;
    }
    return -1;
}

class NetEqStreamTest : public ::testing::TestWithParam<int> {};

TEST_P(NetEqStreamTest, NoJitterNoLossIsTheInputAfterAConstantDelay) {
    const int rate = GetParam();
    Engine engine(rate);
    const std::vector<int16_t> in = makeSpeechLikeSignal(rate, 3.0);
    const int packet = rate / 50;  // 20 ms
    const int pullSamples = rate / 100;
    std::vector<int16_t> out;
    int packets = static_cast<int>(in.size()) / packet;
    int sent = 0;
    int errors = 0;
    for (int pullIndex = 0; pullIndex < packets * 2 + 20; ++pullIndex) {
        // A packet every second pull, arriving just before it.
        if (pullIndex % 2 == 0 && sent < packets) {
            ASSERT_EQ(
                0, engine.insert(static_cast<uint16_t>(sent), static_cast<uint32_t>(sent * packet),
                                 in.data() + sent * packet, packet,
                                 static_cast<uint32_t>(pullIndex * pullSamples)));
            ++sent;
        }
        if (engine.pull(out) != 0) ++errors;
    }
    EXPECT_EQ(0, errors) << WebRtcNetEQ_LastErrorCode(engine.inst);
    // The level settles within the first half second.
    const size_t settled = static_cast<size_t>(rate / 2);
    ASSERT_LT(settled, out.size());
    const int delay = constantDelay(in, out, settled, rate / 5, static_cast<size_t>(rate / 10));
    EXPECT_GE(delay, 0) << "output is not a delayed copy of the input at " << rate;
    EXPECT_LE(delay, rate / 10) << "at most 100 ms behind";
}

INSTANTIATE_TEST_SUITE_P(Rates, NetEqStreamTest, ::testing::Values(8000, 16000, 32000, 48000));

}  // namespace

namespace {

// Pulls before the first packet conceal at the engine's rate; the stream
// that follows plays without a failed pull.
TEST_P(NetEqStreamTest, PullsBeforeTheFirstPacketDoNotStallPlayout) {
    const int rate = GetParam();
    Engine engine(rate);
    const std::vector<int16_t> in = makeSpeechLikeSignal(rate, 1.0);
    const int packet = rate / 50;
    std::vector<int16_t> out;
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(0, engine.pull(out)) << i << ": " << WebRtcNetEQ_LastErrorCode(engine.inst);
    }
    const int packets = static_cast<int>(in.size()) / packet;
    for (int pull = 0; pull < 2 * packets; ++pull) {
        if (pull % 2 == 0) {
            const int k = pull / 2;
            ASSERT_EQ(0, engine.insert(static_cast<uint16_t>(k), static_cast<uint32_t>(k * packet),
                                       in.data() + k * packet, packet,
                                       static_cast<uint32_t>((12 + pull) * rate / 100)));
        }
        ASSERT_EQ(0, engine.pull(out)) << pull << ": " << WebRtcNetEQ_LastErrorCode(engine.inst);
    }
    EXPECT_EQ(static_cast<size_t>((12 + 2 * packets) * rate / 100), out.size());
}

}  // namespace

namespace {

// Sequence numbers and timestamps that wrap during the stream change nothing.
TEST(NetEqStreamWrapTest, WrappingSequenceAndTimestamp) {
    const int rate = 16000;
    Engine engine(rate);
    const std::vector<int16_t> in = makeSpeechLikeSignal(rate, 3.0);
    const int packet = rate / 50;
    const int packets = static_cast<int>(in.size()) / packet;
    const uint32_t firstTs = 0xFFFFFFFFu - 20u * static_cast<uint32_t>(packet);
    const uint16_t firstSeq = 65520;
    std::vector<int16_t> out;
    for (int pull = 0; pull < 2 * packets; ++pull) {
        if (pull % 2 == 0) {
            const int k = pull / 2;
            ASSERT_EQ(0, engine.insert(static_cast<uint16_t>(firstSeq + k),
                                       firstTs + static_cast<uint32_t>(k * packet),
                                       in.data() + k * packet, packet,
                                       0xFFFFF000u + static_cast<uint32_t>(pull * rate / 100)));
        }
        ASSERT_EQ(0, engine.pull(out)) << pull << ": " << WebRtcNetEQ_LastErrorCode(engine.inst);
    }
    const int delay = constantDelay(in, out, static_cast<size_t>(rate / 2), rate / 5,
                                    static_cast<size_t>(rate / 10));
    EXPECT_GE(delay, 0);
    ReceptionReport report;
    ASSERT_EQ(0, WebRtcNetEQ_PeekReceptionStats(engine.inst, &report));
    EXPECT_EQ(65536u + static_cast<uint16_t>(firstSeq + packets - 1), report.extendedHighestSeq);
    EXPECT_EQ(0u, report.cumulativeLost);
    EXPECT_EQ(0u, report.jitter);
}

}  // namespace
