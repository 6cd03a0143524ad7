// The receiver's reckoning of its audio stream's transit: the depth a line
// should hold after a block so that the latest packets would have come in
// time.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "media/handler/MediumAudioTransit.h"

namespace {

constexpr int kRate = 48000;
constexpr uint32_t kSsrc = 0x1234;
constexpr uint32_t kStep = 960;  // 20 ms

uint32_t timestampOf(int packet) {
    return 5000u + kStep * uint32_t(packet);
}

// A packet every 20 ms, each after the same transit: the depth wanted after a
// block delivered as it arrived is the margin and the block's own audio; one
// packet 150 ms later than the rest raises it by that for the six seconds of
// the window, counted although it came too late to play, then no more; a new
// SSRC starts over.
TEST(MediumAudioTransit, TheDepthFollowsTheLatestTransitOfTheWindow) {
    MediumAudioTransit transit;
    const uint32_t start = 100000;
    const auto arrive = [&](int packet, int lateMs) {
        const uint32_t at = start + uint32_t(20 * packet + lateMs);
        transit.noteArrival(kSsrc, timestampOf(packet), kRate, at);
        return at;
    };
    for (int p = 0; p < 50; ++p) arrive(p, 0);
    const int own = 20;
    const auto wantedAt = [&](int packet, uint32_t at) {
        return transit.wantedDepthMs(kSsrc, timestampOf(packet), kRate, own, at);
    };
    EXPECT_EQ(wantedAt(49, start + 20 * 49), MediumAudioTransit::kMarginMs + own);
    EXPECT_EQ(transit.spreadMs(), 0);
    // Packet 50 comes 150 ms late (after 51 to 57); the rest on time.
    for (int p = 51; p < 58; ++p) arrive(p, 0);
    arrive(50, 150);
    EXPECT_EQ(transit.spreadMs(), 150);
    const uint32_t at58 = arrive(58, 0);
    EXPECT_NEAR(wantedAt(58, at58), 150 + MediumAudioTransit::kMarginMs + own, 1);
    // A block delivered 30 ms after its arrival wants 30 ms less.
    EXPECT_NEAR(wantedAt(58, at58 + 30), 120 + MediumAudioTransit::kMarginMs + own, 1);
    // Seven seconds on the window no longer holds it.
    int p = 59;
    for (; p < 59 + 350; ++p) arrive(p, 0);
    EXPECT_EQ(transit.spreadMs(), 0);
    EXPECT_EQ(wantedAt(p - 1, start + uint32_t(20 * (p - 1))), MediumAudioTransit::kMarginMs + own);
    // Another SSRC: nothing known of it yet.
    EXPECT_EQ(transit.wantedDepthMs(0x9999, timestampOf(0), kRate, own, start), 0);
    transit.noteArrival(0x9999, 77, kRate, start + 20000);
    EXPECT_EQ(transit.wantedDepthMs(0x9999, 77, kRate, own, start + 20000),
              MediumAudioTransit::kMarginMs + own);
}

// Under a normal jitter the highest transit of the first second lies well
// under what the next seconds bring; the depth wanted is at least four
// deviations over the mean from the first second on, which the highest of
// the next five seconds stays under.
TEST(MediumAudioTransit, UnderNormalJitterTheDepthCoversWhatComesLater) {
    for (double deviation : {10.0, 40.0, 60.0}) {
        SCOPED_TRACE(deviation);
        MediumAudioTransit transit;
        std::mt19937 draws(11);
        std::normal_distribution<double> delay(3 * deviation, deviation);
        const uint32_t start = 5000;
        std::vector<double> delays;
        for (int p = 0; p < 300; ++p) delays.push_back(std::max(0.0, delay(draws)));
        for (int p = 0; p < 50; ++p)
            transit.noteArrival(kSsrc, timestampOf(p), kRate,
                                start + uint32_t(20 * p + std::lround(delays[size_t(p)])));
        // The wanted delay behind the media clock: the depth of a block
        // delivered at its media time (transit 0) less its own audio.
        const int wantedDelay =
            transit.wantedDepthMs(kSsrc, timestampOf(49), kRate, 0, start + 20 * 49);
        double later = 0;
        for (int p = 50; p < 300; ++p) later = std::max(later, delays[size_t(p)]);
        EXPECT_GT(wantedDelay, later - delays[0]);
        // And not much more: the mean and five deviations.
        EXPECT_LT(wantedDelay, 3 * deviation + 5 * deviation + MediumAudioTransit::kMarginMs);
    }
}

}  // namespace
