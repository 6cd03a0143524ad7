#pragma once

// What the statistics suites' loopback calls share: a core on the monotonic
// clock with a report folder, a sender and a measurement repository of its
// own, the calls' configurations, and a camera whose picture moves.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/object/UniRef.h"
#include "calls/host/CallStatisticsSender.h"
#include "calls/stats/CallStatsDisplayFactory.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "capability/Capability.h"
#include "log/stats/MeasureRepo.h"
#include "media/tests/support/PictureLines.h"
#include "settings/CfgParams.h"
#include "testsupport/VideoTestPattern.h"

namespace stats_call {

// The rate control and the judgement run on real time here.
class StatsCallCore : public call_handler_fakes::FakeCallCore {
public:
    using FakeCallCore::FakeCallCore;
    MillisecondClock* getClock() override { return nullptr; }
    UniStr getReportFolder() const override { return UniStr(folder.c_str()); }
    MeasureRepo* getMeasureRepo() override { return &repo; }
    CallStatisticsSender* getStatisticsSender() override { return sender.get(); }
    MediumVideoLines* getMediumVideoLines() override { return videoLines; }
    int getNetworkWarmUp() const override { return networkWarmUp; }
    std::string folder;
    // Evaluations before the network judgement reports (0: its default).
    int networkWarmUp = 0;
    MediumVideoLines* videoLines = nullptr;  // none: no video handler sends
    MeasureRepo repo;
    std::unique_ptr<CallStatisticsSender> sender;  // null: none
};

// An audio call (G.722) with the receive rate control on, as the judgement
// needs.
inline CfgParams audioCallConfig() {
    CfgParams cfg;
    cfg.capClassesRxPreference = cfg.capClassesTxPreference = Capability::TYPE_G722;
    cfg.capClassesRxEnabled = cfg.capClassesTxEnabled = -1;
    cfg.EnableAutoInBwControl = true;
    return cfg;
}

// Audio and people video (H.264): the rate control measures the delay of the
// video.
inline CfgParams videoCallConfig() {
    CfgParams cfg = audioCallConfig();
    cfg.capClassesRxPreference = cfg.capClassesTxPreference =
        Capability::TYPE_G722 | Capability::TYPE_H264;
    return cfg;
}

// A camera whose picture changes with every frame (the numbered test
// pattern), so that the encoder sends at the rate it is given.
class MovingPattern : public video_chain_test::StillPattern {
public:
    MovingPattern(int width, int height) : StillPattern(width, height) {}
    int getFrame(uint8_t* buffer, int pixelFormat) override {
        if (buffer != nullptr) video_test_pattern::draw(frame_++, getWidth(), getHeight(), buffer);
        return StillPattern::getFrame(nullptr, pixelFormat);
    }

private:
    std::atomic<int> frame_{0};
};

// The displays a call's overlay asks for, each kept (one reference the
// monitor's, one the test's) for the test to read.
template <class Display>
class MadeDisplays : public CallStatsDisplayFactory {
public:
    CallStatsMonitorListener* createDisplay(int) override {
        std::lock_guard<std::mutex> guard(mutex);
        made.push_back(UniRef<Display>::adopt(new Display));
        made.back()->addRef();
        return made.back().get();
    }
    std::mutex mutex;
    std::vector<UniRef<Display>> made;
};

}  // namespace stats_call
