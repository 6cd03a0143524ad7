#include "base/container/BuffersAllocator.h"

#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// A logger of its own per test; its lines read "LEVEL|message".
class BuffersAllocatorTest : public testing::Test {
protected:
    std::vector<std::string> lines() const { return log_.lines(); }

    CapturingLogger log_{"test.BuffersAllocator", UniLogger::LEVEL_DEBUG, "%p|%m"};
    UniLogger& logger_ = *log_.logger();
};

TEST_F(BuffersAllocatorTest, RoundsChunksToMultiplesOf32AndLogsTheTotal) {
    struct Case {
        int count;
        int size;
        int rounded;
        const char* line;
    };
    const Case cases[] = {
        {40, 1000, 1024,
         "INFO |Creating BuffersAllocator for 40 chunks of 1024 bytes each. Total bytes = 40960."},
        {500, 1792, 1792,
         "INFO |Creating BuffersAllocator for 500 chunks of 1792 bytes each. Total bytes = "
         "896000."},
        {2, 1, 32,
         "INFO |Creating BuffersAllocator for 2 chunks of 32 bytes each. Total bytes = 64."},
        {1, 33, 64,
         "INFO |Creating BuffersAllocator for 1 chunks of 64 bytes each. Total bytes = 64."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        log_.appender()->clear();
        BuffersAllocator pool(c.count, c.size, &logger_);
        EXPECT_EQ(pool.getChunkSize(), c.rounded);
        EXPECT_EQ(pool.getFreeCount(), c.count);
        ASSERT_FALSE(lines().empty());
        EXPECT_EQ(lines()[0], c.line);
    }
}

TEST_F(BuffersAllocatorTest, HandsOutDistinctAlignedChunksHighestFirst) {
    BuffersAllocator pool(40, 1000, &logger_);
    std::vector<unsigned char*> chunks;
    for (int i = 0; i < 40; ++i) {
        auto* chunk = static_cast<unsigned char*>(pool.allocate());
        ASSERT_NE(chunk, nullptr);
        std::memset(chunk, i, 1024);  // the whole rounded chunk is usable
        chunks.push_back(chunk);
    }
    for (int i = 1; i < 40; ++i) EXPECT_EQ(chunks[i - 1] - chunks[i], 1024);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(chunks[39]) % 16, 0u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(chunks[i][1023], i);
    for (unsigned char* chunk : chunks) pool.release(chunk);
}

TEST_F(BuffersAllocatorTest, ExhaustionAndLastInFirstOutReuse) {
    BuffersAllocator pool(40, 1000, &logger_);
    std::vector<void*> chunks;
    for (int i = 0; i < 40; ++i) chunks.push_back(pool.allocate());
    EXPECT_EQ(pool.getFreeCount(), 0);
    EXPECT_EQ(pool.allocate(), nullptr);

    pool.release(chunks[17]);
    EXPECT_EQ(pool.allocate(), chunks[17]);
    EXPECT_EQ(pool.allocate(), nullptr);

    pool.release(chunks[3]);
    pool.release(chunks[9]);
    EXPECT_EQ(pool.allocate(), chunks[9]);
    EXPECT_EQ(pool.allocate(), chunks[3]);
    for (void* chunk : chunks) pool.release(chunk);
    EXPECT_EQ(pool.getFreeCount(), 40);
}

TEST_F(BuffersAllocatorTest, ReleasingNullChangesNothing) {
    BuffersAllocator pool(4, 64, &logger_);
    void* first = pool.allocate();
    log_.appender()->clear();
    pool.release(nullptr);
    EXPECT_EQ(pool.getFreeCount(), 3);
    EXPECT_TRUE(lines().empty());
    pool.release(first);
}

TEST_F(BuffersAllocatorTest, RefusesForeignPointersAndDoubleReleases) {
    BuffersAllocator pool(4, 64, &logger_);
    auto* chunk = static_cast<unsigned char*>(pool.allocate());
    int outside = 0;
    void* const refused[] = {&outside, chunk + 1, chunk + 64 * 4};
    for (void* pointer : refused) pool.release(pointer);
    EXPECT_EQ(pool.getFreeCount(), 3);
    pool.release(chunk);
    pool.release(chunk);  // already free
    EXPECT_EQ(pool.getFreeCount(), 4);
    std::set<void*> handedOut;
    for (int i = 0; i < 4; ++i) handedOut.insert(pool.allocate());
    EXPECT_EQ(handedOut.size(), 4u);
    EXPECT_EQ(handedOut.count(nullptr), 0u);
    for (void* c : handedOut) pool.release(c);
    int refusals = 0;
    for (const std::string& line : lines()) refusals += line.find("refused") != std::string::npos;
    EXPECT_EQ(refusals, 4);
}

TEST_F(BuffersAllocatorTest, DestroyingWithChunksOutReportsTheCounts) {
    {
        BuffersAllocator pool(40, 1000, &logger_);
        pool.allocate();
        pool.allocate();
        pool.allocate();
        log_.appender()->clear();
    }
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0], "ERROR|Destroying BuffersAllocator with 3/40 chunks still allocated.");

    log_.appender()->clear();
    {
        BuffersAllocator pool(40, 1000, &logger_);
        pool.release(pool.allocate());
    }
    EXPECT_EQ(lines().size(), 1u);  // only the creation line
}

TEST_F(BuffersAllocatorTest, UnusablePoolsHandOutNothing) {
    struct Case {
        const char* name;
        int count;
        int size;
    };
    const Case cases[] = {
        {"no chunks", 0, 1000},
        {"negative count", -3, 1000},
        {"empty chunks", 10, 0},
        {"beyond 32 bits", 70000, 65536},
        {"chunk size beyond 32 bits", 1, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.appender()->clear();
        BuffersAllocator pool(c.count, c.size, &logger_);
        EXPECT_EQ(pool.allocate(), nullptr);
        EXPECT_EQ(pool.getFreeCount(), 0);
        ASSERT_FALSE(lines().empty());
        EXPECT_EQ(lines().back().rfind("ERROR|BuffersAllocator could not get a block", 0), 0u);
    }
}

TEST(BuffersAllocator, WorksWithoutALogger) {
    BuffersAllocator pool(2, 10, nullptr);
    EXPECT_EQ(pool.getChunkSize(), 32);
    void* a = pool.allocate();
    EXPECT_NE(a, nullptr);
    pool.release(&pool);  // refused silently
    BuffersAllocator unusable(0, 10, nullptr);
    EXPECT_EQ(unusable.allocate(), nullptr);
}  // destroyed with a chunk out, nothing to log to

TEST(BuffersAllocatorThreads, ConcurrentTakersNeverShareAChunk) {
    constexpr int kChunks = 16;
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    BuffersAllocator pool(kChunks, 64, nullptr);
    std::vector<std::thread> threads;
    std::atomic<int> collisions{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&pool, &collisions, t] {
            for (int round = 0; round < kRounds; ++round) {
                auto* chunk = static_cast<unsigned char*>(pool.allocate());
                if (!chunk) continue;
                // Stamp the chunk; another holder would overwrite the stamp.
                std::memset(chunk, t + 1, 64);
                for (int i = 0; i < 64; ++i) {
                    if (chunk[i] != t + 1) {
                        ++collisions;
                        break;
                    }
                }
                pool.release(chunk);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(collisions, 0);
    EXPECT_EQ(pool.getFreeCount(), kChunks);
}

}  // namespace
