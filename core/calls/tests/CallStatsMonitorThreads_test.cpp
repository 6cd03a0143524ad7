// The monitors between their own threads, the calls' threads that sample
// them once a tick, the threads that switch the displays on and off, the
// measurement repository's thread, and calls that end meanwhile.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/logging/UniLogger.h"
#include "calls/handler/CallHandler.h"
#include "calls/stats/CallStatsDisplayFactory.h"
#include "calls/stats/CallStatsMonitor.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "calls/tests/support/CallStatsSamples.h"
#include "log/stats/MeasureRepo.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

namespace {

using call_handler_fakes::FakeCallCore;
using call_handler_fakes::FakeCallLine;
using call_handler_fakes::FakeHandlerCall;
using call_handler_fakes::Trace;

// Reads every ring's newest slot at each delivery, as a display draws.
class ReadingDisplay : public CallStatsMonitorListener {
public:
    void startListening() override { starts.fetch_add(1); }
    void onCallStats(CallStats* stats) override {
        long sum = 0;
        // A ring index packs medium and direction: ring 5 is medium 5 / 2 = 2 and direction 5 % 2
        // = 1. Age 0 asks for the newest slot, and the null check covers a ring that has none to
        // give.
        for (int ring = 0; ring < CallStats::RING_COUNT; ++ring) {
            if (const CallStatsSlotData* slot = stats->getSlotData(ring / 2, ring % 2, 0))
                sum += slot->rtpNumPackets;
        }
        seen.store(sum);
        deliveries.fetch_add(1);
    }
    void stopListening() override { stops.fetch_add(1); }
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<long> deliveries{0};
    std::atomic<long> seen{0};
};

// Keeps its own reference to each display it makes, so the counters can still be read after the
// monitors have let go.
class Factory : public CallStatsDisplayFactory {
public:
    CallStatsMonitorListener* createDisplay(int) override {
        auto* display = new ReadingDisplay;
        // The switching threads of three calls can ask for displays at the same time, and
        // push_back on the shared vector needs the lock.
        std::lock_guard<std::mutex> guard(mutex);
        // Building a UniRef from a raw pointer adds a reference, so the count goes from 1 to 2.
        // The creation reference leaves with the returned pointer; the count of 1 expected at the
        // end requires that its receiver has dropped it.
        made.push_back(UniRef<ReadingDisplay>(display));
        return display;
    }
    std::mutex mutex;
    std::vector<UniRef<ReadingDisplay>> made;
};

class RepoCore : public FakeCallCore {
public:
    using FakeCallCore::FakeCallCore;
    UniStr getReportFolder() const override { return UniStr(folder.c_str()); }
    MeasureRepo* getMeasureRepo() override { return &repo; }
    std::string folder;
    MeasureRepo repo;
};

TEST(CallStatsMonitorThreads, DisplaysComeAndGoWhileCallsSampleAndEnd) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    UniLogger* sender = UniLogger::getLogger("StatisticsSender");
    const int oldLevel = sender->getLevel();
    sender->setLevel(UniLogger::LEVEL_DEBUG);
    Factory factory;
    CallStatsDisplayFactory::registerFactory(&factory);
    constexpr int kCalls = 3;
    {
        Trace trace;
        RepoCore core{trace};
        core.folder = folder.path();
        std::vector<std::unique_ptr<FakeCallLine>> lines;
        std::vector<UniRef<FakeHandlerCall>> calls;
        std::vector<UniRef<CallHandler>> handlers;
        for (int i = 0; i < kCalls; ++i) {
            lines.push_back(std::make_unique<FakeCallLine>(trace, &core, i));
            calls.push_back(
                UniRef<FakeHandlerCall>::adopt(new FakeHandlerCall(trace, &core.clock, true)));
            handlers.push_back(
                UniRef<CallHandler>(new CallHandler(calls[i].get(), lines[i].get())));
            handlers[i]->onConnected(TlcCallStateMode::CONNECTED_CALL);
            handlers[i]->startListenerStatistics(true);
        }
        std::atomic<bool> stop{false};
        // The vectors are filled before the first thread starts and are not resized until all have
        // joined, so the threads index them without a lock. Each lambda copies i, because the loop
        // changes it while earlier threads run.
        std::vector<std::thread> threads;
        for (int i = 0; i < kCalls; ++i) {
            // The call's thread: a tick after another.
            threads.emplace_back([&, i] {
                while (!stop.load()) handlers[i]->onNetworkQuality();
            });
            // The application: the overlay on and off.
            threads.emplace_back([&, i] {
                for (int n = 0; n < 40 && !stop.load(); ++n) {
                    // Even n passes true and odd n passes false, so the display is switched twenty
                    // times each way if the loop is not stopped early.
                    handlers[i]->startGuiStatistics(n % 2 == 0);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    // The local reference keeps the monitor alive while it is sampled, even if the
                    // handler drops its own meanwhile. It can be empty, since odd rounds switch
                    // the display off and onIdle ends the call.
                    if (const UniRef<CallStatsMonitor> monitor = handlers[i]->getGuiStatsMonitor())
                        call_stats_test::sampleNumbered(*monitor->getStats(), n);
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The calls end while their threads still tick and switch.
        for (int i = 0; i < kCalls; ++i) handlers[i]->onIdle(TlcCallStateMode::NONE);
        stop.store(true);
        // The checks below describe the state after the calls ended, so no thread may still be
        // switching a display on when they run.
        for (std::thread& t : threads) t.join();
        for (int i = 0; i < kCalls; ++i) {
            EXPECT_FALSE(handlers[i]->getGuiStatsMonitor());
            EXPECT_FALSE(handlers[i]->getStatisticsTarget());
        }
        handlers.clear();
        core.repo.stop();
    }
    // The registered pointer refers to a local object, so it is cleared before that object goes
    // out of scope.
    CallStatsDisplayFactory::registerFactory(nullptr);
    sender->setLevel(oldLevel);
    EXPECT_EQ(CallHandler::liveCount(), 0);
    std::lock_guard<std::mutex> guard(factory.mutex);
    // With an empty list the loop below would check nothing and the test would pass without having
    // created a display.
    EXPECT_FALSE(factory.made.empty());
    for (const UniRef<ReadingDisplay>& display : factory.made) {
        // Every display that started stopped, once, and only the factory's
        // reference is left.
        EXPECT_EQ(display->starts.load(), display->stops.load());
        // Together with the equality above this allows 0 starts with 0 stops, for a display that
        // was never started, and 1 with 1; it rejects 1 with 0 and 2 with 2.
        EXPECT_LE(display->stops.load(), 1);
        EXPECT_EQ(display->getRefCount(), 1);
    }
}

}  // namespace
