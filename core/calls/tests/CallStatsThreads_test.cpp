// The statistics rings between the call thread that samples them and a
// display that reads them under their lock.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/object/UniRef.h"
#include "calls/stats/CallStats.h"
#include "support/CallStatsSamples.h"

namespace {

using call_stats_test::sampleNumbered;

TEST(CallStatsThreads, ReadersUnderTheLockSeeWholeSamples) {
    // The call thread samples while a display reads: under the lock the
    // newest slot is always the sample that `filled` counts, and a reader
    // that holds the lock may sample itself (the mutex is recursive).
    constexpr int kSamples = 2000;
    UniRef<CallStats> stats = UniRef<CallStats>::adopt(new CallStats(kSamples + 1));
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        for (int n = 1; n <= kSamples; ++n) sampleNumbered(*stats, n);
        done = true;
    });
    int reads = 0;
    int mismatches = 0;
    while (!done) {
        std::lock_guard<CallStats> guard(*stats);
        const int filled = stats->getFilled();
        for (int ring = 0; ring < CallStats::RING_COUNT; ++ring) {
            const CallStatsSlotData* slot = stats->getSlotData(ring / 2, ring % 2, 0);
            if (slot->rtpNumPackets != filled || slot->timeMs != filled * 1000LL) ++mismatches;
        }
        ++reads;
    }
    sampler.join();
    EXPECT_EQ(mismatches, 0) << reads << " reads";
    {
        std::lock_guard<CallStats> guard(*stats);
        sampleNumbered(*stats, kSamples + 1);
        EXPECT_EQ(stats->getSlotData(CallStats::MEDIUM_DATA, CallStats::DIR_TX, 0)->rtpNumPackets,
                  kSamples + 1);
    }
    EXPECT_EQ(stats->getFilled(), kSamples + 1);
}

}  // namespace
