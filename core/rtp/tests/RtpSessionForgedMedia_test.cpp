// Forged RTP that borrows the peer's stream (its SSRC, sequence numbers
// running ahead) and arrives as from the peer's own address, into a protected
// call's received audio: every forged packet fails SRTP authentication at the
// intake and costs its check alone. The genuine tone is taken in whole, the
// sequence and jitter state is that of the same call without the forgery,
// and the tone played during the forgery is within 3 dB of the tone before.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rtp/session/RtpSession.h"
#include "rtp/shared/RtpStats.h"
#include "testsupport/ReceivedAudioPath.h"

namespace {

using received_audio::AttackResult;
using received_audio::Forgery;

constexpr int kPackets = 400;  // 8 s of 20 ms packets
constexpr int kForgeryFromMs = 3000;
constexpr int kForgeryToMs = 7000;
constexpr double kSnrMarginDb = 3.0;

struct Row {
    const char* name;
    int perSecond;
    RtpSession::ReceiveOrder order;
    bool repairWait;  // NACK negotiated: a gap holds sequence order for 200 ms
};

constexpr auto kArrival = RtpSession::ReceiveOrder::ARRIVAL;
constexpr auto kSequence = RtpSession::ReceiveOrder::SEQUENCE;
const Row kRows[] = {
    {"50 a second, arrival order", 50, kArrival, false},
    {"200 a second, arrival order", 200, kArrival, false},
    {"20000 a second, arrival order", 20000, kArrival, false},
    {"50 a second, arrival order, NACK", 50, kArrival, true},
    {"50 a second, sequence order", 50, kSequence, false},
    {"200 a second, sequence order, NACK", 200, kSequence, true},
    {"2000 a second, sequence order, NACK", 2000, kSequence, true},
};

std::string figures(const AttackResult& quiet, const AttackResult& forged) {
    const RtpStats& stats = forged.run.stats;
    char text[400];
    std::snprintf(text, sizeof text,
                  "SNR %.1f dB before, %.1f dB during the forgery (%.1f / %.1f dB without it); "
                  "%d forged, %d failed authentication; %d queue full; %d of %d genuine taken in",
                  forged.toneSnrBeforeDb, forged.toneSnrDuringDb, quiet.toneSnrBeforeDb,
                  quiet.toneSnrDuringDb, forged.forged,
                  stats.rxSrtpDecryptErrors + stats.rxSrtpDuplicateCount,
                  stats.rxRtpDroppedQueueFullCount.get(), forged.run.intoBuffer, forged.run.sent);
    return text;
}

TEST(RtpSessionForgedMedia, ForgedSrtpOfTheStreamCostsOnlyItsCheck) {
    // A network with jitter and no loss: what is lost is the forgery's doing.
    const std::vector<double> trace = received_audio::uniformTrace(kPackets, 20, 30, 0, 7);
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const AttackResult quiet = received_audio::runAttacked(
            trace, row.order, row.repairWait, true, Forgery{0, kForgeryFromMs, kForgeryToMs});
        const AttackResult forged =
            received_audio::runAttacked(trace, row.order, row.repairWait, true,
                                        Forgery{row.perSecond, kForgeryFromMs, kForgeryToMs});
        const std::string measured = figures(quiet, forged);
        std::printf("%s: %s\n", row.name, measured.c_str());
        ASSERT_EQ(quiet.run.sent, kPackets);
        // Sequence order drops what arrives behind the gap wait, with or
        // without the forgery.
        ASSERT_GT(quiet.run.intoBuffer, kPackets * 9 / 10) << measured;
        EXPECT_EQ(forged.forged, row.perSecond * (kForgeryToMs - kForgeryFromMs) / 1000);

        const RtpStats& a = forged.run.stats;
        const RtpStats& q = quiet.run.stats;
        // Each forged packet failed its check (or, its number behind the
        // replay window, was refused as a replay) and went no further.
        EXPECT_EQ(a.rxSrtpDecryptErrors + a.rxSrtpDuplicateCount, forged.forged) << measured;
        EXPECT_EQ(a.rxUdpPacketsCount, kPackets + forged.forged) << measured;
        EXPECT_EQ(a.rxRtpDroppedQueueFullCount, 0) << measured;
        EXPECT_EQ(forged.run.intoBuffer, quiet.run.intoBuffer) << measured;
        // The numbering and the jitter estimate saw the genuine packets only.
        EXPECT_EQ(a.rxRtpPacketsCount, q.rxRtpPacketsCount) << measured;
        EXPECT_EQ(a.rxRtpPacketsLostCount, q.rxRtpPacketsLostCount) << measured;
        EXPECT_EQ(a.rxRtpSeqnResyncs, q.rxRtpSeqnResyncs) << measured;
        EXPECT_EQ(a.rxRtpOooPacketsCount, q.rxRtpOooPacketsCount) << measured;
        EXPECT_EQ(a.rxRtpPacketsLostCountAfterNack, q.rxRtpPacketsLostCountAfterNack) << measured;
        EXPECT_EQ(a.rxRtpJitter.get(), q.rxRtpJitter.get()) << measured;
        EXPECT_EQ(a.rxPreviousTimestamp.get(), q.rxPreviousTimestamp.get()) << measured;
        // What the loudspeaker played.
        EXPECT_GE(forged.toneSnrDuringDb, forged.toneSnrBeforeDb - kSnrMarginDb) << measured;
        EXPECT_GE(forged.toneSnrDuringDb, quiet.toneSnrDuringDb - kSnrMarginDb) << measured;
    }
}

}  // namespace
