// The audio receive path's ordering stage: arrivals in any order come out in
// sequence order; a gap is waited for, then given up; late and second copies
// are dropped and counted.
#include "media/handler/MediumAudioReorder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct Arrival {
    uint16_t sequence;
    uint32_t atMs;
};

struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    std::vector<uint16_t> handedOn;
    int late;
    int reordered;
    int givenUp;
};

std::vector<uint16_t> play(const std::vector<Arrival>& arrivals, MediumAudioReorder& stage) {
    std::vector<uint16_t> out;
    unsigned char bytes[PacketRtp::FIXED_HEADER_SIZE + 4] = {};
    for (const Arrival& a : arrivals) {
        PacketRtp packet(bytes, sizeof bytes);
        packet.setVersion(2);
        packet.setSsrc(0x1234);
        packet.setSequenceNumber(a.sequence);
        packet.setTimestamp(a.sequence * 160u);
        packet.encode();
        stage.offer(packet, a.atMs, a.atMs,
                    [&](PacketRtp& p, uint32_t) { out.push_back(p.getSequenceNumber()); });
    }
    return out;
}

TEST(MediumAudioReorder, ArrivalsComeOutInSequenceOrder) {
    const Case cases[] = {
        {"in order", {{1, 0}, {2, 20}, {3, 40}}, {1, 2, 3}, 0, 0, 0},
        {"one overtaken", {{1, 0}, {3, 40}, {2, 45}, {4, 60}}, {1, 2, 3, 4}, 0, 1, 0},
        {"across the wrap",
         {{65534, 0}, {0, 40}, {65535, 45}, {1, 60}},
         {65534, 65535, 0, 1},
         0,
         1,
         0},
        // The wait (20 ms on a stream that showed no lateness) has run out
        // by the arrival of 4, which the arrival of 5 judges by; 2 comes
        // after it was given up.
        {"a gap given up",
         {{1, 0}, {3, 40}, {4, 60}, {5, 80}, {2, 90}, {6, 100}},
         {1, 3, 4, 5, 6},
         1,
         0,
         1},
        // A receiver that was held up reads what queued in one burst: 5 and
        // 6 find 2 missing 60 ms after 3 came, but the wait is judged by the
        // arrival before 5 (3's) and not within the burst, and 2 and 4 are
        // next in it.
        {"a burst after a stall",
         {{1, 0}, {3, 20}, {5, 80}, {6, 80}, {2, 81}, {4, 82}, {7, 100}},
         {1, 2, 3, 4, 5, 6, 7},
         0,
         2,
         0},
        {"a second copy", {{1, 0}, {3, 40}, {3, 41}, {2, 45}}, {1, 2, 3}, 1, 1, 0},
        {"far ahead starts again", {{1, 0}, {200, 20}, {201, 40}}, {1, 200, 201}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediumAudioReorder stage;
        EXPECT_EQ(c.handedOn, play(c.arrivals, stage));
        EXPECT_EQ(c.late, stage.lateCount());
        EXPECT_EQ(c.reordered, stage.reorderedCount());
        EXPECT_EQ(c.givenUp, stage.givenUpCount());
    }
}

// A packet that filled its gap 45 ms after the one past it lengthens the
// wait to that plus the margin, within the bounds; it halves back later.
TEST(MediumAudioReorder, TheWaitFollowsTheLatenessSeen) {
    MediumAudioReorder stage;
    EXPECT_EQ(MediumAudioReorder::kMinWaitMs, stage.waitMs());
    play({{1, 0}, {3, 40}, {2, 85}}, stage);
    EXPECT_EQ(45 + MediumAudioReorder::kMarginMs, stage.waitMs());
    // Now a 50 ms hold is waited for: 5 arrives 50 ms after 6.
    EXPECT_EQ((std::vector<uint16_t>{4, 5, 6}), play({{4, 100}, {6, 140}, {5, 190}}, stage));
    EXPECT_EQ(0, stage.givenUpCount());
    play({{7, 200 + 2 * MediumAudioReorder::kPeakHalfLifeMs}}, stage);
    play({{9, 240 + 2 * MediumAudioReorder::kPeakHalfLifeMs},
          {8, 241 + 2 * MediumAudioReorder::kPeakHalfLifeMs}},
         stage);
    EXPECT_LT(stage.waitMs(), 45);
    // Never beyond the bound, however late a packet came.
    play({{11, 20000}, {10, 20500}}, stage);
    EXPECT_EQ(MediumAudioReorder::kMaxWaitMs, stage.waitMs());
}

// While the line says how long it plays on, the stage waits up to twice the
// lateness seen (from kMinLineWaitMs) instead of at most kMaxWaitMs: under a
// normal jitter of 60 ms deviation a packet comes some 250 ms after the ones
// that overtook it, 12 packets behind. On the clock's own wait it is given
// up and comes too late.
TEST(MediumAudioReorder, WhileTheLineDecidesALatePacketIsWaitedFor) {
    // 1 arrives; 2 is 250 ms late; 3..14 come in between, 20 ms apart; 2
    // first showed a lateness of 150 ms (the peak the wait doubles).
    std::vector<Arrival> learn = {{1, 0}, {3, 10}, {2, 160}};
    std::vector<Arrival> late = {{4, 200}};
    for (uint16_t n = 6; n <= 17; ++n) late.push_back({n, uint32_t(200 + 20 * (n - 5))});
    late.push_back({5, 450});
    std::vector<uint16_t> inOrder;
    for (uint16_t n = 4; n <= 17; ++n) inOrder.push_back(n);
    for (bool line : {false, true}) {
        SCOPED_TRACE(line ? "the line decides" : "the clock's wait");
        MediumAudioReorder stage;
        stage.setLineDecides(line);
        EXPECT_EQ(line ? MediumAudioReorder::kMinLineWaitMs : MediumAudioReorder::kMinWaitMs,
                  stage.waitMs());
        play(learn, stage);
        EXPECT_EQ(line ? 2 * 150 + MediumAudioReorder::kMarginMs : MediumAudioReorder::kMaxWaitMs,
                  stage.waitMs());
        const std::vector<uint16_t> out = play(late, stage);
        if (line) {
            EXPECT_EQ(inOrder, out);
            EXPECT_EQ(0, stage.givenUpCount());
            EXPECT_EQ(0, stage.lateCount());
        } else {
            EXPECT_EQ(13u, out.size());  // 5 given up, 4 and 6..17 handed on
            EXPECT_EQ(1, stage.givenUpCount());
            EXPECT_EQ(1, stage.lateCount());
        }
    }
}

}  // namespace

namespace {

// Giving the gaps up (the line is about to run dry) hands on everything held
// at once, in order, each gap counted given up; what fills a gap afterwards is
// late.
TEST(MediumAudioReorder, GivingTheGapsUpHandsOnAllThatIsHeld) {
    MediumAudioReorder stage;
    // 1, then 3 and 5 to 6 within the wait: 2 and 4 missing.
    std::vector<uint16_t> out = play({{1, 0}, {3, 5}, {5, 10}, {6, 12}}, stage);
    EXPECT_EQ(out, std::vector<uint16_t>({1}));
    ASSERT_EQ(stage.held(), 3);
    stage.giveUpGaps([&](PacketRtp& p, uint32_t) { out.push_back(p.getSequenceNumber()); });
    EXPECT_EQ(out, std::vector<uint16_t>({1, 3, 5, 6}));
    EXPECT_EQ(stage.held(), 0);
    EXPECT_EQ(stage.givenUpCount(), 2);
    const std::vector<uint16_t> after = play({{2, 14}, {7, 15}}, stage);
    EXPECT_EQ(after, std::vector<uint16_t>({7}));
    EXPECT_EQ(stage.lateCount(), 1);
}

}  // namespace
