#include "log/stats/detail/MeasureSampleQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using measure_detail::MeasureSampleQueue;

namespace {

constexpr int kNumericOverhead = 13;  // kind, name length, value
constexpr int kTextOverhead = 9;      // kind, name length, text length

TEST(MeasureSampleQueue, RecordsTakeTheirPackedSizeAndComeBackInOrder) {
    MeasureSampleQueue queue(1000);
    ASSERT_TRUE(queue.pushValue("jitter", 12.5));
    EXPECT_EQ(queue.getUsedSpace(), 6 + kNumericOverhead);
    ASSERT_TRUE(queue.pushText("codec", "opus/48000"));
    EXPECT_EQ(queue.getUsedSpace(), 6 + kNumericOverhead + 5 + 10 + kTextOverhead);
    ASSERT_TRUE(queue.pushText("", nullptr));  // empty name, null text as ""

    auto sample = std::make_unique<MeasureSampleQueue::Sample>();
    EXPECT_EQ(queue.pop(*sample), 6 + kNumericOverhead);
    EXPECT_EQ(sample->kind, 'D');
    EXPECT_STREQ(sample->name, "jitter");
    EXPECT_EQ(sample->value, 12.5);

    EXPECT_EQ(queue.pop(*sample), 5 + 10 + kTextOverhead);
    EXPECT_EQ(sample->kind, 'T');
    EXPECT_STREQ(sample->name, "codec");
    EXPECT_STREQ(sample->text, "opus/48000");
    EXPECT_EQ(sample->textLength, 10);

    EXPECT_EQ(queue.pop(*sample), kTextOverhead);
    EXPECT_STREQ(sample->name, "");
    EXPECT_STREQ(sample->text, "");

    EXPECT_EQ(queue.pop(*sample), 0);  // empty
}

TEST(MeasureSampleQueue, FieldsUpTo4096BytesAreQueuedLongerOnesDropped) {
    MeasureSampleQueue queue(64000);
    const std::string limit(4096, 'n');
    const std::string over(4097, 'n');
    struct Case {
        const char* what;
        std::function<bool()> push;
        bool queued;
        int bytes;
    };
    const std::vector<Case> cases = {
        {"name of 4096", [&] { return queue.pushValue(limit.c_str(), 1); }, true,
         4096 + kNumericOverhead},
        {"name of 4097", [&] { return queue.pushValue(over.c_str(), 1); }, false, 0},
        {"text of 4096", [&] { return queue.pushText("t", limit.c_str()); }, true,
         1 + 4096 + kTextOverhead},
        {"text of 4097", [&] { return queue.pushText("t", over.c_str()); }, false, 0},
        {"text name of 4097", [&] { return queue.pushText(over.c_str(), "x"); }, false, 0},
        {"null name", [&] { return queue.pushValue(nullptr, 1); }, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = queue.getUsedSpace();
        EXPECT_EQ(c.push(), c.queued);
        EXPECT_EQ(queue.getUsedSpace() - before, c.bytes);
    }
    auto sample = std::make_unique<MeasureSampleQueue::Sample>();
    EXPECT_EQ(queue.pop(*sample), 4096 + kNumericOverhead);
    EXPECT_EQ(std::string(sample->name), limit);
    EXPECT_EQ(queue.pop(*sample), 1 + 4096 + kTextOverhead);
    EXPECT_EQ(std::string(sample->text), limit);
}

TEST(MeasureSampleQueue, RecordWithoutRoomIsDroppedWhole) {
    MeasureSampleQueue queue(102);  // holds 100 bytes
    // 4 records of 20 bytes (7-byte names) fill 80 bytes.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.pushValue("sample0", i));
    EXPECT_EQ(queue.getFreeSpace(), 20);
    EXPECT_FALSE(queue.pushValue("sample01", 9));  // 21 bytes: dropped whole
    EXPECT_EQ(queue.getUsedSpace(), 80);
    EXPECT_TRUE(queue.pushValue("sample0", 4));  // exactly fits
    EXPECT_EQ(queue.getFreeSpace(), 0);

    auto sample = std::make_unique<MeasureSampleQueue::Sample>();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(queue.pop(*sample), 20);
        EXPECT_EQ(sample->value, i);
    }
    EXPECT_EQ(queue.pop(*sample), 0);
}

// Producers on several threads; every record the consumer takes is whole and
// consistent (the value encodes the name), and nothing is lost while the ring
// has room.
TEST(MeasureSampleQueueThreads, RecordsOfConcurrentProducersNeverInterleave) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 3000;
    MeasureSampleQueue queue(64000);
    std::atomic<int> queued{0};
    std::atomic<int> producersDone{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            const std::string name = "producer." + std::to_string(p) + std::string(p * 7, 'x');
            const std::string text(p * 13, static_cast<char>('a' + p));
            for (int i = 0; i < kPerProducer; ++i) {
                const bool ok = (i % 2) ? queue.pushValue(name.c_str(), p * 1000000.0 + i)
                                        : queue.pushText(name.c_str(), text.c_str());
                if (ok) ++queued;
            }
            ++producersDone;
        });
    }
    int taken = 0;
    auto sample = std::make_unique<MeasureSampleQueue::Sample>();
    while (producersDone < kProducers || queue.getUsedSpace() > 0) {
        const int bytes = queue.pop(*sample);
        ASSERT_GE(bytes, 0);
        if (bytes == 0) {
            std::this_thread::yield();
            continue;
        }
        const std::string name = sample->name;
        ASSERT_EQ(name.rfind("producer.", 0), 0u) << name;
        const int p = name[9] - '0';
        ASSERT_EQ(name, "producer." + std::to_string(p) + std::string(p * 7, 'x'));
        if (sample->kind == 'D') {
            ASSERT_EQ(static_cast<int>(sample->value) / 1000000, p);
        } else {
            ASSERT_EQ(std::string(sample->text), std::string(p * 13, static_cast<char>('a' + p)));
        }
        ++taken;
    }
    for (std::thread& t : producers) t.join();
    EXPECT_EQ(taken, queued.load());
    EXPECT_GT(taken, 0);
}

}  // namespace
