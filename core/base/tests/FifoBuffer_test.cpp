#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "base/container/FifoBufferMT.h"
#include "base/container/FifoBufferST.h"

namespace {

std::vector<unsigned char> sequenceBytes(int count, int first = 0) {
    std::vector<unsigned char> bytes(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(first + i);
    return bytes;
}

// Both forms share one contract: run each behaviour on each.
class FifoBufferForms : public ::testing::TestWithParam<bool> {
protected:
    std::unique_ptr<FifoBuffer> make(int capacity) {
        if (GetParam()) return std::make_unique<FifoBufferMT>(capacity);
        return std::make_unique<FifoBufferST>(capacity);
    }
};

TEST_P(FifoBufferForms, HoldsCapacityMinusTwo) {
    auto fifo = make(10);
    EXPECT_EQ(fifo->getCapacity(), 10);
    EXPECT_EQ(fifo->getFreeSpace(), 8);
    EXPECT_EQ(fifo->getUsedSpace(), 0);
    const auto bytes = sequenceBytes(20);
    EXPECT_EQ(fifo->write(bytes.data(), 20), 8);
    EXPECT_EQ(fifo->getFreeSpace(), 0);
    EXPECT_EQ(fifo->getUsedSpace(), 8);
    EXPECT_EQ(fifo->write(bytes.data(), 1), 0);  // full: one more is refused
}

TEST_P(FifoBufferForms, FillExactlyThenOneMoreRefused) {
    auto fifo = make(100);
    const auto bytes = sequenceBytes(98);
    EXPECT_EQ(fifo->write(bytes.data(), 98), 98);
    EXPECT_EQ(fifo->write(bytes.data(), 1), 0);
    std::vector<unsigned char> out(98);
    EXPECT_EQ(fifo->read(out.data(), 200), 98);
    EXPECT_EQ(out, bytes);
    EXPECT_EQ(fifo->getFreeSpace(), 98);
}

TEST_P(FifoBufferForms, TinyCapacitiesBecomeTwoAndStoreNothing) {
    for (int capacity : {-5, 0, 1, 2}) {
        auto fifo = make(capacity);
        EXPECT_EQ(fifo->getCapacity(), 2) << capacity;
        const unsigned char byte = 1;
        EXPECT_EQ(fifo->write(&byte, 1), 0) << capacity;
        EXPECT_EQ(fifo->getFreeSpace(), 0);
        EXPECT_EQ(fifo->getUsedSpace(), 0);
    }
}

TEST_P(FifoBufferForms, WrapAroundKeepsOrder) {
    auto fifo = make(10);
    const auto first = sequenceBytes(6, 0);
    const auto second = sequenceBytes(6, 6);
    unsigned char out[8] = {};
    ASSERT_EQ(fifo->write(first.data(), 6), 6);
    ASSERT_EQ(fifo->read(out, 4), 4);
    EXPECT_EQ(fifo->getFreeSpace(), 6);
    EXPECT_EQ(fifo->write(second.data(), 6), 6);  // wraps past the end
    EXPECT_EQ(fifo->getUsedSpace(), 8);
    EXPECT_EQ(fifo->read(out, 8), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], 4 + i) << i;
    EXPECT_EQ(fifo->getUsedSpace(), 0);
}

TEST_P(FifoBufferForms, ManyWrapsAgainstReference) {
    // Odd sizes against a plain counter walk the positions through every wrap.
    auto fifo = make(37);
    unsigned next = 0;
    unsigned expected = 0;
    unsigned char in[23];
    unsigned char out[23];
    for (int round = 0; round < 500; ++round) {
        const int wantIn = 1 + round % 23;
        for (int i = 0; i < wantIn; ++i) in[i] = static_cast<unsigned char>(next + i);
        const int stored = fifo->write(in, wantIn);
        next += static_cast<unsigned>(stored);
        const int got = fifo->read(out, 1 + (round * 7) % 23);
        for (int i = 0; i < got; ++i) ASSERT_EQ(out[i], static_cast<unsigned char>(expected++));
        ASSERT_EQ(fifo->getUsedSpace() + fifo->getFreeSpace(), 35);
    }
}

TEST_P(FifoBufferForms, PeekAndDiscard) {
    auto fifo = make(16);
    const auto bytes = sequenceBytes(10);
    ASSERT_EQ(fifo->write(bytes.data(), 10), 10);
    unsigned char out[10] = {};
    EXPECT_EQ(fifo->peek(out, 4, 3), 4);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[3], 6);
    EXPECT_EQ(fifo->peek(out, 10, 8), 2);  // clipped at the used space
    EXPECT_EQ(fifo->peek(out, 4, 10), 0);  // offset == used
    EXPECT_EQ(fifo->peek(out, 4, -1), 0);
    EXPECT_EQ(fifo->getUsedSpace(), 10);   // peeking takes nothing
    EXPECT_EQ(fifo->read(nullptr, 3), 3);  // a null buffer drops bytes
    EXPECT_EQ(fifo->read(out, 1), 1);
    EXPECT_EQ(out[0], 3);
}

TEST_P(FifoBufferForms, NegativeSizesAndClear) {
    auto fifo = make(16);
    const auto bytes = sequenceBytes(5);
    unsigned char out[5];
    EXPECT_EQ(fifo->write(bytes.data(), -1), 0);
    ASSERT_EQ(fifo->write(bytes.data(), 5), 5);
    EXPECT_EQ(fifo->read(out, -1), 0);
    EXPECT_EQ(fifo->peek(out, -1, 0), 0);
    fifo->clear();
    EXPECT_EQ(fifo->getUsedSpace(), 0);
    EXPECT_EQ(fifo->getFreeSpace(), 14);
    EXPECT_EQ(fifo->read(out, 5), 0);
}

TEST_P(FifoBufferForms, CapacityChangeKeepsContentInOrder) {
    auto fifo = make(10);
    const auto bytes = sequenceBytes(8);
    unsigned char out[8];
    ASSERT_EQ(fifo->write(bytes.data(), 6), 6);
    ASSERT_EQ(fifo->read(out, 4), 4);
    ASSERT_EQ(fifo->write(bytes.data() + 6, 2), 2);  // content 4 5 6 7 across the wrap
    // Growing keeps the four bytes in order and makes room.
    ASSERT_TRUE(fifo->setCapacity(100));
    EXPECT_EQ(fifo->getUsedSpace(), 4);
    EXPECT_EQ(fifo->getFreeSpace(), 94);
    // Shrinking below what is held is refused and changes nothing.
    EXPECT_FALSE(fifo->setCapacity(5));
    EXPECT_EQ(fifo->getCapacity(), 100);
    // Shrinking to exactly what is held works, and the ring is then full.
    ASSERT_TRUE(fifo->setCapacity(6));
    EXPECT_EQ(fifo->getFreeSpace(), 0);
    EXPECT_EQ(fifo->read(out, 8), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], 4 + i);
}

TEST_P(FifoBufferForms, ShrinkingAnEmptyRingWithMovedPositions) {
    auto fifo = make(64);
    const auto bytes = sequenceBytes(50);
    unsigned char out[50];
    ASSERT_EQ(fifo->write(bytes.data(), 50), 50);
    ASSERT_EQ(fifo->read(out, 50), 50);  // positions now at 50
    ASSERT_TRUE(fifo->setCapacity(8));
    EXPECT_EQ(fifo->write(bytes.data(), 50), 6);
    EXPECT_EQ(fifo->read(out, 50), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], i);
}

INSTANTIATE_TEST_SUITE_P(STandMT, FifoBufferForms, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Locked" : "Unlocked"; });

TEST(FifoBufferST, TruncateDropsNewestBytes) {
    FifoBufferST fifo(10);
    const auto bytes = sequenceBytes(8);
    unsigned char out[8];
    ASSERT_EQ(fifo.write(bytes.data(), 6), 6);
    ASSERT_EQ(fifo.read(out, 5), 5);
    ASSERT_EQ(fifo.write(bytes.data(), 7), 7);  // 1 old byte, then 0..6 across the wrap
    EXPECT_FALSE(fifo.truncate(9));
    EXPECT_FALSE(fifo.truncate(-1));
    ASSERT_TRUE(fifo.truncate(3));
    EXPECT_EQ(fifo.getUsedSpace(), 3);
    EXPECT_EQ(fifo.read(out, 8), 3);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 1);
}

TEST(FifoBufferMTThreads, ProducerConsumerKeepsEveryByteInOrder) {
    FifoBufferMT fifo(257);
    constexpr uint32_t kTotal = 200000;
    std::thread producer([&] {
        uint32_t next = 0;
        unsigned char chunk[61];
        while (next < kTotal) {
            const int want = static_cast<int>(std::min<uint32_t>(sizeof chunk, kTotal - next));
            for (int i = 0; i < want; ++i) chunk[i] = static_cast<unsigned char>(next + i);
            const int stored = fifo.write(chunk, want);
            next += static_cast<uint32_t>(stored);
            if (stored == 0) std::this_thread::yield();
        }
    });
    uint32_t received = 0;
    bool inOrder = true;
    bool withinCapacity = true;
    unsigned char chunk[43];
    while (received < kTotal) {
        const int got = fifo.read(chunk, sizeof chunk);
        for (int i = 0; i < got; ++i) {
            inOrder = inOrder && chunk[i] == static_cast<unsigned char>(received + i);
        }
        received += static_cast<uint32_t>(got);
        if (got == 0) std::this_thread::yield();
        withinCapacity = withinCapacity && fifo.getUsedSpace() <= 255;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(withinCapacity);
    EXPECT_EQ(fifo.getUsedSpace(), 0);
}

}  // namespace
