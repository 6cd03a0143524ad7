// Received audio from the RTP session into the jitter buffer
// (testsupport/ReceivedAudioPath.h): late packets reach the buffer, loss
// reads as what was dropped without long fades or bursts, the skew of one
// clock reads near zero. The adaptive engine fed the same arrivals directly
// and speexdsp's jitter buffer are the references for late audio. Fake
// clock, no threads.

#include <gtest/gtest.h>

#include <cmath>

#include "testsupport/JitterDelayComparison.h"
#include "testsupport/ReceivedAudioPath.h"

namespace {

using received_audio::Result;
using received_audio::run;
using received_audio::uniformTrace;
using Order = RtpSession::ReceiveOrder;

constexpr int kPackets = 500;  // 10 s

::testing::AssertionResult described(bool ok, const char* what, const Result& r) {
    auto result = ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
    return result << what << ": into the buffer " << r.intoBuffer << " of " << r.sent - r.dropped
                  << ", loss " << r.lossPercent << " %, concealed " << r.concealedPercent
                  << " %, SNR " << r.toneSnrDb << " dB, longest fade " << r.longestFadeMs
                  << " ms, worst 10 ms block " << r.worstBlockSnrDb << " dB";
}

// 60 ms of jitter on every packet: in arrival order every packet reaches the
// buffer, which plays the tone as it plays a call without jitter, and loses
// no more than the engine fed the arrivals directly or speexdsp's buffer. The
// session's sequence order (kept for the consumers that need it) gives up
// what came after the next packet.
TEST(ReceivedAudio, LatePacketsReachTheBuffer) {
    const Result steady = run(uniformTrace(kPackets, 20, 0, 0, 1), Order::ARRIVAL);
    const std::vector<double> trace = uniformTrace(kPackets, 20, 60, 0, 1);
    const Result arrival = run(trace, Order::ARRIVAL);
    const Result sequence = run(trace, Order::SEQUENCE);
    const double engineLate = 100.0 * jitter_delay::runEngine(trace).lateShare;
    const double speexLate = 100.0 * jitter_delay::runSpeex(trace).lateShare;

    EXPECT_TRUE(described(arrival.intoBuffer == kPackets, "arrival order", arrival));
    EXPECT_LE(arrival.lossPercent, 1.0);
    EXPECT_LE(arrival.concealedPercent, engineLate + 1.0);
    EXPECT_LE(arrival.concealedPercent, speexLate + 1.0);
    EXPECT_TRUE(described(arrival.toneSnrDb >= steady.toneSnrDb - 3.0, "arrival order", arrival))
        << "without jitter " << steady.toneSnrDb << " dB";
    EXPECT_GT(arrival.bufferMs, 0);
    EXPECT_EQ(kPackets, arrival.stats.rxRtpPacketsCountAfterNack);
    EXPECT_GT(arrival.stats.rxRtpLateDeliveredCount, kPackets / 10);

    EXPECT_TRUE(described(sequence.intoBuffer < kPackets * 9 / 10, "sequence order", sequence));
}

// A tenth of the packets dropped on top of 60 ms of jitter, on a session that
// waits 200 ms for repairs in sequence order (a call that negotiated NACK or
// FEC): in arrival order the buffer's loss reads as the dropped share, and
// each loss is concealed alone, without the long fade and the burst at its
// end that a delivery held back for a repair that never comes brings.
TEST(ReceivedAudio, LossReadsAsWhatWasDroppedWithoutFades) {
    const std::vector<double> trace = uniformTrace(kPackets, 20, 60, 0.1, 2);
    const Result arrival = run(trace, Order::ARRIVAL, true);
    const Result held = run(trace, Order::SEQUENCE, true);
    const double droppedPercent = 100.0 * arrival.dropped / arrival.sent;

    EXPECT_TRUE(
        described(arrival.intoBuffer == arrival.sent - arrival.dropped, "arrival order", arrival));
    EXPECT_NEAR(droppedPercent, arrival.lossPercent, 2.5);
    EXPECT_LE(arrival.concealedPercent, droppedPercent + 2.5);
    EXPECT_TRUE(described(arrival.longestFadeMs <= 40 && arrival.worstBlockSnrDb >= 12.0,
                          "arrival order", arrival));
    EXPECT_TRUE(described(arrival.toneSnrDb >= held.toneSnrDb + 3.0, "arrival order", arrival))
        << "held for repairs: " << held.toneSnrDb << " dB";

    EXPECT_TRUE(described(held.longestFadeMs >= 60 || held.worstBlockSnrDb < 10.0,
                          "held for repairs", held));
}

// Sender and receiver on one clock: the skew reads within 200 ppm once twelve
// seconds pinned it down, and is not given after five.
TEST(ReceivedAudio, SkewOfOneClock) {
    for (const double jitterMs : {0.0, 20.0}) {
        const Result longer = run(uniformTrace(600, 20, jitterMs, 0.02, 3), Order::ARRIVAL);
        EXPECT_TRUE(longer.skewKnown) << jitterMs;
        EXPECT_LE(std::abs(longer.skewPpm), 200) << jitterMs;
        const Result shorter = run(uniformTrace(250, 20, jitterMs, 0.02, 3), Order::ARRIVAL);
        EXPECT_FALSE(shorter.skewKnown) << jitterMs;
    }
}

}  // namespace
