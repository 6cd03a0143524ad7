// Calls between two of our SIP endpoints on 127.0.0.1 where the offer names
// only some of the media: a medium the negotiated description has no section
// for builds no video decoder and is left out of the call's statistics, whose
// slots for it keep their initial values, on the side that offered and on the
// side that answered. A call that offers video builds the decoders and
// samples the video, so the figures read here are real ones.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "callcontrol/medium/TlcMedium.h"
#include "calls/handler/CallHandler.h"
#include "calls/stats/CallStats.h"
#include "calls/stats/CallStatsDisplayFactory.h"
#include "calls/stats/CallStatsMonitor.h"
#include "calls/tests/support/LoopbackCallSide.h"
#include "calls/tests/support/StatsCallSupport.h"
#include "capability/Capability.h"
#include "media/handler/CallStatsSlotData.h"
#include "media/handler/MediumHandlerH239.h"
#include "media/handler/MediumHandlerV.h"
#include "media/video/VideoDecoder.h"
#include "testsupport/WaitFor.h"

namespace {

constexpr int kWaitMs = 8000;
constexpr int kSamples = 2;

// Counts the video decoders its handlers build: each builds its H.261
// decoder once, at construction.
class CountingDecoders : public VideoDecoderFactory {
public:
    DecoderVideo* createH261(BitReader* reader) override {
        made.fetch_add(1);
        return VideoDecoderFactory::createH261(reader);
    }
    std::atomic<int> made{0};
};

// A core whose video and presentation handlers build their decoders through
// one counting factory.
class CountingCore : public stats_call::StatsCallCore {
public:
    using StatsCallCore::StatsCallCore;
    MediumHandlerV* createVideoHandler(int, TlcMedium* medium, MediumHandlerOwner* owner) override {
        if (medium->getMediumType() == TlcMedium::VIDEO_H239)
            return new MediumHandlerH239(medium, owner, nullptr, nullptr, &decoders);
        return new MediumHandlerV(medium, owner, nullptr, MediumHandlerV::kLoggerName, nullptr,
                                  nullptr, &decoders);
    }
    CountingDecoders decoders;
};

// The overlay of a call: a copy of the newest slot of every ring.
class SlotDisplay : public CallStatsMonitorListener {
public:
    void startListening() override {}
    void onCallStats(CallStats* stats) override {
        std::lock_guard<std::mutex> guard(mutex);
        for (int m = 0; m < CallStats::MEDIUM_COUNT; ++m)
            for (int d = 0; d < CallStats::DIRECTION_COUNT; ++d)
                if (const CallStatsSlotData* slot = stats->getSlotData(m, d, 0))
                    newest[m][d] = *slot;
        filled = stats->getFilled();
    }
    void stopListening() override {}
    std::mutex mutex;
    CallStatsSlotData newest[CallStats::MEDIUM_COUNT][CallStats::DIRECTION_COUNT];
    int filled = 0;
};
using SlotDisplays = stats_call::MadeDisplays<SlotDisplay>;

using Side = LoopbackCallSide<CountingCore>;

// Audio alone, or audio and people video: neither offers a presentation or
// the data medium.
CfgParams callConfig(bool video) {
    CfgParams cfg = video ? stats_call::videoCallConfig() : stats_call::audioCallConfig();
    cfg.capClassesRxEnabled = cfg.capClassesTxEnabled = cfg.capClassesRxPreference;
    cfg.enableH239 = cfg.UseH239 = false;
    cfg.UseH224 = false;
    return cfg;
}

// The fields a sample writes, as one text, for a readable comparison.
std::string slotText(const CallStatsSlotData& s) {
    return "timeMs " + std::to_string(s.timeMs) + " prevTimeMs " + std::to_string(s.prevTimeMs) +
           " maxBitrate " + std::to_string(s.maxBitrate) + " curMaxBitrateOvh " +
           std::to_string(s.curMaxBitrateOvh) + " lastBitrateReq " +
           std::to_string(s.lastBitrateReq) + " rtpRoundtripMs " +
           std::to_string(s.rtpRoundtripMs) + " videoWidth " + std::to_string(s.videoWidth) +
           " capability " + (s.getCapability() != nullptr ? "set" : "none");
}

struct Case {
    const char* name;
    bool callerVideo;
    bool calleeVideo;
};

TEST(CallUnofferedMedia, AMediumWithoutASectionBuildsNoDecoderAndKeepsItsStatisticsInitial) {
    const Case cases[] = {
        {"audio-only offer to a video callee", false, true},
        {"video offer to a video callee", true, true},
    };
    SlotDisplays displays;
    CallStatsDisplayFactory::registerFactory(&displays);
    const std::string initial = slotText(CallStatsSlotData());
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Side a;
        Side b;
        a.core.cfg = callConfig(row.callerVideo);
        b.core.cfg = callConfig(row.calleeVideo);
        ASSERT_TRUE(a.start());
        ASSERT_TRUE(b.start());
        ASSERT_EQ(a.connectTo(b), "");
        UniRef<CallHandler> caller = a.handler();
        UniRef<CallHandler> callee = b.handler();
        const size_t before = displays.made.size();
        caller->startGuiStatistics(true);
        callee->startGuiStatistics(true);
        ASSERT_EQ(displays.made.size(), before + 2);
        const UniRef<SlotDisplay> views[2] = {displays.made[before], displays.made[before + 1]};
        for (const UniRef<SlotDisplay>& view : views) {
            ASSERT_TRUE(test_wait::waitFor(
                [&] {
                    std::lock_guard<std::mutex> guard(view->mutex);
                    return view->filled >= kSamples;
                },
                kWaitMs));
        }
        const bool video = row.callerVideo && row.calleeVideo;
        const CountingCore* cores[2] = {&a.core, &b.core};
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(side == 0 ? "caller" : "callee");
            if (video) {
                EXPECT_GE(cores[side]->decoders.made.load(), 1);
            } else {
                EXPECT_EQ(cores[side]->decoders.made.load(), 0);
            }
            std::lock_guard<std::mutex> guard(views[side]->mutex);
            for (int d = 0; d < CallStats::DIRECTION_COUNT; ++d) {
                EXPECT_NE(views[side]->newest[CallStats::MEDIUM_AUDIO][d].timeMs, 0);
                const std::string videoSlot =
                    slotText(views[side]->newest[CallStats::MEDIUM_VIDEO][d]);
                if (video) {
                    EXPECT_NE(videoSlot, initial);
                } else {
                    EXPECT_EQ(videoSlot, initial);
                }
                // No case offers a presentation or the data medium.
                EXPECT_EQ(slotText(views[side]->newest[CallStats::MEDIUM_PRESENTATION][d]),
                          initial);
                EXPECT_EQ(slotText(views[side]->newest[CallStats::MEDIUM_DATA][d]), initial);
            }
        }
        caller->startGuiStatistics(false);
        callee->startGuiStatistics(false);
        EXPECT_TRUE(hangUpAndRelease(caller, callee, a, b));
    }
    CallStatsDisplayFactory::registerFactory(nullptr);
}

}  // namespace
