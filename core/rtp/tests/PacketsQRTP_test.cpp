#include "rtp/queue/PacketsQRTP.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "H264TestSupport.h"
#include "testsupport/LogCapture.h"

using h264_test::Bytes;
using h264_test::rtpPacket;

namespace {

constexpr uint32_t kSsrcA = 0xAAAA0001;
constexpr uint32_t kSsrcB = 0xBBBB0002;
constexpr int kDelayMs = 200;
constexpr uint32_t kTicksPerMs = 90;

// The queue on a clock the test sets.
class ClockedQueue : public PacketsQRTP {
public:
    ClockedQueue(int maxPackets, int bytes, int delayMs = kDelayMs, int clockRate = 90000)
        : PacketsQRTP(maxPackets, bytes, true, delayMs, clockRate) {}
    uint32_t now = 0;

protected:
    uint32_t nowMs() const override { return now; }
};

// Holds the creator's reference for the test.
struct QueueRef {
    explicit QueueRef(ClockedQueue* queue) : q(queue) {}
    ~QueueRef() { q->release(); }
    ClockedQueue* operator->() const { return q; }
    ClockedQueue* q;
};

Bytes packet(uint16_t sequence, uint32_t timestamp, bool marker, uint32_t ssrc = kSsrcA,
             int payload = 20) {
    return rtpPacket(sequence, timestamp, marker, Bytes(static_cast<size_t>(payload), 0x33), 96,
                     ssrc);
}

bool push(const QueueRef& queue, const Bytes& p) {
    return queue->push(p.data(), static_cast<int>(p.size()));
}

// The sequence number of the popped packet, 0 when nothing was popped.
int popSequence(const QueueRef& queue) {
    Bytes buffer(2048);
    const int length = queue->pop(buffer.data(), static_cast<int>(buffer.size()));
    return length > 0 ? (buffer[2] << 8) | buffer[3] : length;
}

// The first time, from `from` on, at which the head packet can be popped.
uint32_t releaseTime(const QueueRef& queue, uint32_t from) {
    for (uint32_t t = from; t < from + 20000; ++t) {
        queue->now = t;
        if (popSequence(queue) > 0) return t;
    }
    return 0;
}

TEST(PacketsQRTP, RefusesShortPacketsAndWhatDoesNotFit) {
    QueueRef queue(new ClockedQueue(2, 4096));
    EXPECT_FALSE(queue->push(Bytes(11).data(), 11));
    EXPECT_FALSE(queue->push(nullptr, 40));
    EXPECT_EQ(queue->pop(Bytes(64).data(), 64), 0);  // nothing pushed yet
    EXPECT_TRUE(push(queue, packet(1, 0, false)));
    EXPECT_TRUE(push(queue, packet(2, 0, false)));
    EXPECT_FALSE(push(queue, packet(3, 0, false)));  // count limit
    QueueRef small(new ClockedQueue(0, 64));
    EXPECT_FALSE(push(small, packet(1, 0, false, kSsrcA, 60)));  // 72 + 4 bytes do not fit
    EXPECT_EQ(queue->getPlayoutDelay(), kDelayMs);
    QueueRef defaulted(new ClockedQueue(0, 64, -5, 0));
    EXPECT_EQ(defaulted->getClockRate(), 90000);
    EXPECT_EQ(defaulted->getPlayoutDelay(), 0);
}

TEST(PacketsQRTP, FrameLeavesAtTheDelayAfterTheAnchorsArrival) {
    LogCapture log("PacketsQRTP", UniLogger::LEVEL_DEBUG);
    QueueRef queue(new ClockedQueue(600, 409600));
    queue->now = 1000;
    ASSERT_TRUE(push(queue, packet(1, 1000, false)));
    ASSERT_TRUE(push(queue, packet(2, 1000 + 9000, false)));
    ASSERT_TRUE(push(queue, packet(3, 1000 + 9000, true)));
    // Packets without the marker bit leave at once, the frame's last one waits.
    EXPECT_EQ(popSequence(queue), 1);
    EXPECT_EQ(popSequence(queue), 2);
    EXPECT_EQ(popSequence(queue), 0);
    EXPECT_EQ(log.count("RTP AWAITING SN 3 delayNow=0 ms, delayRTP=100 ms, delta=300 ms "
                        "numPackets=1.",
                        UniLogger::LEVEL_WARN),
              1);
    queue->now = 1150;
    EXPECT_EQ(popSequence(queue), 0);
    EXPECT_EQ(log.count("delta=150 ms", UniLogger::LEVEL_DEBUG), 1);
    EXPECT_EQ(releaseTime(queue, 1151), 1300u);
    EXPECT_EQ(queue->getCount(), 0);
}

struct AnchorCase {
    const char* name;
    uint32_t firstTs;
    uint32_t secondTs;
    uint32_t secondSsrc;
    uint32_t pushedAt;
    uint32_t releasedAt;
};

class PacketsQRTPAnchorTest : public ::testing::TestWithParam<AnchorCase> {};

// The first packet (no marker) arrives at 1000 ms and is popped; the release
// time of the following marker packet shows which anchor it was paced by.
TEST_P(PacketsQRTPAnchorTest, MarkerPacketIsPacedByTheRightAnchor) {
    const AnchorCase& c = GetParam();
    QueueRef queue(new ClockedQueue(600, 409600));
    queue->now = 1000;
    ASSERT_TRUE(push(queue, packet(1, c.firstTs, false)));
    ASSERT_EQ(popSequence(queue), 1);
    queue->now = c.pushedAt;
    ASSERT_TRUE(push(queue, packet(2, c.secondTs, true, c.secondSsrc)));
    EXPECT_EQ(releaseTime(queue, c.pushedAt), c.releasedAt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PacketsQRTPAnchorTest,
    ::testing::Values(
        // 100 ms of RTP time after the anchor: 1000 + 100 + 200.
        AnchorCase{"same_stream", 1000, 1000 + 100 * kTicksPerMs, kSsrcA, 1050, 1300},
        // Another SSRC anchors on its own arrival: 5000 + 0 + 200.
        AnchorCase{"ssrc_change", 1000, 1000 + 100 * kTicksPerMs, kSsrcB, 5000, 5200},
        // A wrap of the timestamp is a small step forward, not a new anchor.
        AnchorCase{"timestamp_wrap", 0xFFFFFFF0u, 0x10 + 100 * kTicksPerMs - 32, kSsrcA, 1050,
                   1300},
        // More than 10 s after the anchor the stream re-anchors.
        AnchorCase{"reanchor_interval", 1000, 1000 + 1000 * kTicksPerMs, kSsrcA, 11001, 11201},
        // 10 s of RTP time past the last popped packet is a jump: released at once.
        AnchorCase{"timestamp_jump", 1000, 1000 + 10000 * kTicksPerMs, kSsrcA, 1050, 1050}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PacketsQRTP, StepBackwardsMakesANewAnchor) {
    QueueRef queue(new ClockedQueue(600, 409600));
    queue->now = 1000;
    ASSERT_TRUE(push(queue, packet(1, 90000, false)));
    ASSERT_EQ(popSequence(queue), 1);
    queue->now = 1100;
    ASSERT_TRUE(push(queue, packet(2, 45000, false)));  // half a second back
    ASSERT_TRUE(push(queue, packet(3, 45000 + 100 * kTicksPerMs, true)));
    EXPECT_EQ(popSequence(queue), 2);
    // Paced from the new anchor (1100 + 100 + 200), not the old one.
    EXPECT_EQ(releaseTime(queue, 1100), 1400u);
}

TEST(PacketsQRTP, ClearEmptiesAndReanchors) {
    QueueRef queue(new ClockedQueue(600, 409600));
    queue->now = 1000;
    ASSERT_TRUE(push(queue, packet(1, 1000, false)));
    ASSERT_TRUE(push(queue, packet(2, 1000, false)));
    queue->clear();
    EXPECT_EQ(queue->getCount(), 0);
    EXPECT_EQ(queue->getUsedSpace(), 0);
    queue->now = 3000;
    ASSERT_TRUE(push(queue, packet(3, 1000 + 100 * kTicksPerMs, true)));
    EXPECT_EQ(releaseTime(queue, 3000), 3200u);  // not 1300 of the old anchor
}

TEST(PacketsQRTP, TooSmallBufferCostsThePacket) {
    QueueRef queue(new ClockedQueue(600, 409600));
    ASSERT_TRUE(push(queue, packet(1, 0, false)));
    ASSERT_TRUE(push(queue, packet(2, 0, false)));
    Bytes small(16);
    EXPECT_EQ(queue->pop(small.data(), 16), -1);
    EXPECT_EQ(queue->getCount(), 1);
    EXPECT_EQ(popSequence(queue), 2);
}

struct KeepCase {
    const char* name;
    std::vector<bool> markers;
    int kept;
};

class PacketsQRTPKeepTest : public ::testing::TestWithParam<KeepCase> {};

TEST_P(PacketsQRTPKeepTest, KeepsTheOldestCompleteFrame) {
    const KeepCase& c = GetParam();
    QueueRef queue(new ClockedQueue(600, 409600, 0));
    queue->now = 1000;
    for (size_t i = 0; i < c.markers.size(); ++i) {
        ASSERT_TRUE(push(queue, packet(static_cast<uint16_t>(i + 1), 1000, c.markers[i], kSsrcA,
                                       static_cast<int>(10 + i))));
    }
    queue->keepOldestFrame();
    EXPECT_EQ(queue->getCount(), c.kept);
    for (int i = 0; i < c.kept; ++i) EXPECT_EQ(popSequence(queue), i + 1);
    EXPECT_EQ(popSequence(queue), 0);
    EXPECT_EQ(queue->getUsedSpace(), 0);
    // A new frame pushed after the cut still goes through.
    ASSERT_TRUE(push(queue, packet(50, 1000, true)));
    EXPECT_EQ(popSequence(queue), 50);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PacketsQRTPKeepTest,
    ::testing::Values(KeepCase{"two_frames", {false, true, false, true}, 2},
                      KeepCase{"first_packet_is_a_frame", {true, false, false}, 1},
                      KeepCase{"only_marker_is_newest", {false, false, true}, 0},
                      KeepCase{"no_marker", {false, false}, 0}, KeepCase{"empty", {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PacketsQRTP, KeepOldestFrameAsksForANewAnchor) {
    QueueRef queue(new ClockedQueue(600, 409600));
    queue->now = 1000;
    ASSERT_TRUE(push(queue, packet(1, 1000, true)));
    ASSERT_TRUE(push(queue, packet(2, 1000, false)));
    queue->keepOldestFrame();
    queue->now = 4000;
    ASSERT_TRUE(push(queue, packet(3, 1000 + 100 * kTicksPerMs, true)));
    EXPECT_EQ(releaseTime(queue, 4000), 4000u);  // the kept frame is long due
    EXPECT_EQ(releaseTime(queue, 4000), 4200u);  // the next one paced by the new anchor
}

// The video medium handler pushes on the receive side while the decoder's
// reader pops: every packet arrives once, whole and in order.
TEST(PacketsQRTPThreads, PushAndPopOnTwoThreads) {
    auto* queue = new PacketsQRTP(600, 409600, true, 0, 90000);
    constexpr int kPackets = 20000;
    std::atomic<bool> failed{false};
    std::thread producer([&] {
        for (int i = 0; i < kPackets; ++i) {
            const Bytes p =
                rtpPacket(static_cast<uint16_t>(i), 0, i % 4 == 3,
                          Bytes(static_cast<size_t>(8 + i % 64), static_cast<uint8_t>(i)));
            while (!queue->push(p.data(), static_cast<int>(p.size()))) std::this_thread::yield();
        }
    });
    std::thread consumer([&] {
        Bytes buffer(256);
        for (int expected = 0; expected < kPackets;) {
            const int length = queue->pop(buffer.data(), static_cast<int>(buffer.size()));
            if (length == 0) {
                std::this_thread::yield();
                continue;
            }
            const bool good =
                length == 12 + 8 + expected % 64 &&
                ((buffer[2] << 8) | buffer[3]) == (expected & 0xFFFF) &&
                buffer[static_cast<size_t>(length) - 1] == static_cast<uint8_t>(expected);
            if (!good) failed = true;
            ++expected;
        }
    });
    producer.join();
    consumer.join();
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(queue->getCount(), 0);
    queue->release();
}

}  // namespace
