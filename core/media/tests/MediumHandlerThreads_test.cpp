#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "log/json/JSON_object.h"
#include "media/handler/MediumHandler.h"
#include "media/handler/MediumHandlerOwner.h"
#include "rtp/packet/PacketRtcpAPP_LEGR.h"
#include "support/HandlerFakes.h"

namespace {

using handler_fakes::capabilityOf;
using handler_fakes::MediumRig;
using handler_fakes::setOf;
using handler_fakes::TestHandler;
using Owner = MediumHandlerOwner;

// Every start is followed by its end before the next start, and the last
// one has ended.
void expectAlternating(const std::vector<int>& events, int start, int end) {
    int running = 0;
    int starts = 0;
    for (int event : events) {
        if (event == start) {
            EXPECT_EQ(0, running) << "a second start";
            ++running;
            ++starts;
        } else if (event == end) {
            EXPECT_EQ(1, running) << "an end without a start";
            --running;
        }
    }
    EXPECT_EQ(0, running);
    EXPECT_GT(starts, 0);
}

// The RTP receive thread, the call thread and the statistics tick meet in
// one handler, and handlers go and come while packets arrive: each start
// event has one end, in order, and nothing is read after it is freed.
TEST(MediumHandlerThreads, PacketsDirectionsStatisticsAndHandlersComingAndGoing) {
    MediumRig rig(TlcMedium::VIDEO);
    rig.medium->setInputCapSet(
        setOf({capabilityOf(Capability::TYPE_H264, 109), capabilityOf(Capability::TYPE_H263, 34)})
            .get());
    UniRef<Capability> output = capabilityOf(Capability::TYPE_H264, 109);
    rig.medium->setDirection(TlcMedium::DIR_RXTX);

    std::atomic<bool> stop{false};
    std::thread rtp([&]() {
        unsigned char legrBytes[64] = {};
        PacketRtcpAPP_LEGR legr(legrBytes, sizeof(legrBytes));
        PacketRtcpAPP_LEGR::Item item;
        item.type = 1;
        item.id = 1;
        item.value = 3;
        legr.addItem(item);
        for (uint16_t sequence = 0; !stop.load(); ++sequence) {
            rig.deliverRtp(sequence % 8 == 0 ? 34 : 109, sequence, sequence);
            if (sequence % 16 == 0) rig.medium->onRtcpPacket(nullptr, legr, sequence);
        }
    });

    UniRef<TestHandler> handler;
    std::mutex handlerMutex;
    std::thread statistics([&]() {
        MediumReceptionStats stats;
        stats.lossPercent = 1.0;
        stats.lost = 1;
        while (!stop.load()) {
            // The call handler's tick reads its handlers while it holds them:
            // one medium never has two handlers.
            std::lock_guard<std::mutex> guard(handlerMutex);
            if (!handler) continue;
            MediumLegReport a;
            MediumLegReport b;
            handler->getLegReports(a, b);
            handler->onReceptionStatistics(stats);
            handler->getOutputCapability();
            handler->currentRtpTimestamp();
            ++stats.timeMs;
        }
    });

    for (int round = 0; round < 40; ++round) {
        UniRef<TestHandler> next = UniRef<TestHandler>::adopt(
            new TestHandler(rig.medium.get(), &rig.owner, {Capability::TYPE_H264}));
        next->attach();
        next->onFecModeChanged(TlcMedium::FEC_KVV1);
        // The sliding window: the tick fills it while losing RX empties it.
        JSON_object options;
        options.fromString(UniStr("{\"old\": false}"));
        next->setFecDebugOptions(options);
        {
            std::lock_guard<std::mutex> guard(handlerMutex);
            handler = next;
        }
        for (int step = 0; step < 20; ++step) {
            rig.medium->setOutputCapability(step % 3 == 0 ? nullptr : output.get());
            rig.medium->setDirection(step % 2 == 0 ? TlcMedium::DIR_TX : TlcMedium::DIR_RXTX);
            std::this_thread::yield();
        }
        // The handler goes while packets still arrive.
        {
            std::lock_guard<std::mutex> guard(handlerMutex);
            handler.reset();
        }
        next.reset();
    }
    stop.store(true);
    rtp.join();
    statistics.join();

    const std::vector<int> events = rig.owner.takeEvents();
    expectAlternating(events, Owner::CALL_EVENT_VIDEO_RX, Owner::CALL_EVENT_VIDEO_RX_END);
    int txEnds = 0;
    for (int event : events) txEnds += event == Owner::CALL_EVENT_VIDEO_TX_END ? 1 : 0;
    EXPECT_GT(txEnds, 0);
}

}  // namespace
