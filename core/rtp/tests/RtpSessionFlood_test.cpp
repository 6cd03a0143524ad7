// A flood of forged RTP from a socket off the media path into the audio port
// of a plain-RTP call, with ever new SSRCs (mixed payload types) or with the
// caller's own SSRC: the call's audio goes on both ways as it does without
// the flood, the flooded side keeps sending, and every forged datagram is
// refused and counted (by its address: the peer's is known).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "rtp/shared/RtpStats.h"
#include "testsupport/UdpToneCall.h"

namespace {

// Two seconds in CI; UNI_FLOOD_SECONDS=10 floods as long as a user's report did.
double floodSeconds() {
    const char* asked = std::getenv("UNI_FLOOD_SECONDS");
    const double seconds = asked != nullptr ? std::strtod(asked, nullptr) : 0;
    return seconds > 0 && seconds <= 600 ? seconds : 2.0;
}

constexpr int kFloodPerSecond = 20000;
constexpr double kSnrMarginDb = 3.0;
// A loaded machine can stall a 10 ms player in either call of a try; the
// flood's harm shows in every try.
constexpr int kTries = 3;

std::string figures(const udp_tone_call::Result& quiet, const udp_tone_call::Result& flooded) {
    return "SNR without the flood " + std::to_string(quiet.caller.toneSnrDb) + " / " +
           std::to_string(quiet.answerer.toneSnrDb) + " dB, with it " +
           std::to_string(flooded.caller.toneSnrDb) + " / " +
           std::to_string(flooded.answerer.toneSnrDb) + " dB (caller / answerer); answerer sent " +
           std::to_string(flooded.answerer.sent) + ", took in " +
           std::to_string(flooded.answerer.intoBuffer) + " of the caller's " +
           std::to_string(flooded.caller.sent) + "; " + std::to_string(flooded.forged) +
           " forged, " + std::to_string(flooded.answerer.stats.rxRtpRefusedSourceCount) +
           " refused by SSRC, " + std::to_string(flooded.answerer.stats.rxRtpRefusedAddressCount) +
           " by address";
}

void expectTheCallLeftAlone(udp_tone_call::Flood kind) {
    const double seconds = floodSeconds();
    std::string last;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        const udp_tone_call::Result quiet = udp_tone_call::run(seconds, 0);
        const udp_tone_call::Result flooded = udp_tone_call::run(seconds, kFloodPerSecond, kind);
        ASSERT_TRUE(quiet.ready);
        ASSERT_TRUE(flooded.ready);
        last = figures(quiet, flooded);

        const RtpStats& answerer = flooded.answerer.stats;
        EXPECT_GT(flooded.forged, kFloodPerSecond * seconds / 2) << last;
        // Refused, every one the socket handed on (the kernel may drop some
        // when the reader falls behind), and nothing else taken in: from
        // another address than the peer's they do not reach the SSRC check.
        const int refused = answerer.rxRtpRefusedSourceCount + answerer.rxRtpRefusedAddressCount;
        EXPECT_GT(answerer.rxRtpRefusedAddressCount, flooded.forged / 2) << last;
        EXPECT_EQ(answerer.rxUdpPacketsCount.get(),
                  answerer.rxRtpPacketsCount + refused + answerer.rxRtpDroppedQueueFullCount)
            << last;
        EXPECT_LE(answerer.rxRtpPacketsCount, flooded.caller.sent) << last;
        // Receiving does not stop sending.
        EXPECT_GE(flooded.answerer.sent, quiet.answerer.sent - 5) << last;
        EXPECT_GE(flooded.caller.intoBuffer, flooded.answerer.sent * 9 / 10) << last;

        if (flooded.caller.toneSnrDb >= quiet.caller.toneSnrDb - kSnrMarginDb &&
            flooded.answerer.toneSnrDb >= quiet.answerer.toneSnrDb - kSnrMarginDb) {
            std::printf("%.0f s, try %d: %s\n", seconds, attempt, last.c_str());
            return;
        }
    }
    ADD_FAILURE() << "the flood cost the call more than " << kSnrMarginDb << " dB in " << kTries
                  << " tries; the last: " << last;
}

TEST(ReceivedAudioFloodThreads, ForgedSourcesLeaveTheCallAlone) {
    expectTheCallLeftAlone(udp_tone_call::Flood::RANDOM_SOURCES);
}

TEST(ReceivedAudioFloodThreads, TheCallersSsrcFromAnotherPortLeavesTheCallAlone) {
    expectTheCallLeftAlone(udp_tone_call::Flood::CALLERS_SSRC);
}

}  // namespace
