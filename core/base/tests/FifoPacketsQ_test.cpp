#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "base/container/FifoPacketsQ.h"

namespace {

std::vector<unsigned char> packetBytes(int size, unsigned char seed) {
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(seed + i);
    return bytes;
}

TEST(FifoPacketsQ, PacketLimitRefusesNeverEvicts) {
    FifoPacketsQ queue(2, 1000, false);
    const auto a = packetBytes(10, 1);
    const auto b = packetBytes(20, 2);
    const auto c = packetBytes(30, 3);
    EXPECT_TRUE(queue.push(a.data(), 10));
    EXPECT_TRUE(queue.push(b.data(), 20));
    EXPECT_FALSE(queue.push(c.data(), 30));
    EXPECT_EQ(queue.getCount(), 2);

    // The refused packet left the older ones in place, oldest first.
    std::vector<unsigned char> out(64);
    EXPECT_EQ(queue.pop(out.data(), 64), 10);
    EXPECT_EQ(0, std::memcmp(out.data(), a.data(), 10));
    EXPECT_TRUE(queue.push(c.data(), 30));
    EXPECT_EQ(queue.pop(out.data(), 64), 20);
    EXPECT_EQ(0, std::memcmp(out.data(), b.data(), 20));
    EXPECT_EQ(queue.pop(out.data(), 64), 30);
    EXPECT_EQ(0, std::memcmp(out.data(), c.data(), 30));
    EXPECT_EQ(queue.pop(out.data(), 64), 0);
    EXPECT_EQ(queue.getCount(), 0);
}

TEST(FifoPacketsQ, ByteSpaceNeedsLengthPlusPrefix) {
    // A ring of 105 bytes holds 103: a 100-byte packet needs 104.
    FifoPacketsQ queue(0, 105, false);
    ASSERT_EQ(queue.getFreeSpace(), 103);
    const auto big = packetBytes(100, 0);
    EXPECT_FALSE(queue.push(big.data(), 100));
    EXPECT_EQ(queue.getUsedSpace(), 0);
    EXPECT_TRUE(queue.push(big.data(), 99));  // exactly 103
    EXPECT_EQ(queue.getFreeSpace(), 0);
    EXPECT_FALSE(queue.push(big.data(), 1));
    EXPECT_EQ(queue.getCount(), 1);
}

TEST(FifoPacketsQ, RefusesEmptyPackets) {
    FifoPacketsQ queue(0, 100, false);
    const unsigned char byte = 1;
    EXPECT_FALSE(queue.push(&byte, 0));
    EXPECT_FALSE(queue.push(&byte, -5));
    EXPECT_FALSE(queue.push(nullptr, 1));
    EXPECT_EQ(queue.getUsedSpace(), 0);
}

TEST(FifoPacketsQ, SmallBufferKeepsPacket) {
    FifoPacketsQ queue(0, 100, true);
    const auto p = packetBytes(20, 5);
    ASSERT_TRUE(queue.push(p.data(), 20));
    unsigned char out[20];
    EXPECT_EQ(queue.pop(out, 10), -1);
    EXPECT_EQ(queue.peekNextLength(), 20);
    EXPECT_EQ(queue.getCount(), 1);
    EXPECT_EQ(queue.pop(out, 20), 20);
    EXPECT_EQ(0, std::memcmp(out, p.data(), 20));
}

TEST(FifoPacketsQ, PeekAndDrop) {
    FifoPacketsQ queue(0, 100, false);
    EXPECT_EQ(queue.peekNextLength(), 0);
    unsigned char out[8] = {};
    EXPECT_EQ(queue.peek(out, 8), 0);
    EXPECT_TRUE(queue.dropNext());  // empty is not a failure

    const auto a = packetBytes(12, 10);
    const auto b = packetBytes(3, 50);
    ASSERT_TRUE(queue.push(a.data(), 12));
    ASSERT_TRUE(queue.push(b.data(), 3));
    EXPECT_EQ(queue.peek(out, 8), 8);  // first min(size, length) bytes
    EXPECT_EQ(0, std::memcmp(out, a.data(), 8));
    EXPECT_EQ(queue.getCount(), 2);
    EXPECT_TRUE(queue.dropNext());
    EXPECT_EQ(queue.getCount(), 1);
    EXPECT_EQ(queue.peek(out, 8), 3);
    EXPECT_EQ(queue.pop(nullptr, INT_MAX), 3);  // null buffer discards
    EXPECT_EQ(queue.getUsedSpace(), 0);
}

TEST(FifoPacketsQ, ClearResetAndCapacity) {
    FifoPacketsQ queue(1, 64, true);
    const auto p = packetBytes(10, 0);
    ASSERT_TRUE(queue.push(p.data(), 10));
    EXPECT_FALSE(queue.push(p.data(), 10));
    EXPECT_TRUE(queue.reset(3));
    EXPECT_EQ(queue.getCount(), 0);
    EXPECT_EQ(queue.getMaxPackets(), 3);
    EXPECT_EQ(queue.getUsedSpace(), 0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.push(p.data(), 10));
    EXPECT_FALSE(queue.push(p.data(), 10));

    // A capacity change keeps the stored packets readable and counted.
    EXPECT_TRUE(queue.setCapacity(200));
    EXPECT_EQ(queue.getCapacity(), 200);
    EXPECT_EQ(queue.getCount(), 3);
    EXPECT_FALSE(queue.setCapacity(20));  // 42 bytes held do not fit
    unsigned char out[10];
    EXPECT_EQ(queue.pop(out, 10), 10);
    EXPECT_EQ(0, std::memcmp(out, p.data(), 10));

    queue.clear();
    EXPECT_EQ(queue.getCount(), 0);
    EXPECT_EQ(queue.pop(out, 10), 0);
}

TEST(FifoPacketsQ, WrappingPacketsComeBackWhole) {
    // Record sizes that do not divide the ring put prefixes and bodies across
    // the wrap point.
    FifoPacketsQ queue(0, 61, false);
    std::vector<unsigned char> out(64);
    int pushed = 0;
    int popped = 0;
    for (int round = 0; round < 300; ++round) {
        const int size = 1 + (round * 13) % 29;
        const auto p = packetBytes(size, static_cast<unsigned char>(pushed));
        if (queue.push(p.data(), size)) {
            ++pushed;
        } else {
            const int n = queue.pop(out.data(), 64);
            ASSERT_GT(n, 0);
            ASSERT_EQ(out[0], static_cast<unsigned char>(popped));
            for (int i = 1; i < n; ++i) ASSERT_EQ(out[i], static_cast<unsigned char>(popped + i));
            ++popped;
        }
    }
    EXPECT_EQ(queue.getCount(), pushed - popped);
    EXPECT_GT(popped, 50);
}

// A derived queue cutting itself after its first packet, as the RTP queues do.
class CuttingQueue : public FifoPacketsQ {
public:
    using FifoPacketsQ::FifoPacketsQ;
    bool keepFirstOnly() {
        QueueLock lock(*this);
        int32_t length = 0;
        if (ring().peek(&length, LENGTH_PREFIX_SIZE, 0) < LENGTH_PREFIX_SIZE) return false;
        if (!ring().truncate(LENGTH_PREFIX_SIZE + length)) return false;
        setCount(1);
        return true;
    }
};

TEST(FifoPacketsQ, DerivedQueueCanCutAfterAPacket) {
    CuttingQueue queue(0, 100, true);
    const auto a = packetBytes(5, 1);
    const auto b = packetBytes(7, 2);
    ASSERT_TRUE(queue.push(a.data(), 5));
    ASSERT_TRUE(queue.push(b.data(), 7));
    ASSERT_TRUE(queue.keepFirstOnly());
    EXPECT_EQ(queue.getCount(), 1);
    EXPECT_EQ(queue.getUsedSpace(), 9);
    unsigned char out[8];
    EXPECT_EQ(queue.pop(out, 8), 5);
    EXPECT_EQ(queue.pop(out, 8), 0);
}

TEST(FifoPacketsQThreads, ProducerConsumerKeepsOrderAndContent) {
    FifoPacketsQ queue(16, 4096, true);
    constexpr uint32_t kPackets = 20000;
    std::atomic<int> refused{0};
    std::thread producer([&] {
        unsigned char packet[300];
        for (uint32_t n = 0; n < kPackets;) {
            const int size = 4 + static_cast<int>(n % 290);
            std::memcpy(packet, &n, sizeof n);
            for (int i = 4; i < size; ++i) packet[i] = static_cast<unsigned char>(n + i);
            if (queue.push(packet, size)) {
                ++n;
            } else {
                refused.fetch_add(1, std::memory_order_relaxed);
                std::this_thread::yield();
            }
        }
    });
    uint32_t expected = 0;
    bool intact = true;
    unsigned char packet[300];
    while (expected < kPackets) {
        const int size = queue.pop(packet, sizeof packet);
        if (size == 0) {
            std::this_thread::yield();
            continue;
        }
        uint32_t n = 0;
        std::memcpy(&n, packet, sizeof n);
        intact = intact && size == 4 + static_cast<int>(n % 290) && n == expected;
        for (int i = 4; i < size; ++i)
            intact = intact && packet[i] == static_cast<unsigned char>(n + i);
        ++expected;
    }
    producer.join();
    EXPECT_TRUE(intact);
    EXPECT_EQ(queue.getCount(), 0);
    EXPECT_EQ(queue.getUsedSpace(), 0);
}

}  // namespace
