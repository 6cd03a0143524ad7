#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "log/stats/MeasureRepo.h"
#include "media/handler/MediumHandlerA.h"
#include "support/HandlerAllocations.h"
#include "support/HandlerTraffic.h"
#include "testsupport/WaitFor.h"

namespace {

// The handler's threads by their system names (cut to 15 bytes): the send
// thread, and the renderer thread of call line 2.
constexpr const char* kSendThreadName = "MediumHandlerA";
constexpr const char* kRendererThreadName = "MediumHandlerARendererThread_Line2";

// The counter sees a watched thread's allocation and ignores the others', so
// a zero below is a count and not a blind spot.
TEST(MediumHandlerAAllocations, TheCounterCountsOnlyTheWatchedThreads) {
    const char* names[] = {"AllocProbe", "AllocOther"};
    handler_allocations::start(names, 2);
    std::thread probe([] {
        prctl(PR_SET_NAME, "AllocProbe", 0, 0, 0);
        delete new int(1);
        delete[] new char[10];
    });
    probe.join();
    delete new int(2);  // the test's thread is not watched
    handler_allocations::stop();
    EXPECT_EQ(2, handler_allocations::countOf(0));
    EXPECT_EQ(0, handler_allocations::countOf(1));
}

// After the first packets of a call, the send thread (pacing, telephone
// events, the RTP session's queue) and the renderer thread (the engine's mix,
// in-band keys, encoding) allocate nothing, for G.711 and Opus, and also
// while the measurement repository takes their samples.
TEST(MediumHandlerAAllocations, SendAndRendererPathsAllocateNothingAfterTheFirstPackets) {
    struct Row {
        const char* name;
        UniRef<Capability> output;
        int receivedPayloadType;
        bool statistics;
    };
    // The measurement repository's samples are the same for every codec: it
    // takes them in one row.
    const Row rows[] = {
        {"G.711", handler_traffic::pcmuFrames(20), handler_traffic::kPayloadPcmu, false},
        {"Opus with statistics", handler_traffic::opusCapability(), handler_traffic::kPayloadOpus,
         true},
    };
    constexpr size_t kWarmUpPackets = 25;   // half a second
    constexpr size_t kCountedPackets = 50;  // a second
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        handler_traffic::EngineLines lines;
        handler_traffic::AudioCall call(false);
        ASSERT_TRUE(call.ready());
        if (row.statistics) MeasureRepo::getInstance()->start();
        UniRef<MediumHandlerA> handler = call.attachHandler(&lines);
        call.rig.medium->setOutputCapability(row.output.get());
        // The far end talks meanwhile, as in a call.
        std::atomic<bool> stop{false};
        std::thread receive([&] {
            auto next = std::chrono::steady_clock::now();
            while (!stop.load()) {
                call.feed.deliver(*call.rig.medium, row.receivedPayloadType);
                next += std::chrono::milliseconds(20);
                std::this_thread::sleep_until(next);
            }
        });
        // The first packets include a telephone event's: its send timer takes
        // the process's timer pool's first node.
        ASSERT_EQ(0, call.rfc2833->sendTone('8', 60));
        ASSERT_TRUE(test_wait::waitFor([&] { return call.reader.count() >= kWarmUpPackets; }));

        const char* names[] = {kSendThreadName, kRendererThreadName};
        handler_allocations::start(names, 2);
        const size_t before = call.reader.count();
        // A key in band and one as telephone events inside the window.
        handler->sendInBandDtmf("7");
        ASSERT_EQ(0, call.rfc2833->sendTone('9', 100));
        const bool counted = test_wait::waitFor(
            [&] { return call.reader.count() >= before + kCountedPackets; }, 20000);
        handler_allocations::stop();
        stop.store(true);
        receive.join();
        if (row.statistics) MeasureRepo::getInstance()->stop();
        EXPECT_TRUE(counted) << call.reader.count() - before << " packets";
        const std::vector<std::vector<uint8_t>> sent = call.reader.datagrams();
        int eventPackets = 0;
        for (size_t i = before; i < sent.size(); ++i) {
            eventPackets += (sent[i][1] & 0x7F) == handler_traffic::kPayloadEvents ? 1 : 0;
        }
        EXPECT_GT(eventPackets, 0);
        EXPECT_EQ(0, handler_allocations::countOf(0)) << "the send thread";
        EXPECT_EQ(0, handler_allocations::countOf(1)) << "the renderer thread";
        handler.reset();
    }
}

}  // namespace
