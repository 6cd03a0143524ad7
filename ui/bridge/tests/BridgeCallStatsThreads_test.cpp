// The statistics listener's threads, for ThreadSanitizer: hand-overs on a
// thread of the test's own, which owns the statistics object and holds its
// lock during each hand-over as the core's monitor does, while the main
// thread publishes and reads the records and the raw object; then the end of
// the collection and the object's release on that thread, with main-thread
// reads still queued.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "calls/stats/CallStats.h"
#include "platform/foundation/MainQueue.h"
#include "support/BridgeTestApp.h"
#include "ui/bridge/stats/CallStatsMonitorListener_OSX.h"

using namespace bridge;

namespace {

// The facade's side, reading the raw object under its lock as the graph does.
struct ReadingPublisher : CallStatsPublisher {
    CallStatisticsRecord record;
    UniRef<CallStats> raw;
    int records = 0;
    int raws = 0;
    int updated = -1;
    int64_t lastRead = -1;
    void setCallStatistics(CallStatisticsRecord r) override {
        record = r;
        ++records;
    }
    void setCallStatisticsRaw(UniRef<CallStats> stats) override {
        raw = stats;
        if (stats) ++raws;
        readRaw();
    }
    void setCallStatisticsUpdated(int samples) override { updated = samples; }
    void readRaw() {
        if (!raw) return;
        raw->lock();
        lastRead = raw->getSlotData(CallStats::MEDIUM_AUDIO, CallStats::DIR_RX, 0)->rtpNumPackets;
        raw->unlock();
    }
};

}  // namespace

TEST(BridgeCallStatsThreads, HandOversWhileTheMainThreadReads) {
    constexpr int kHandOvers = 95;
    ReadingPublisher publisher;
    UniRef<CallStatsMonitorListener_OSX> listener =
        UniRef<CallStatsMonitorListener_OSX>::adopt(new CallStatsMonitorListener_OSX(publisher));
    std::atomic<bool> finished{false};
    std::thread monitor([&] {
        UniRef<CallStats> stats = UniRef<CallStats>::adopt(new CallStats(4));
        listener->startListening();
        for (int i = 0; i < kHandOvers; ++i) {
            stats->lock();
            // The call's sampling writes under the same lock.
            stats->getSlotData(CallStats::MEDIUM_AUDIO, CallStats::DIR_RX, 0)->rtpNumPackets = i;
            listener->onCallStats(stats.get());
            stats->unlock();
            if (i % 8 == 0) std::this_thread::yield();
        }
        listener->stopListening();
        // The collection's end: the monitor lets its object go while the
        // main queue still holds hand-overs.
        stats.reset();
        finished = true;
    });
    int reads = 0;
    ASSERT_TRUE(bridge_test::runEventsUntil(
        [&] {
            publisher.readRaw();
            if (publisher.record) (void)publisher.record->audioRX.rtpNumPackets;
            ++reads;
            return finished.load() && publisher.updated == kHandOvers && !publisher.raw;
        },
        60));
    monitor.join();
    EXPECT_EQ(publisher.raws, kHandOvers);
    EXPECT_EQ(publisher.records, 4);  // hand-overs 1, 31, 61, 91
    EXPECT_EQ(publisher.record->audioRX.rtpNumPackets, 90);
    EXPECT_EQ(publisher.lastRead, kHandOvers - 1);
    EXPECT_EQ(listener->sampleCount(), kHandOvers);
    EXPECT_GT(reads, 0);
}
