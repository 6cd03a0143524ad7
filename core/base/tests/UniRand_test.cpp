#include "base/math/UniRand.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(UniRand, EmptyRangesGiveZero) {
    UniRand* rand = UniRand::getInstance();
    EXPECT_EQ(rand->getRange(5, 5), 0);
    EXPECT_EQ(rand->getRange(6, 5), 0);
    EXPECT_EQ(rand->getDouble(2.0, 2.0), 0.0);
    EXPECT_EQ(rand->getDouble(3.0, 2.0), 0.0);
}

TEST(UniRand, RangesAreCoveredEvenly) {
    UniRand* rand = UniRand::getInstance();
    std::array<int, 6> counts{};
    const int draws = 60000;
    for (int i = 0; i < draws; ++i) {
        const int value = rand->getRange(1, 6);
        ASSERT_GE(value, 1);
        ASSERT_LE(value, 6);
        ++counts[static_cast<size_t>(value - 1)];
    }
    for (int count : counts) {
        // Expected 10000 each; a standard deviation is about 91.
        EXPECT_GT(count, 9000);
        EXPECT_LT(count, 11000);
    }
}

TEST(UniRand, ExtremeRangesStayInsideTheirBounds) {
    UniRand* rand = UniRand::getInstance();
    bool negative = false;
    bool positive = false;
    for (int i = 0; i < 200; ++i) {
        const int full = rand->getRange(INT_MIN, INT_MAX);
        negative |= full < 0;
        positive |= full > 0;
        const int top = rand->getRange(INT_MAX - 1, INT_MAX);
        EXPECT_GE(top, INT_MAX - 1);
        const int bottom = rand->getRange(INT_MIN, INT_MIN + 2);
        EXPECT_LE(bottom, INT_MIN + 2);
        const double d = rand->getDouble(-1.5, 2.5);
        EXPECT_GE(d, -1.5);
        EXPECT_LE(d, 2.5);
    }
    EXPECT_TRUE(negative);
    EXPECT_TRUE(positive);
}

TEST(UniRand, IntsAndBytesUseAllTheirBits) {
    UniRand rand;
    std::array<int, 32> ones{};
    const int draws = 4000;
    for (int i = 0; i < draws; ++i) {
        const unsigned value = static_cast<unsigned>(rand.getInt());
        for (int bit = 0; bit < 32; ++bit) ones[static_cast<size_t>(bit)] += (value >> bit) & 1;
    }
    for (int count : ones) {
        // Expected 2000; a standard deviation is about 32.
        EXPECT_GT(count, 1700);
        EXPECT_LT(count, 2300);
    }
    int byteSum = 0;
    for (int i = 0; i < draws; ++i) {
        const int byte = rand.getByte();
        ASSERT_GE(byte, 0);
        ASSERT_LE(byte, 255);
        byteSum += byte;
    }
    EXPECT_NEAR(byteSum / static_cast<double>(draws), 127.5, 6.0);
}

TEST(UniRand, ByteRunsNeverRepeat) {
    // Every call draws fresh bytes: no table cycles, however many are taken.
    UniRand* rand = UniRand::getInstance();
    std::vector<std::array<unsigned char, 128>> runs(4);
    for (auto& run : runs) rand->getBytes(run.data(), static_cast<unsigned>(run.size()));
    for (size_t i = 0; i < runs.size(); ++i) {
        for (size_t j = i + 1; j < runs.size(); ++j) EXPECT_NE(runs[i], runs[j]);
    }
    std::vector<unsigned char> large(100000, 0);
    rand->getBytes(large.data(), static_cast<unsigned>(large.size()));
    int zeros = 0;
    for (unsigned char b : large) zeros += b == 0;
    EXPECT_LT(zeros, 1000);      // about 390 expected
    rand->getBytes(nullptr, 5);  // nothing to fill, nothing happens
}

TEST(UniRand, SeedIsKeptButGivesNoReproducibleOutput) {
    UniRand a;
    UniRand b;
    EXPECT_TRUE(a.setSeed(42));
    EXPECT_TRUE(b.setSeed(42));
    EXPECT_EQ(a.getSeed(), 42);
    std::array<unsigned char, 32> x{};
    std::array<unsigned char, 32> y{};
    a.getBytes(x.data(), 32);
    b.getBytes(y.data(), 32);
    EXPECT_NE(x, y);
    EXPECT_EQ(UniRand::getInstance(), UniRand::getInstance());
}

TEST(UniRandThreads, ConcurrentDrawsShareNoState) {
    std::vector<std::thread> threads;
    std::array<int, 4> outOfRange{};
    for (size_t t = 0; t < outOfRange.size(); ++t) {
        threads.emplace_back([t, &outOfRange] {
            UniRand* rand = UniRand::getInstance();
            unsigned char bytes[16];
            for (int i = 0; i < 2000; ++i) {
                const int v = rand->getRange(10, 20);
                if (v < 10 || v > 20) ++outOfRange[t];
                rand->getBytes(bytes, sizeof bytes);
                rand->setSeed(i);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int count : outOfRange) EXPECT_EQ(count, 0);
}

}  // namespace
