// The facade's statistics listener between threads, for ThreadSanitizer:
// hand-overs on a thread of the test's own, which owns the statistics object
// and holds its lock during each as the core's monitor does, while the main
// thread reads the facade's raw object (under its lock, as the graph does)
// and the state's rows; then the collection's end with the object let go on
// that thread while hand-overs are still queued.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "calls/stats/CallStats.h"
#include "support/StateFixture.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/state/FacadeMediaRole.h"

namespace {

struct RecordingHost : bridge::SdkCoreHost {
    bool initSDK() override { return true; }
    bool uninitSDK() override { return true; }
    int registerListener(bridge::CoreDeliveryTarget*) override { return 3; }
    bool start() override { return true; }
};

struct Media : state::StateCallMediaRole {
    bool hasAudio() const override { return true; }
};

}  // namespace

TEST(StateCallStatisticsThreads, HandOversWhileTheMainThreadReads) {
    constexpr int kHandOvers = 125;
    state_test::StateObjects state;
    RecordingHost host;
    bridge::SdkManager::Seams seams;
    seams.defaults = state.defaults.get();
    seams.host = &host;
    bridge::SdkManager sdk(seams);
    sdk.listenerCore().setSink([](const QByteArray&) {});
    sdk.initialize();
    state::FacadeMediaRole facade(sdk);
    Media media;
    state.data->setCallMediaRole(&media);
    state.data->setStatisticsFacadeRole(&facade);

    bridge::CallStatsMonitorListener_OSX& listener = sdk.callStatsListener();
    std::atomic<bool> finished{false};
    std::thread monitor([&] {
        UniRef<CallStats> stats = UniRef<CallStats>::adopt(new CallStats(4));
        listener.startListening();
        for (int i = 0; i < kHandOvers; ++i) {
            stats->lock();
            // The call's sampling writes under the same lock.
            CallStatsSlotData* slot =
                stats->getSlotData(CallStats::MEDIUM_AUDIO, CallStats::DIR_RX, 0);
            slot->rtpNumPackets = i;
            slot->curBitrate = 1024 * i;
            listener.onCallStats(stats.get());
            stats->unlock();
            if (i % 8 == 0) std::this_thread::yield();
        }
        listener.stopListening();
        stats.reset();
        finished = true;
    });
    int64_t lastRead = -1;
    int reads = 0;
    // As the graph does at each count, and between the queue's passes.
    const auto readRaw = [&] {
        if (CallStats* raw = sdk.callStatisticsRaw()) {
            raw->lock();
            lastRead =
                raw->getSlotData(CallStats::MEDIUM_AUDIO, CallStats::DIR_RX, 0)->rtpNumPackets;
            raw->unlock();
            ++reads;
        }
    };
    sdk.addObserver("callStatisticsUpdated", [&](const QVariant&) { readRaw(); });
    size_t rows = 0;
    ASSERT_TRUE(state_test::runEventsUntil(
        [&] {
            readRaw();
            rows = state.data->callStatistics.get().size();
            return finished.load() && sdk.callStatisticsUpdated.get() == kHandOvers &&
                   !sdk.callStatisticsRaw();
        },
        60000));
    monitor.join();
    EXPECT_GE(reads, kHandOvers);
    EXPECT_GE(lastRead, 0);
    EXPECT_EQ(rows, 16u);
    // Five records: hand-overs 1, 31, 61, 91 and 121.
    ASSERT_TRUE(sdk.callStatistics.get());
    EXPECT_EQ(sdk.callStatistics.get()->audioRX.rtpNumPackets, 120);
    state.data->setStatisticsFacadeRole(nullptr);
    state.data->setCallMediaRole(nullptr);
}
