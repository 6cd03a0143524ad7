#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/event/EvEventProducer.h"
#include "base/logging/UniLogger.h"
#include "base/sysinfo/CPULoadMon.h"
#include "capability/CapabilityVideo.h"
#include "capability/CapabilityVideoH261.h"
#include "capability/CapabilityVideoH263.h"
#include "capability/CapabilityVideoH264.h"
#include "media/handler/MediumHandlerH239.h"
#include "media/handler/MediumHandlerV.h"
#include "media/handler/MediumVideoLines.h"
#include "rtp/fec/VRFOHandler.h"
#include "rtp/h264/H264RtpDepacketizer.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/session/RtpSession.h"
#include "support/HandlerFakes.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"
#include "video/encoder/VideoEncoder.h"
#include "video/tests/support/VideoSendFakes.h"

namespace medium_handler_v_test {

using handler_fakes::MediumRig;
using handler_fakes::setOf;
using Owner = MediumHandlerOwner;

constexpr int kPtH264 = 109;
constexpr int kPtH263 = 34;
constexpr int kCameraWidth = 1280;
constexpr int kCameraHeight = 720;
constexpr int kCameraNsPerFrame = 33333333;

// The media manager's side as the handlers see it: the line output is a
// moving test pattern; what the handler asks for is kept.
class PatternLines : public MediumVideoLines {
public:
    bool startLineVideoOutput(int, bool) override {
        ++starts;
        return true;
    }
    bool stopLineVideoOutput(int, bool) override {
        ++stops;
        return true;
    }
    FrameProducer* getLineFrameProducer(int, bool) override {
        return new video_send_test::PatternSource(352, 288, 0);
    }
    bool setLineOutputSize(int, int width, int height, bool) override {
        std::lock_guard<std::mutex> guard(mutex);
        outputSizes.push_back({width, height});
        return true;
    }
    bool setLineVideoSource(int, CapturerVideo*, bool) override { return true; }
    bool setScreenGrabbingFrameRate(double fps) override {
        std::lock_guard<std::mutex> guard(mutex);
        screenRates.push_back(fps);
        return true;
    }
    bool getCurrentVideoCaptureFormat(int* width, int* height, double* aspect, int* nsPerFrame,
                                      int* pixelFormat) override {
        if (!cameraKnown) return false;
        *width = kCameraWidth;
        *height = kCameraHeight;
        *aspect = 1.0;
        *nsPerFrame = kCameraNsPerFrame;
        *pixelFormat = 0;
        return true;
    }
    bool setCameraPrivacyMode(bool) override { return true; }
    bool setLineRecording(int, bool) override { return true; }

    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<bool> cameraKnown{true};
    std::mutex mutex;
    std::vector<std::pair<int, int>> outputSizes;
    std::vector<double> screenRates;
};

UniRef<Capability> h264(int maxFs, int maxMbps, int profile = CapabilityVideoH264::PROFILE_BASELINE,
                        int payloadType = kPtH264) {
    auto* capability = new CapabilityVideoH264();
    capability->setProfile(profile, false);
    capability->setCustomMaxFS(maxFs);
    capability->setCustomMaxMBPS(maxMbps);
    capability->setPayloadType(payloadType);
    return UniRef<Capability>::adopt(capability);
}

UniRef<Capability> h263(int formats) {
    auto* capability = new CapabilityVideoH263();
    if (formats & CapabilityVideo::VF_QCIF) capability->setQcifMPI(1);
    if (formats & CapabilityVideo::VF_CIF) capability->setCifMPI(1);
    if (formats & CapabilityVideo::VF_CIF4) capability->setCif4MPI(1);
    capability->setPayloadType(kPtH263);
    return UniRef<Capability>::adopt(capability);
}

// Waits up to two seconds for the condition.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 400; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// A video handler on a fake medium of the fake call, with the test's clock,
// load events and lines; with a session, a far end receives what it sends.
struct VideoRig {
    explicit VideoRig(int type = TlcMedium::VIDEO, bool withSession = false,
                      MediumRig* shareCall = nullptr)
        : endpoint(withSession
                       ? UniRef<RtpEndpointDSocket>::adopt(handler_fakes::newLoopbackEndpoint())
                       : UniRef<RtpEndpointDSocket>()),
          own(type, endpoint.get()) {
        owner = &own.owner;
        medium = own.medium;
        if (shareCall) {
            owner = &shareCall->owner;
            medium = UniRef<handler_fakes::FakeMedium>::adopt(
                new handler_fakes::FakeMedium(shareCall->call.get(), type));
        }
        owner->durationMs = 60000;
        if (withSession && medium->getSession()) far.takeFrom(*medium);
        if (type == TlcMedium::VIDEO_H239) {
            handler = UniRef<MediumHandlerV>::adopt(
                new MediumHandlerH239(medium.get(), owner, &lines, &clock));
        } else {
            handler = UniRef<MediumHandlerV>::adopt(new MediumHandlerV(
                medium.get(), owner, &lines, MediumHandlerV::kLoggerName, &clock, &cpu));
        }
        handler->attach();
    }
    ~VideoRig() {
        owner->people = UniRef<MediumHandler>();
        owner->presentation = UniRef<MediumHandler>();
        medium->setState(TlcMedium::IDLE);
        handler = UniRef<MediumHandlerV>();
    }

    // The medium sends and receives the capability chosen from this set.
    UniRef<Capability> sendFrom(std::initializer_list<UniRef<Capability>> offer) {
        medium->setDirection(TlcMedium::DIR_RXTX);
        medium->setState(TlcMedium::VALID);
        const UniRef<CapSet> set = setOf(offer);
        const UniRef<Capability> chosen =
            UniRef<Capability>::adopt(handler->chooseOutputCapabilityFrom(set.get()));
        if (chosen) handler->onOutputCapabilityChanged(chosen.get());
        return chosen;
    }

    void load(int percent) {
        CPULoadMonEvDesc descriptor;
        CPULoadMonEv event(&cpu, &descriptor);
        event.setLoad(percent);
        cpu.raiseEvent(&event);
    }

    // Moves the clock past the ramp step and waits for the encoder's frame
    // that takes it.
    bool rampStep(uint32_t advanceMs) {
        const int before = handler->getRampCount();
        clock.advance(advanceMs);
        return eventually([&] { return handler->getRampCount() == before + 1; });
    }

    UniRef<RtpEndpointDSocket> endpoint;
    handler_fakes::FarEnd far;
    MediumRig own;
    handler_fakes::FakeCallHandler* owner;
    UniRef<handler_fakes::FakeMedium> medium;
    ManualClock clock{1000};
    EvEventProducer cpu;
    PatternLines lines;
    UniRef<MediumHandlerV> handler;
};

// ---- capabilities ------------------------------------------------------------------------------

TEST(MediumHandlerV, PrefersH264ThenVp8ThenH263ThenH261) {
    VideoRig rig;
    ASSERT_EQ(4, rig.handler->getCapabilityClassCount());
    EXPECT_EQ(Capability::TYPE_H264, rig.handler->getCapabilityClass(0));
    EXPECT_EQ(Capability::TYPE_VP8, rig.handler->getCapabilityClass(1));
    EXPECT_EQ(Capability::TYPE_H263, rig.handler->getCapabilityClass(2));
    EXPECT_EQ(Capability::TYPE_H261, rig.handler->getCapabilityClass(3));
    EXPECT_EQ(0, rig.handler->getCapabilityClass(4));
    EXPECT_EQ(0, rig.handler->getCapabilityClass(-1));
}

TEST(MediumHandlerV, AcceptsOnlyWhatItCanEncodeInTheConfiguredFormats) {
    const int cif = CapabilityVideo::VF_CIF;
    const int qcif = CapabilityVideo::VF_QCIF;
    const int hd720 = CapabilityVideo::VF_HD_720;
    const struct {
        const char* what;
        bool presentation;
        UniRef<Capability> capability;
        int formats;      // the configured formats of the medium
        int outputTypes;  // the presentation's output types (-1: all)
        bool accepted;
    } rows[] = {
        {"baseline H.264", false, h264(396, 11880), cif, -1, true},
        {"main-profile H.264", false, h264(396, 11880, CapabilityVideoH264::PROFILE_MAIN), cif, -1,
         false},
        {"main-profile H.264", true, h264(396, 11880, CapabilityVideoH264::PROFILE_MAIN), cif, -1,
         false},
        {"VP8 (no codec)", false,
         UniRef<Capability>::adopt(Capability::createByType(Capability::TYPE_VP8)), -1, -1, false},
        {"H.263 CIF", false, h263(cif), cif, -1, true},
        {"H.263 QCIF, CIF configured", false, h263(qcif), cif, -1, false},
        // H.264 takes every format up to the configured ones...
        {"H.264 up to CIF, QCIF configured", false, h264(396, 11880), qcif, -1, true},
        // ...for people video; the presentation takes its formats as they are.
        {"H.264 up to CIF, HD-720 configured", false, h264(396, 11880), hd720, -1, true},
        {"H.264 up to CIF, HD-720 configured", true, h264(396, 11880), hd720, -1, false},
        {"presentation H.264", true, h264(396, 11880), cif, -1, true},
        {"presentation without H.264 types", true, h264(396, 11880), cif,
         Capability::TYPE_H263 | Capability::TYPE_H261, false},
    };
    for (const auto& row : rows) {
        VideoRig rig(row.presentation ? TlcMedium::VIDEO_H239 : TlcMedium::VIDEO);
        rig.owner->peopleFormats = row.formats;
        rig.owner->presentationFormats = row.formats;
        rig.owner->presentationOutputTypes = row.outputTypes;
        EXPECT_EQ(row.accepted, rig.handler->acceptsOutputCapability(row.capability.get(), false))
            << row.what << (row.presentation ? " (presentation)" : "");
    }
}

TEST(MediumHandlerV, TheHeuristicChoosesTheHighestSharedFormatUnderTheMediumsMask) {
    const int all = CapabilityVideo::VF_ALL;
    const struct {
        const char* what;
        bool presentation;
        bool highEnd;
        int configured;
        UniRef<Capability> remote;
        bool vrfo;
        int chosen;  // 0: refused
    } rows[] = {
        // 8192 macroblocks: every format up to HD-1080 and CIF16.
        {"people, all", false, false, all, h264(8192, 245760), false, CapabilityVideo::VF_HD_1080},
        {"people, up to HD-720", false, false, CapabilityVideo::VF_HD_720, h264(8192, 245760), true,
         CapabilityVideo::VF_HD_720},
        {"people, up to CGA", false, false, CapabilityVideo::VF_CGA, h264(8192, 245760), false,
         CapabilityVideo::VF_QCIF},
        {"presentation, high-end", true, true, all, h264(8192, 245760), true,
         CapabilityVideo::VF_SXGA},
        {"presentation", true, false, all, h264(8192, 245760), false, CapabilityVideo::VF_HD_1080},
        {"people H.263, CIF4 configured", false, false, CapabilityVideo::VF_CIF4,
         h263(CapabilityVideo::VF_CIF), true, 0},
        {"people H.263, CIF", false, false, all,
         h263(CapabilityVideo::VF_CIF | CapabilityVideo::VF_QCIF), true, CapabilityVideo::VF_CIF},
    };
    for (const auto& row : rows) {
        VideoRig rig(row.presentation ? TlcMedium::VIDEO_H239 : TlcMedium::VIDEO);
        rig.owner->peopleFormats = row.configured;
        rig.owner->presentationFormats = row.configured;
        rig.owner->highEndVideo = row.highEnd;
        rig.owner->vrfoEnabled = row.vrfo;
        const UniRef<Capability> clone = UniRef<Capability>::adopt(row.remote->clone());
        const bool accepted = rig.handler->acceptsChosenOutputCapability(clone.get());
        EXPECT_EQ(row.chosen != 0, accepted) << row.what;
        if (row.chosen != 0) {
            EXPECT_EQ(row.chosen,
                      static_cast<CapabilityVideo*>(clone.get())->getChosenVideoFormat())
                << row.what;
        }
        // Only H.264 and VP8 offer the format requests, and only when enabled.
        const bool flagged = (clone->getRtcpFlags() & MediumHandlerV::kVrfoFeedbackFlag) != 0;
        EXPECT_EQ(row.vrfo && row.remote->getType() == Capability::TYPE_H264, flagged) << row.what;
    }
}

TEST(MediumHandlerV, ANonVideoCapabilityIsRefusedByTheHeuristic) {
    VideoRig rig;
    LogCapture log(MediumHandlerV::kLoggerName, UniLogger::LEVEL_DEBUG);
    const UniRef<Capability> audio =
        UniRef<Capability>::adopt(Capability::createByType(Capability::TYPE_G711U));
    EXPECT_FALSE(rig.handler->acceptsChosenOutputCapability(audio.get()));
    EXPECT_EQ(1, log.count("Capability type is NOT video"));
}

}  // namespace medium_handler_v_test
