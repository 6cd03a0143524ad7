/*
 * Drives a video handler, for people video or for a presentation, against a fake medium, call and
 * media manager, and checks what it negotiates, encodes, sends, decodes and reports. VideoRig
 * wires the parts: sendFrom negotiates and starts the encoder, the far end receives the datagrams,
 * and packets given to the medium feed the receive side. The protocol's time is a manual clock
 * that stands still until a test advances it, while the encoder and decoder threads run in real
 * time. Tests therefore advance the clock and poll with eventually, or sleep briefly to show that
 * nothing happened. Settings on the call's owner go in before the step that reads them, and taking
 * its events empties the list, so each check sees what came since the last.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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
#include "codec/Codec.h"
#include "media/handler/CallEvents.h"
#include "media/handler/MediumHandlerH239.h"
#include "media/handler/MediumHandlerV.h"
#include "media/handler/MediumVideoLines.h"
#include "media/video/VideoDecoder.h"
#include "rtp/fec/VRFOHandler.h"
#include "rtp/h264/H264RtpDepacketizer.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/session/RtpSession.h"
#include "support/HandlerFakes.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ManualClock.h"
#include "video/encoder/VideoEncoder.h"
#include "video/encoder/VideoEncoderH263.h"
#include "video/encoder/VideoEncoderH264.h"
#include "video/tests/support/VideoSendFakes.h"

namespace medium_handler_v_test {

using handler_fakes::MediumRig;
using handler_fakes::setOf;
using Owner = MediumHandlerOwner;

// From the dynamic RTP range (96 to 127), so the number has a meaning only by agreement; 34 below
// is the static payload type of H.263.
constexpr int kPtH264 = 109;
constexpr int kPtH263 = 34;
constexpr int kCameraWidth = 1280;
constexpr int kCameraHeight = 720;
// The time between pictures in nanoseconds: 1e9 / 33333333 is 30.0000003 pictures a second, a hair
// over 30.
constexpr int kCameraNsPerFrame = 33333333;

// The media manager's side as the handlers see it: the line output is a
// moving test pattern; what the handler asks for is kept.
class PatternLines : public MediumVideoLines {
public:
    // Counted so that a test can show that a call left the line output alone, by comparing the
    // figures before and after it.
    bool startLineVideoOutput(int, bool) override {
        ++starts;
        return true;
    }
    bool stopLineVideoOutput(int, bool) override {
        ++stops;
        return true;
    }
    FrameProducer* getLineFrameProducer(int, bool) override {
        // The fake keeps no reference, so the new producer belongs to the caller. The pattern is
        // 352 x 288 whatever the camera is said to deliver: the sizes the tests expect come from
        // the reported capture format and the negotiation, not from this source.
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
    bool getCurrentVideoCaptureFormat(int* width, int* height, double* pixelRatio, int* nsPerFrame,
                                      int* pixelFormat) override {
        // With no camera known the out-parameters stay untouched, so a caller may read them only
        // after true. Clear the flag before sendFrom to have the step table built without a
        // camera.
        if (!cameraKnown) return false;
        *width = kCameraWidth;
        *height = kCameraHeight;
        *pixelRatio = 1.0;
        *nsPerFrame = kCameraNsPerFrame;
        *pixelFormat = 0;
        return true;
    }
    bool setCameraPrivacyMode(bool) override { return true; }
    bool setLineRecording(int, bool) override { return true; }

    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<bool> cameraKnown{true};
    // Guards the two vectors below; the counters and the camera flag are atomics and need no lock.
    // A test holds it while it reads screenRates, since the handler's calls may append at the same
    // time.
    std::mutex mutex;
    std::vector<std::pair<int, int>> outputSizes;
    std::vector<double> screenRates;
};

// The limits count macroblocks of 16 x 16 pixels. CIF is 22 x 18 = 396 of them, and 396 x 30 =
// 11880 a second is CIF at 30 pictures; HD-720 is 80 x 45 = 3600, and 3600 x 30 = 108000. The
// pairs used below follow this pattern unless a test wants a rate too small for the size.
UniRef<Capability> h264(int maxFs, int maxMbps, int profile = CapabilityVideoH264::PROFILE_BASELINE,
                        int payloadType = kPtH264) {
    auto* capability = new CapabilityVideoH264();
    capability->setProfile(profile, false);
    capability->setCustomMaxFS(maxFs);
    capability->setCustomMaxMBPS(maxMbps);
    capability->setPayloadType(payloadType);
    return UniRef<Capability>::adopt(capability);
}

// Takes a mask of video formats and offers each at a picture interval of 1, the shortest, so at
// about 30 pictures a second. Bits other than QCIF, CIF and CIF4 are ignored, and a mask without
// those three gives a capability with no size at all.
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
    // 400 polls 5 ms apart make the two seconds, and the condition is tried once more after the
    // last sleep. It runs on the calling thread and possibly many times, so a condition that
    // consumes what it reads has to keep the result itself.
    for (int i = 0; i < 400; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// An H.264 front-end whose codec asks for the presentation's low rates.
class LowRateEncoder : public VideoEncoderH264 {
public:
    using VideoEncoderH264::VideoEncoderH264;
    // Yes to the low-rate question and no to all others. The presentation's rate test expects 5
    // pictures a second at the lowest steps because of this answer.
    bool codecQuery(int question, int, double, double) override {
        return question == QUERY_LOW_FRAME_RATE;
    }
};

// A presentation whose H.264 encoders are LowRateEncoders.
class LowRatePresentation : public MediumHandlerH239 {
public:
    using MediumHandlerH239::MediumHandlerH239;

protected:
    // The presentation gets its encoder through this hook, so overriding it swaps the front-end
    // while the negotiation and rate code of the base class stay in use. The caller receives the
    // new object, and nothing here keeps a reference to it.
    VideoEncoder* createEncoder(Capability* capability, FrameProducer* producer, int bitrate,
                                int maxWidth, int maxHeight, double frameRate, int firstWidth,
                                int firstHeight) override {
        return new LowRateEncoder(this, producer, bitrate, maxWidth, maxHeight, frameRate,
                                  capability, bitrate, firstWidth, firstHeight);
    }
};

// A video handler on a fake medium of the fake call, with the test's clock,
// load events and lines; with a session, a far end receives what it sends.
struct VideoRig {
    // A presentation of an existing call passes that call's rig as shareCall; its own call is
    // still built but is then left aside for the shared one. The shared rig must outlive this one,
    // which declaring it first ensures. lowRateCodec has an effect for a presentation and is
    // ignored for people video.
    explicit VideoRig(int type = TlcMedium::VIDEO, bool withSession = false,
                      MediumRig* shareCall = nullptr, bool lowRateCodec = false)
        : endpoint(withSession
                       ? UniRef<RtpEndpointDSocket>::adopt(handler_fakes::newLoopbackEndpoint())
                       : UniRef<RtpEndpointDSocket>()),
          own(type, endpoint.get()) {
        // The rig's own call and medium are the default; the next block replaces both when a call
        // is shared, so later code has to go through these two members and not through own.
        owner = &own.owner;
        medium = own.medium;
        if (shareCall) {
            owner = &shareCall->owner;
            medium = UniRef<handler_fakes::FakeMedium>::adopt(
                new handler_fakes::FakeMedium(shareCall->call.get(), type));
            medium->attachSession();
        }
        owner->durationMs = 60000;
        // Without a session the far end stays unconnected and nothing can be received from it,
        // which suits the tests that look at decisions alone.
        if (withSession && medium->getSession()) far.takeFrom(*medium);
        if (type == TlcMedium::VIDEO_H239 && lowRateCodec) {
            handler = UniRef<MediumHandlerV>::adopt(
                new LowRatePresentation(medium.get(), owner, &lines, &clock));
        } else if (type == TlcMedium::VIDEO_H239) {
            handler = UniRef<MediumHandlerV>::adopt(
                new MediumHandlerH239(medium.get(), owner, &lines, &clock));
        } else {
            // Only the people handler is handed the producer of load events; load() on a
            // presentation rig raises them on a producer its handler was not given.
            handler = UniRef<MediumHandlerV>::adopt(new MediumHandlerV(
                medium.get(), owner, &lines, MediumHandlerV::kLoggerName, &clock, &cpu));
        }
        handler->attach();
    }
    // The call first forgets both handlers, then the medium goes idle, and the handler is released
    // last, so neither is left calling a handler that has gone. On a shared call this clears the
    // other rig's handler from the call as well.
    ~VideoRig() {
        owner->setVideoHandlers(nullptr, nullptr);
        medium->setState(TlcMedium::IDLE);
        handler = UniRef<MediumHandlerV>();
    }

    // The medium sends and receives the capability chosen from this set.
    UniRef<Capability> sendFrom(std::initializer_list<UniRef<Capability>> offer) {
        // Direction and state are set before the choice, so the handler finds a medium that may
        // send when it is told its capability. The handler is told directly and not through the
        // medium's setOutputCapability. When nothing in the offer is acceptable the handler is
        // told nothing and the result is null, hence the ASSERT_TRUE around most calls.
        medium->setDirection(TlcMedium::DIR_RXTX);
        medium->setState(TlcMedium::VALID);
        const UniRef<CapSet> set = setOf(offer);
        const UniRef<Capability> chosen =
            UniRef<Capability>::adopt(handler->chooseOutputCapabilityFrom(set.get()));
        if (chosen) handler->onOutputCapabilityChanged(chosen.get());
        return chosen;
    }

    void load(int percent) {
        // Descriptor and event live on this stack frame, so they are valid only for the duration
        // of raiseEvent. The load tests read the step limit straight after this returns and so
        // count on delivery within the call.
        CPULoadMonEvDesc descriptor;
        CPULoadMonEv event(&cpu, &descriptor);
        event.setLoad(percent);
        cpu.raiseEvent(&event);
    }

    // Moves the clock past the ramp step and waits for the encoder's frame
    // that takes it.
    bool rampStep(uint32_t advanceMs) {
        // The count is read before the clock moves, because the encoder thread may take the step
        // the moment it does. Since the clock then stands still, no second step can become due
        // during the wait, and exactly one more is expected.
        const int before = handler->getRampCount();
        clock.advance(advanceMs);
        return eventually([&] { return handler->getRampCount() == before + 1; });
    }

    // The order of these members matters: own is constructed with the endpoint and so comes after
    // it, and the handler comes last. Members are destroyed in reverse, so the clock, load
    // producer and lines the handler points to outlive it.
    UniRef<RtpEndpointDSocket> endpoint;
    handler_fakes::FarEnd far;
    MediumRig own;
    // Not owned: it points into own, or into the rig whose call is shared.
    handler_fakes::FakeCallHandler* owner;
    UniRef<handler_fakes::FakeMedium> medium;
    // Starts at 1000 ms and not at 0; the ramp test subtracts this when it works out its first
    // advance.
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
    // An index past the end or below zero gives 0, which is no capability type, and not an error.
    EXPECT_EQ(0, rig.handler->getCapabilityClass(4));
    EXPECT_EQ(0, rig.handler->getCapabilityClass(-1));
}

TEST(MediumHandlerV, AcceptsOnlyWhatItCanEncodeInTheConfiguredFormats) {
    const int cif = CapabilityVideo::VF_CIF;
    const int qcif = CapabilityVideo::VF_QCIF;
    const int hd720 = CapabilityVideo::VF_HD_720;
    // H.264 limits cover all smaller sizes, which is why 396 macroblocks satisfy a people medium
    // configured for QCIF (11 x 9 = 99) as well as one configured for HD-720. H.263 lists its
    // sizes one by one, so QCIF alone does not satisfy a medium configured for CIF.
    const struct {
        const char* what;
        bool presentation;
        UniRef<Capability> capability;
        int formats;      // the configured formats of the medium
        // Capability types are bits, so several can be joined with | and -1 sets them all.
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
        // A fresh rig for each row keeps one row's settings out of the next.
        VideoRig rig(row.presentation ? TlcMedium::VIDEO_H239 : TlcMedium::VIDEO);
        // Both masks get the row's formats, so the row need not know which of them its kind of
        // handler reads.
        rig.owner->peopleFormats = row.formats;
        rig.owner->presentationFormats = row.formats;
        rig.owner->presentationOutputTypes = row.outputTypes;
        EXPECT_EQ(row.accepted, rig.handler->acceptsOutputCapability(row.capability.get(), false))
            << row.what << (row.presentation ? " (presentation)" : "");
    }
}

// The configured formats act as a ceiling on what the far end can take. 8192 macroblocks hold
// HD-1080 (120 x 68 = 8160) and SXGA (80 x 64 = 5120), so in the H.264 rows the far end's limit
// excludes neither, and what differs is the mask, the kind of medium and the high-end switch.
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
        // The handler writes the format it chose and the feedback flag into the capability it is
        // given, so it works on a copy and the row keeps the offer as it was.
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
        // This is checked for refused rows too. The two H.263 rows have the setting on and must
        // still come out without the flag.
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

// ---- the encoder ------------------------------------------------------------------------------

TEST(MediumHandlerVEncoder, AFarEndsMaxMbpsBelow30FpsShrinksTheLargestSize) {
    // The size gives way and not the rate. 6000 macroblocks a second shared among 30 pictures
    // leave 200 for each, so the largest picture shrinks from 396 macroblocks to 200 and the rate
    // stays at 30; 3000 leave 100, of which 14 x 7 = 98 are used.
    const struct {
        int maxMbps;
        int width, height;
        double fps;
    } rows[] = {
        {11880, 352, 288, 30.0},  // CIF at exactly 30 fps: unchanged
        {6000, 320, 160, 30.0},   // 15.15 fps: 200 macroblocks, 20 x 10
        {3000, 224, 112, 30.0},   // 7.6 fps: 100 macroblocks, 14 x 7 (30.6 fps, camera-limited)
    };
    for (const auto& row : rows) {
        VideoRig rig;
        rig.owner->peopleFormats = CapabilityVideo::VF_CIF;
        const UniRef<Capability> chosen = rig.sendFrom({h264(396, row.maxMbps)});
        ASSERT_TRUE(chosen) << row.maxMbps;
        // The negotiated format still reads CIF in each row: the shrinking concerns the largest
        // size alone, and 320 x 160 is not one of the named formats.
        EXPECT_EQ(CapabilityVideo::VF_CIF, rig.handler->getOutputVideoFormat());
        EXPECT_EQ(row.width, rig.handler->getMaxWidth()) << row.maxMbps;
        EXPECT_EQ(row.height, rig.handler->getMaxHeight()) << row.maxMbps;
        // The tolerance allows for a rate worked out from the camera's interval in whole
        // nanoseconds, which is not exactly 30.
        EXPECT_NEAR(row.fps, rig.handler->getMaxFrameRate(), 1e-3) << row.maxMbps;
        const UniRef<VideoEncoder> encoder = rig.handler->getEncoder();
        ASSERT_TRUE(encoder) << row.maxMbps;
        EXPECT_TRUE(rig.handler->isEncoderRunning());
        // The encoder starts at the row of the step table: no more
        // macroblocks than the largest size.
        const int mbs = ((rig.handler->getEncodingWidth() + 15) / 16) *
                        ((rig.handler->getEncodingHeight() + 15) / 16);
        EXPECT_LE(mbs, ((row.width + 15) / 16) * ((row.height + 15) / 16))
            << rig.handler->getEncodingWidth() << "x" << rig.handler->getEncodingHeight();
    }
}

// Walks the whole ramp with the manual clock. The call's wish of 2000000 is remembered from the
// start, and what the encoder gets is held down by the cap of the present step until the
// fourteenth step lifts it.
TEST(MediumHandlerVEncoder, TheRampCapsTheRateForFourteenStepsOfMoreThanTwoSeconds) {
    VideoRig rig;
    ASSERT_TRUE(rig.sendFrom({h264(3600, 108000)}));
    // The ramp moves on with the encoder's frames, so the encoder has to be running, with no step
    // taken yet, before the clock is touched.
    ASSERT_TRUE(eventually(
        [&] { return rig.handler->getRampCount() == 0 && rig.handler->isEncoderRunning(); }));
    const int wanted = 2000000;
    rig.handler->setEncoderBitrate(wanted);
    // The cap in force after each number of steps, indexed 0 to 13. After step 14 there is no
    // entry left and the wanted rate itself is expected, so the index below must stop at 13.
    const int caps[] = {128000, 128000,  128000,  300000,  300000,  800000,  800000,
                        800000, 1200000, 1200000, 1200000, 1600000, 1600000, 1600000};
    EXPECT_EQ(caps[0], rig.handler->getEncoderBitrate());
    for (int step = 1; step <= 14; ++step) {
        // Exactly two seconds since the last step (the first counts from 0)
        // is not enough.
        rig.clock.advance(step == 1 ? 2000 - rig.clock.nowMs() : 2000);
        // Real time for about two pictures at 30 a second, so the encoder does see frames while
        // the clock stands on the limit. Without the pause the next line would pass even if
        // exactly two seconds were enough.
        std::this_thread::sleep_for(std::chrono::milliseconds(70));
        ASSERT_EQ(step - 1, rig.handler->getRampCount()) << step;
        ASSERT_TRUE(rig.rampStep(1)) << step;
        const int expected = step < 14 ? caps[step] : wanted;
        EXPECT_EQ(expected, rig.handler->getEncoderBitrate()) << step;
        // The cap does not overwrite the wish; if it did, the last step would have no rate to
        // return to.
        EXPECT_EQ(wanted, rig.handler->getRequestedBitrate());
    }
    // Over: no further step, the call's rate stands.
    rig.clock.advance(10000);
    // The clock is far past another step here, and the pause again gives the encoder frames in
    // which it could wrongly take one.
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
    EXPECT_EQ(14, rig.handler->getRampCount());
    EXPECT_EQ(wanted, rig.handler->getEncoderBitrate());
}

TEST(MediumHandlerVEncoder, ARepeatedBitRateTouchesNothing) {
    VideoRig rig;
    ASSERT_TRUE(rig.sendFrom({h264(3600, 108000)}));
    // Takes the event of the start out of the list, so the emptiness check further down speaks of
    // the rate changes alone.
    EXPECT_EQ(std::vector<int>{call_event::VIDEO_TX}, rig.owner->takeEvents());
    LogCapture log(MediumHandlerV::kLoggerName, UniLogger::LEVEL_DEBUG);
    // A change answers with the rate now in force and a repetition with 0. 100000 lies below the
    // ramp's first cap of 128000, so it is not cut and comes back as asked.
    EXPECT_EQ(100000, rig.handler->setEncoderBitrate(100000));
    // Read after the first change, so that the repeated call alone is measured against them.
    const int starts = rig.lines.starts.load();
    const int stops = rig.lines.stops.load();
    EXPECT_EQ(0, rig.handler->setEncoderBitrate(100000));
    EXPECT_EQ(1, log.count("Ignoring new encoder bitrate (100000) bps."));
    EXPECT_EQ(1, log.count("Changing encoder bitrate to 100000."));
    EXPECT_EQ(starts, rig.lines.starts.load());
    EXPECT_EQ(stops, rig.lines.stops.load());
    EXPECT_TRUE(rig.owner->takeEvents().empty());
    EXPECT_EQ(100000, rig.handler->getEncoderBitrate());
}

// What the far end received of a stream, frame by frame.
struct ReceivedFrame {
    uint32_t timestamp = 0;
    // Taken from the frame's first packet; later packets of the same frame are not compared with
    // it.
    int payloadType = -1;
    // Set once some packet of the frame carries part of an IDR picture, and it stays set for the
    // rest of the frame.
    bool idr = false;
    bool complete = false;  // its last packet had the marker
};

// Reads the far end's datagrams into frames (by timestamp) until `count`
// frames are complete or nothing comes for a second.
std::vector<ReceivedFrame> receiveFrames(handler_fakes::FarEnd& far, size_t count) {
    // Frames whose marker never came stay in the list with complete unset and do not count towards
    // the number asked for. The result can therefore be longer than count, or shorter after a
    // silent second, so callers check what they got.
    std::vector<ReceivedFrame> frames;
    size_t complete = 0;
    while (complete < count) {
        std::vector<uint8_t> datagram = far.receive(1000);
        if (datagram.empty()) break;
        PacketRtp packet(datagram.data(), static_cast<int>(datagram.size()));
        // A datagram that does not parse as RTP is passed over and does not end the reading.
        if (packet.decode() < 0) continue;
        // The packets of one picture share a timestamp, so a change of timestamp opens a new frame
        // even when the last one never showed its marker.
        if (frames.empty() || frames.back().timestamp != packet.getTimestamp()) {
            frames.push_back({packet.getTimestamp(), packet.getPayloadType(), false, false});
        }
        const uint8_t* payload = packet.getPayload();
        // Two bytes are needed because a fragment keeps its real type in the second. The low five
        // bits are the type and 5 is an IDR slice: 0x65 & 0x1F = 5 in a whole unit, while a
        // fragment begins with 0x7C (0x7C & 0x1F = 28, FU-A) and has 0x85 & 0x1F = 5 behind it.
        // For other codecs the flag means nothing and is not read.
        if (packet.getPayloadLength() >= 2) {
            const int type = payload[0] & 0x1F;
            const bool fuIdr = type == H264RtpDepacketizer::kNalTypeFuA && (payload[1] & 0x1F) == 5;
            frames.back().idr = frames.back().idr || type == 5 || fuIdr;
        }
        if (packet.getMarker()) {
            frames.back().complete = true;
            ++complete;
        }
    }
    return frames;
}

TEST(MediumHandlerVEncoder, SendsH264At90kHzAndAKeyFrameAfterAFastUpdateRequest) {
    VideoRig rig(TlcMedium::VIDEO, true);
    ASSERT_TRUE(rig.medium->getSession());
    rig.owner->peopleFormats = CapabilityVideo::VF_CIF;
    ASSERT_TRUE(rig.sendFrom({h264(396, 11880)}));
    // No more than the ramp's first cap, so the rate holds without the clock having to move.
    rig.handler->setEncoderBitrate(128000);

    // The stream starts with a key frame, then predicted frames.
    std::vector<ReceivedFrame> frames = receiveFrames(rig.far, 20);
    // Counts the complete frames and not the list, since an unfinished frame would make the list
    // longer without being a whole picture.
    ASSERT_EQ(20u, std::count_if(frames.begin(), frames.end(),
                                 [](const ReceivedFrame& f) { return f.complete; }));
    EXPECT_TRUE(frames.front().idr);
    std::vector<uint32_t> steps;
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(kPtH264, frames[i].payloadType);
        if (i > 0) {
            // Unsigned subtraction, so the step is still right when the 32-bit timestamp wraps
            // between two frames.
            steps.push_back(frames[i].timestamp - frames[i - 1].timestamp);
            EXPECT_FALSE(frames[i].idr) << i;
        }
    }
    // 30 pictures a second on the 90 kHz clock.
    std::sort(steps.begin(), steps.end());
    // The median and not the mean: 90000 / 30 = 3000 ticks is the usual step, and a few pictures
    // held up on a busy machine move neither the middle of the sorted list nor the verdict.
    EXPECT_NEAR(3000.0, steps[steps.size() / 2], 300.0);

    // The next pictures coded (a few may be under way already).
    rig.handler->onFastUpdateRequest();
    frames = receiveFrames(rig.far, 5);
    EXPECT_TRUE(
        std::any_of(frames.begin(), frames.end(), [](const ReceivedFrame& f) { return f.idr; }));
}

TEST(MediumHandlerVEncoder, AZeroSizeRequestPausesOnceAndASizeResumes) {
    VideoRig rig(TlcMedium::VIDEO, true);
    ASSERT_TRUE(rig.medium->getSession());
    rig.owner->peopleFormats = CapabilityVideo::VF_CIF;
    ASSERT_TRUE(rig.sendFrom({h264(396, 11880)}));
    rig.handler->setEncoderBitrate(128000);
    EXPECT_EQ(std::vector<int>{call_event::VIDEO_TX}, rig.owner->takeEvents());
    // Shows that the stream was flowing before the pause; otherwise the silence checked below
    // would prove nothing.
    ASSERT_FALSE(receiveFrames(rig.far, 2).empty());

    LogCapture log(MediumHandlerV::kLoggerName, UniLogger::LEVEL_DEBUG);
    // Width and height of 0 ask for a pause. The second request has a new sequence number but
    // finds the encoder already paused, so one paused event is expected for the two of them.
    rig.handler->onVideoFormatRequest(1, kPtH264, 0, 0, 0, 0, 0);
    rig.handler->onVideoFormatRequest(2, kPtH264, 0, 0, 0, 0, 0);
    EXPECT_EQ(std::vector<int>{call_event::VIDEO_TX_PAUSED}, rig.owner->takeEvents());
    EXPECT_TRUE(rig.handler->isEncoderMuted());
    EXPECT_EQ(0, rig.handler->getEncoderBitrate());
    EXPECT_FALSE(rig.handler->isEncoderRunning());
    // Nothing more is sent once what was under way has gone.
    while (!rig.far.receive(300).empty()) {
    }
    // A further 400 ms after a gap of 300 ms; at 30 pictures a second about twelve would have
    // arrived in that time.
    EXPECT_TRUE(rig.far.receive(400).empty());
    // The call's own rate changes do not resume it.
    rig.handler->setEncoderBitrate(200000);
    // The pause belongs to the far end: the call may set any rate meanwhile and the encoder stays
    // at 0, with no event, until a request with a size arrives.
    EXPECT_EQ(0, rig.handler->getEncoderBitrate());
    EXPECT_TRUE(rig.owner->takeEvents().empty());

    rig.handler->onVideoFormatRequest(3, kPtH264, 352, 288, 0, 30, 1);
    EXPECT_EQ(std::vector<int>{call_event::VIDEO_TX}, rig.owner->takeEvents());
    EXPECT_FALSE(rig.handler->isEncoderMuted());
    EXPECT_EQ(128000, rig.handler->getEncoderBitrate());  // the ramp's first cap
    // Each request is logged, including the second zero-size one that changed nothing, which makes
    // three.
    EXPECT_EQ(3, log.count("RECEIVED VIDEO FORMAT REQUEST sn=", UniLogger::LEVEL_INFO));
    EXPECT_FALSE(receiveFrames(rig.far, 3).empty());
}

// ---- the processor load ---------------------------------------------------------------------

TEST(MediumHandlerVSteps, SteadyLoadMovesTheCpuStepEveryFiveSecondsAndTheEncoderFollows) {
    VideoRig rig;
    ASSERT_TRUE(rig.sendFrom({h264(3600, 108000)}));
    // The ramp is taken to its end first, or its cap would hold the 3000000 below down and the
    // bit-rate limit would not reach 11. Then the processor's limit alone decides the size.
    for (int step = 0; step < MediumHandlerV::kRampSteps; ++step) {
        ASSERT_TRUE(rig.rampStep(2001)) << step;
    }
    rig.handler->setEncoderBitrate(3000000);
    ASSERT_EQ(11, rig.handler->getBitrateStepLimit());
    ASSERT_EQ(11, rig.handler->getCpuStepLimit());
    EXPECT_EQ(1280, rig.handler->getEncodingWidth());

    // One event every 250 ms: a change needs 20 units and 20 events since the
    // last one, so it comes at every 21st event. Overloaded, the limit goes
    // to the first row smaller than the size sent (rows of the same size are
    // passed over: 1280 x 720 fills steps 7 to 11 of this table, 432 x 240
    // steps 1 to 4).
    const struct {
        int load;
        int limit;
        int width;
    } changes[] = {
        {75, 6, 960},  {75, 5, 624},  {75, 4, 432},  {75, 3, 432},   {75, 2, 432},   {75, 1, 432},
        {75, 1, 432},  {50, 2, 432},  {50, 3, 432},  {50, 4, 432},   {50, 5, 624},   {50, 6, 960},
        {50, 7, 1280}, {50, 8, 1280}, {50, 9, 1280}, {50, 10, 1280}, {50, 11, 1280},
    };
    for (const auto& change : changes) {
        const int before = rig.handler->getCpuStepLimit();
        // Twenty events must leave the limit where it was and the one after the check moves it.
        // Over the 17 rows this makes 357 events, some 89 seconds of load at 250 ms each, raised
        // here without waiting.
        for (int event = 0; event < 20; ++event) rig.load(change.load);
        EXPECT_EQ(before, rig.handler->getCpuStepLimit()) << change.load << " " << change.limit;
        rig.load(change.load);
        EXPECT_EQ(change.limit, rig.handler->getCpuStepLimit()) << change.load;
        // Read right after the event, so the encoder's size has to follow the limit within the
        // same call.
        EXPECT_EQ(change.width, rig.handler->getEncodingWidth()) << change.limit;
    }
}

TEST(MediumHandlerVSteps, LoadEventsChangeNothingWhileNotSendingOrUnderExclusiveControl) {
    // 0 leaves the handler without a capability, so it is not sending; 1 sets the call's exclusive
    // control and 2 takes the handler's own, and in both of these it does send. The rest of the
    // test is the same for all three.
    for (const int control : {0, 1, 2}) {
        const bool exclusive = control != 0;
        VideoRig rig;
        rig.owner->exclusiveEncoderControl = control == 1;
        if (control == 2) rig.handler->takeExclusiveControl();
        if (exclusive) {
            ASSERT_TRUE(rig.sendFrom({h264(3600, 108000)}));
        }
        const int before = rig.handler->getCpuStepLimit();
        // Well over the 21 events that would move the limit of a handler that is sending and under
        // nobody's exclusive control.
        for (int event = 0; event < 50; ++event) rig.load(99);
        EXPECT_EQ(before, rig.handler->getCpuStepLimit()) << exclusive;
    }
}

// ---- the presentation --------------------------------------------------------------------------

TEST(MediumHandlerH239, PresentingLimitsThePeopleVideoTo15FpsUntilTheTokenIsLost) {
    // Two media of one call: the second rig borrows the call of the first. It is declared second
    // and so destroyed first, while the call it uses still exists.
    VideoRig people;
    VideoRig presentation(TlcMedium::VIDEO_H239, false, &people.own);
    // Each handler affects the other here, the presentation's start the people rate and the
    // people's step the presentation's. The call has to know both before either of them sends.
    people.owner->setVideoHandlers(people.handler.get(), presentation.handler.get());
    people.owner->peopleFormats = CapabilityVideo::VF_CIF;
    ASSERT_TRUE(people.sendFrom({h264(396, 11880)}));
    EXPECT_DOUBLE_EQ(30.0, people.handler->getEncoderFrameRate());

    LogCapture log(MediumHandlerV::kLoggerName, UniLogger::LEVEL_INFO);
    // The token comes before sendFrom, because the presentation's encoder runs only while the call
    // owns it.
    people.owner->tokenOwned = true;
    ASSERT_TRUE(presentation.sendFrom({h264(3600, 108000)}));
    ASSERT_TRUE(presentation.handler->isEncoderRunning());
    EXPECT_EQ(15.0, people.handler->getEncoderFrameRate());
    EXPECT_EQ(1, log.count("Presenting, limiting primary framerate from 30.00 to 15.00"));
    // Both handlers report to the same owner, so the one list shows the order across the two
    // media.
    EXPECT_EQ(std::vector<int>({call_event::VIDEO_TX, call_event::VIDEO_H239_TX}),
              people.owner->takeEvents());

    // The people video's bit-rate step reaches the presentation: at step 1 it
    // sends one picture a second, and the screen is grabbed at that rate.
    people.handler->setEncoderBitrate(40000);
    EXPECT_EQ(1, presentation.handler->getBitrateStepLimit());
    EXPECT_EQ(1.0, presentation.handler->getEncoderFrameRate());
    {
        // A scope of its own, so that the lock is released before the handlers are called again;
        // they take the same mutex when they set the grabbing rate.
        std::lock_guard<std::mutex> guard(presentation.lines.mutex);
        ASSERT_FALSE(presentation.lines.screenRates.empty());
        EXPECT_EQ(1.0, presentation.lines.screenRates.back());
    }

    // The presentation is asked to work out its state again after the flag has changed. Its
    // encoder then stops, and that gives the people video its 30 pictures a second back.
    people.owner->tokenOwned = false;
    presentation.handler->updateEncoderState();
    EXPECT_FALSE(presentation.handler->isEncoderRunning());
    EXPECT_DOUBLE_EQ(30.0, people.handler->getEncoderFrameRate());
}

TEST(MediumHandlerH239, ThePresentationRateFollowsTheStepTable) {
    for (const bool lowRateCodec : {false, true}) {
        VideoRig rig(TlcMedium::VIDEO_H239, false, nullptr, lowRateCodec);
        rig.owner->tokenOwned = true;
        ASSERT_TRUE(rig.sendFrom({h264(3600, 108000)}));
        // Both limits start at 11 once the encoder is configured: 10 fps.
        EXPECT_EQ(10.0, rig.handler->getEncoderFrameRate());
        // A codec that asks for it gets 5 fps at steps 1 and 2.
        const double low = lowRateCodec ? 5.0 : 1.0;
        // From step 2 to 4 the rate is 10 x (step - 1) / 3: 3.33, 6.67 and 10 pictures a second,
        // and it stays at 10 above that. Step 1 gives 1, and 0 is treated like 1. The low-rate
        // codec changes steps 1 and 2 and leaves step 3 at 6.67.
        const double second = lowRateCodec ? 5.0 : 10.0 / 3.0;
        const struct {
            int bitrateStep, cpuStep;
            double fps;
        } rows[] = {
            {1, 11, low},  {11, 2, second}, {11, 3, 20.0 / 3.0},
            {4, 11, 10.0}, {0, 11, low},    {11, 11, 10.0},
        };
        for (const auto& row : rows) {
            // The lower of the two limits decides: 11 and 2 give the rate of step 2, and 4 and 11
            // that of step 4. The rate returned must also be the one the encoder runs at and the
            // one last asked of the screen grabber, or pictures would be grabbed and then dropped,
            // or be missing.
            rig.handler->copyStepLimits(row.bitrateStep, row.cpuStep);
            EXPECT_DOUBLE_EQ(row.fps, rig.handler->computeFrameRate(true))
                << row.bitrateStep << " " << row.cpuStep << " " << lowRateCodec;
            EXPECT_DOUBLE_EQ(row.fps, rig.handler->getEncoderFrameRate());
            std::lock_guard<std::mutex> guard(rig.lines.mutex);
            EXPECT_DOUBLE_EQ(row.fps, rig.lines.screenRates.back());
        }
    }
}

TEST(MediumHandlerH239, NoAcceptableFormatWhilePresentingEndsThePresentationAsFailed) {
    for (const bool presenting : {false, true}) {
        VideoRig rig(TlcMedium::VIDEO_H239);
        rig.owner->tokenOwned = presenting;
        // HD-720 is configured and the far end offers H.263 QCIF alone, so no format is shared.
        // The set is given to the medium, so the handler learns of it by the medium's route and
        // not through sendFrom.
        rig.owner->presentationFormats = CapabilityVideo::VF_HD_720;
        rig.medium->setDirection(TlcMedium::DIR_RXTX);
        rig.medium->setOutputCapSet(setOf({h263(CapabilityVideo::VF_QCIF)}).get());
        // Without the token there is no presentation to end, so the same failed choice is not
        // reported.
        EXPECT_EQ(presenting ? 1 : 0, rig.owner->presentationsFailed.load()) << presenting;
        EXPECT_FALSE(rig.handler->getOutputCapability());
    }
}

// ---- FEC sending ------------------------------------------------------------------------------

TEST(MediumHandlerV, FecSendingFollowsTheFarEndUnlessTheDebugSwitchHoldsIt) {
    // One rig serves all rows, so their order matters: the first two leave FEC off, which makes
    // the first toggle a start and the second a stop, and the last row shows that the far end is
    // obeyed again once the switch is off.
    VideoRig rig;
    LogCapture log(MediumHandlerV::kLoggerName, UniLogger::LEVEL_DEBUG);
    enum Op { START, STOP, TOGGLE };
    using Switch = std::vector<std::vector<int>>;
    const struct {
        bool debug;
        Op op;
        // Empty where the request is to be ignored, so the check then demands that the medium was
        // told nothing. The toggle starts with a window of 10 of its own, while a request from the
        // far end passes on its 12.
        Switch switches;  // what the medium was told: {on, window, count, percent}
        const char* line;
    } steps[] = {
        {false, START, {{1, 12, 1, -1}}, "FEC START received"},
        {false, STOP, {{0, 0, 0, -1}}, "FEC STOP received"},
        {true, START, {}, "[TX DEBUG] Ignoring FEC START request (KVv1 0 12 1)."},
        {true, TOGGLE, {{1, 10, 1, -1}}, "[TX DEBUG] Start sending FEC."},
        {true, STOP, {}, "[TX DEBUG] Ignoring FEC STOP request."},
        {true, TOGGLE, {{0, 0, 0, -1}}, "[TX DEBUG] Stop sending FEC."},
        {false, START, {{1, 12, 1, -1}}, "FEC START received"},
    };
    for (const auto& step : steps) {
        rig.handler->setFecTxDebug(step.debug);
        // Lines are counted against the figure before the step, as the same text may have been
        // logged by an earlier row: the first and last rows both log a START.
        const int before = log.count(step.line);
        switch (step.op) {
            case START:
                rig.handler->onFecStart(TlcMedium::FEC_KVV1, 0, 12, 1);
                break;
            case STOP:
                rig.handler->onFecStop();
                break;
            case TOGGLE:
                rig.handler->toggleFecTxDebug();
                break;
        }
        EXPECT_EQ(step.switches, rig.medium->takeFecTxSwitches()) << step.line;
        EXPECT_EQ(before + 1, log.count(step.line)) << step.line;
    }
}

// ---- frame figures -----------------------------------------------------------------------------

TEST(MediumHandlerV, TakingTheFrameFiguresResetsThem) {
    VideoRig rig;
    // The size kept is that of the last frame, so 1280 x 720 replaces 640 x 360. The last two
    // figures are not a plain number of frames: three decoded frames give 1 and 1.
    rig.handler->onDecodedFrame(Codec::CLASS_H264, false, 640, 360, 1);
    rig.handler->onDecodedFrame(Codec::CLASS_H264, true, 640, 360, 8);
    rig.handler->onDecodedFrame(Codec::CLASS_H264, false, 1280, 720, 8);
    rig.handler->onEncoderFrame(0, true, 352, 288, 1);
    rig.handler->onEncoderFrame(0, false, 352, 288, 8);
    MediumVideoFrameStats rx;
    MediumVideoFrameStats tx;
    rig.handler->takeFrameStatistics(&rx, &tx);
    EXPECT_EQ((MediumVideoFrameStats{1280, 720, Codec::CLASS_H264, 1, 1}), rx);
    EXPECT_EQ((MediumVideoFrameStats{352, 288, 0, 1, 1}), tx);
    // A second reading with nothing in between gives the figures of a new object, so periodic
    // readers each see one interval and not a running total.
    rig.handler->takeFrameStatistics(&rx, &tx);
    EXPECT_EQ(MediumVideoFrameStats(), rx);
    EXPECT_EQ(MediumVideoFrameStats(), tx);
}

// ---- format requests to the far end ------------------------------------------------------------

TEST(MediumHandlerVReceive, FormatRequestsAreClippedHeldUntilAPacketAndFalseWhenNotSent) {
    const struct {
        const char* what;
        bool enabled;
        bool packetFirst;
        bool farEndSupports;
        bool answer;
        // What the handler holds back afterwards: -10000 is no request, -1 one that waits for the
        // first packet of whatever payload type, and 109 one kept for that payload type because
        // the far end has not shown that it knows the protocol.
        int postponedPayloadType;
    } rows[] = {
        {"protocol off", false, false, false, false, -10000},
        {"no packet yet: held", true, false, true, true, -1},
        {"far end without the protocol: not sent", true, true, false, false, kPtH264},
        {"sent", true, true, true, true, -10000},
    };
    for (const auto& row : rows) {
        VideoRig rig(TlcMedium::VIDEO, true);
        ASSERT_TRUE(rig.medium->getSession());
        VRFOHandler* vrfo = rig.medium->getSession()->getVrfoHandler();
        ASSERT_NE(nullptr, vrfo);
        vrfo->setEnabled(row.enabled);
        if (row.farEndSupports) {
            // Plays the far end's part of the discovery, so that the payload type counts as
            // supported before the request is made.
            vrfo->startDiscoveringTX();
            vrfo->setPayloadTypeSupported(kPtH264, true);
            vrfo->achieve();
        }
        rig.medium->setDirection(TlcMedium::DIR_RXTX);
        rig.medium->setState(TlcMedium::VALID);
        if (row.packetFirst) rig.own.deliverRtp(kPtH264, 7);
        LogCapture log(MediumHandlerV::kLoggerName, UniLogger::LEVEL_DEBUG);
        // Taken before the request: the number moves when a request really goes out, which tells
        // one that was sent from one that is merely held, although both answer true.
        const int sequence = vrfo->getOutgoingSequenceNumber();
        // Asks for more than the handler takes. The log must show 1280x720 and no trace of 1920,
        // which places the clipping before the logging and sending.
        EXPECT_EQ(row.answer, rig.handler->requestVideoFormat(1920, 1080, 30, 1)) << row.what;
        EXPECT_EQ(row.postponedPayloadType, rig.handler->getPostponedRequestPayloadType())
            << row.what;
        if (row.enabled) {
            EXPECT_EQ(1, log.count("REQUESTING VIDEO FORMAT pt=")) << row.what;
            EXPECT_TRUE(log.has(", 1280x720, ")) << row.what;
            EXPECT_FALSE(log.has("1920")) << row.what;
        }
        const bool sent = row.answer && row.packetFirst;
        EXPECT_EQ(sent, vrfo->getOutgoingSequenceNumber() != sequence) << row.what;
        if (row.postponedPayloadType == -1) {
            // The first packet sends what was held.
            rig.own.deliverRtp(kPtH264, 8);
            EXPECT_EQ(-10000, rig.handler->getPostponedRequestPayloadType()) << row.what;
            EXPECT_NE(sequence, vrfo->getOutgoingSequenceNumber()) << row.what;
            EXPECT_EQ(1, log.count("Sending postponed request")) << row.what;
        }
    }
}

TEST(MediumHandlerVReceive, NothingReceivedCountsWhileOnHold) {
    for (const bool hold : {false, true}) {
        VideoRig rig;
        rig.medium->setDirection(TlcMedium::DIR_RXTX);
        rig.medium->setState(TlcMedium::VALID);
        // Drops the events of setting the medium up, so that what is counted below comes from the
        // packet.
        rig.owner->takeEvents();
        rig.owner->onHold = hold;
        rig.own.deliverRtp(kPtH264, 1);
        const std::vector<int> events = rig.owner->takeEvents();
        // While on hold the packet gives no start event and does not mark the handler as
        // receiving, although the medium still passes it in.
        EXPECT_EQ(hold ? 0u : 1u, events.size()) << hold;
        EXPECT_EQ(!hold, rig.handler->isReceivingPackets()) << hold;
    }
}

// ---- the receive path ---------------------------------------------------------------------------

// One handler's H.264 stream, as its far end received it, and the size it
// was sent at.
struct SentStream {
    std::vector<std::vector<uint8_t>> datagrams;
    int width = 0;
    int height = 0;
};

// Runs a sender of its own for as long as it takes and returns copies, so the stream outlives that
// sender. If the setup fails the list is empty, and if the sender falls silent it is short;
// callers check its length.
SentStream sentStream(size_t frames) {
    SentStream sent;
    VideoRig sender(TlcMedium::VIDEO, true);
    if (!sender.medium->getSession()) return sent;
    sender.owner->peopleFormats = CapabilityVideo::VF_CIF;
    if (!sender.sendFrom({h264(396, 11880)})) return sent;
    sender.handler->setEncoderBitrate(128000);
    size_t complete = 0;
    while (complete < frames) {
        std::vector<uint8_t> datagram = sender.far.receive(1000);
        if (datagram.empty()) break;
        // The top bit of the second RTP byte is the marker, set on the last packet of a picture,
        // so adding it up counts whole pictures.
        complete += (datagram[1] & 0x80) != 0 ? 1 : 0;
        sent.datagrams.push_back(std::move(datagram));
    }
    sent.width = sender.handler->getEncodingWidth();
    sent.height = sender.handler->getEncodingHeight();
    return sent;
}

bool hasMarker(const std::vector<uint8_t>& datagram) {
    // The marker shares its byte with the payload type: 0xED is the marker with type 109 (0x6D).
    // The datagram needs at least two bytes.
    return (datagram[1] & 0x80) != 0;
}

TEST(MediumHandlerVReceive, ReceivedFramesAreDecodedAndALossAsksForAFastUpdate) {
    const SentStream stream = sentStream(12);
    const auto& datagrams = stream.datagrams;
    ASSERT_GE(datagrams.size(), 12u);
    ASSERT_FALSE(hasMarker(datagrams[0]));  // the key frame takes several packets
    // A frame of one packet before the last, and the key frame's second packet.
    const size_t wholeFrame = datagrams.size() - 2;
    ASSERT_TRUE(hasMarker(datagrams[wholeFrame - 1]) && hasMarker(datagrams[wholeFrame]));
    enum Loss { NONE, WHOLE_FRAME, MIDDLE_OF_KEY_FRAME };
    const struct {
        Loss loss;
        int gaps;
        int discards;
        bool decoded;
    } rows[] = {
        {NONE, 0, 0, true},
        // A lost frame of one packet after a whole frame cannot be told from
        // a frame that lost its first packet: the next frame goes as well.
        {WHOLE_FRAME, 1, 1, true},
        {MIDDLE_OF_KEY_FRAME, 1, 1, false},
    };
    for (const auto& row : rows) {
        VideoRig rig;
        rig.medium->setInputCapSet(setOf({h264(396, 11880)}).get());
        rig.medium->setDirection(TlcMedium::DIR_RX);
        rig.medium->setState(TlcMedium::VALID);
        LogCapture log(MediumHandlerV::kLoggerName, UniLogger::LEVEL_DEBUG);
        // An index equal to the number of datagrams is never reached, so nothing is lost in the
        // first row. Index 1 lies inside the key frame, because packet 0 is known to have no
        // marker.
        const size_t lost = row.loss == WHOLE_FRAME           ? wholeFrame
                            : row.loss == MIDDLE_OF_KEY_FRAME ? 1
                                                              : datagrams.size();
        for (size_t i = 0; i < datagrams.size(); ++i) {
            if (i == lost) continue;
            // A copy, because the packet takes a writable buffer and the same recorded stream is
            // played again for the next row.
            std::vector<uint8_t> bytes = datagrams[i];
            PacketRtp packet(bytes.data(), static_cast<int>(bytes.size()));
            ASSERT_GE(packet.decode(), 0);
            rig.medium->onRtpPacket(nullptr, packet, 0);
        }
        EXPECT_EQ(row.gaps, log.count("Gap in sequence number")) << row.loss;
        EXPECT_EQ(row.discards, log.count("Packets will be discarded up to the next end of frame."))
            << row.loss;
        if (row.loss == NONE) {
            EXPECT_EQ(0, log.count("REQUESTED FAST UPDATE.")) << row.loss;
        } else {
            EXPECT_GE(log.count("REQUESTED FAST UPDATE."), 1) << row.loss;
        }
        // Predicted pictures have nothing to build on without a whole key frame, so no picture is
        // waited for in that row.
        if (!row.decoded) continue;
        // The decoder thread decodes what the assembly handed over.
        MediumVideoFrameStats rx;
        int width = -1;
        int height = -1;
        ASSERT_TRUE(eventually([&] {
            // Taking the figures resets them, so a size seen by one poll is gone at the next. The
            // lambda therefore stores it outside, and keeps what it stored when a later poll finds
            // zero.
            rig.handler->takeFrameStatistics(&rx, nullptr);
            if (rx.height > 0) width = rx.width, height = rx.height;
            return height > 0;
        })) << row.loss;
        EXPECT_EQ(stream.width, width) << row.loss;
        EXPECT_EQ(stream.height, height) << row.loss;
    }
}
// ---- format requests of the far end, applied by the encoder
// ---------------------------------------

TEST(MediumHandlerVSteps, AFormatRequestLimitsSizeAndRateAtMostEveryHalfSecond) {
    VideoRig rig;
    ASSERT_TRUE(rig.sendFrom({h264(3600, 108000)}));
    // The ramp has to be over, so that the size under test is limited by the far end's request and
    // not by a low rate.
    for (int step = 0; step < MediumHandlerV::kRampSteps; ++step) {
        ASSERT_TRUE(rig.rampStep(2001)) << step;
    }
    rig.handler->setEncoderBitrate(3000000);
    ASSERT_EQ(1280, rig.handler->getEncodingWidth());
    const struct {
        int width, height, rateNumerator;
        uint32_t advanceMs;  // before the request is due
        int encodedWidth, encodedHeight;
        double fps;
    } rows[] = {
        {640, 360, 15, 0, 640, 360, 15.0},
        // Within half a second of the last: held, then applied.
        {320, 180, 10, 100, 320, 176, 10.0},
    };
    for (const auto& row : rows) {
        rig.handler->onVideoFormatRequest(5, kPtH264, row.width, row.height, 0, row.rateNumerator,
                                          1);
        // The second request comes 100 ms after the first was applied. It stays pending through
        // the real-time pause, in which the encoder sees frames, and falls due once the clock has
        // moved the full interval further.
        if (row.advanceMs > 0) {
            rig.clock.advance(row.advanceMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            EXPECT_NE(row.encodedWidth, rig.handler->getEncodingWidth()) << row.width;
            rig.clock.advance(MediumHandlerV::kFormatRequestIntervalMs);
        }
        // The encoder's thread applies the request, so the width is polled. The encoded height can
        // lie below the one asked for: 320 x 180 comes out as 320 x 176.
        EXPECT_TRUE(eventually([&] { return rig.handler->getEncodingWidth() == row.encodedWidth; }))
            << row.width;
        EXPECT_EQ(row.encodedHeight, rig.handler->getEncodingHeight()) << row.width;
        EXPECT_DOUBLE_EQ(row.fps, rig.handler->getMaxFrameRate()) << row.width;
        EXPECT_DOUBLE_EQ(row.fps, rig.handler->getEncoderFrameRate()) << row.width;
    }
}

TEST(MediumHandlerVSteps, ACameraChangeRebuildsTheTable) {
    VideoRig rig;
    // Set before sendFrom, which is when the table is built.
    rig.lines.cameraKnown = false;
    ASSERT_TRUE(rig.sendFrom({h264(3600, 108000)}));
    // Without a camera: the wide rows up to the negotiated HD-720.
    EXPECT_EQ((MediumVideoSteps::Size{1280, 720}), rig.handler->getStepRow(10));
    rig.handler->setCameraResolution(640, 480, 1.0);
    // A 4:3 camera without high-end video still takes the wide rows, inside the camera.
    EXPECT_EQ((MediumVideoSteps::Size{432, 240}), rig.handler->getStepRow(0));
    // Rows count from 0 and steps from 1, so row 10 is the top step, 11. It went from 1280 x 720
    // to the camera's own size, so the table was rebuilt without a new negotiation.
    EXPECT_EQ((MediumVideoSteps::Size{640, 480}), rig.handler->getStepRow(10));
}

// ---- signalling
// ------------------------------------------------------------------------------------

TEST(MediumHandlerV, ADifferentOutputCapabilityReplacesTheEncoder) {
    VideoRig rig;
    ASSERT_TRUE(rig.sendFrom({h264(3600, 108000)}));
    // Holding a reference keeps the first encoder's address in use, so a pointer comparison cannot
    // mistake a new encoder for the old one.
    const UniRef<VideoEncoder> first = rig.handler->getEncoder();
    ASSERT_TRUE(first);
    EXPECT_EQ(0x48323634u, rig.handler->getOutputCodecTag());  // "H264"
    // The same capability again keeps the encoder.
    rig.handler->onOutputCapabilityChanged(rig.handler->getOutputCapability().get());
    EXPECT_EQ(first.get(), rig.handler->getEncoder().get());

    const UniRef<CapSet> set = setOf({h263(CapabilityVideo::VF_CIF)});
    const UniRef<Capability> h263Chosen =
        UniRef<Capability>::adopt(rig.handler->chooseOutputCapabilityFrom(set.get()));
    ASSERT_TRUE(h263Chosen);
    rig.handler->onOutputCapabilityChanged(h263Chosen.get());
    const UniRef<VideoEncoder> second = rig.handler->getEncoder();
    auto* h263Encoder = dynamic_cast<VideoEncoderH263*>(second.get());
    ASSERT_NE(nullptr, h263Encoder);
    // H.263 has two RTP payload formats, and the recording tag names the one in use: the four
    // bytes spell "2429" for the newer format and "H263" otherwise.
    EXPECT_EQ(h263Encoder->getPayloadFormat() == 2429 ? 0x32343239u : 0x48323633u,
              rig.handler->getOutputCodecTag());
    EXPECT_TRUE(rig.handler->isEncoderRunning());

    rig.handler->onOutputCapabilityChanged(nullptr);
    EXPECT_FALSE(rig.handler->getEncoder());
}

TEST(MediumHandlerV, ADirectionWithoutRxGivesAFreshDecoder) {
    VideoRig rig;
    rig.medium->setDirection(TlcMedium::DIR_RXTX);
    // getDecoder hands over a reference of its own, so each result has to be adopted or the
    // decoder would never be freed.
    const UniRef<VideoDecoder> before = UniRef<VideoDecoder>::adopt(rig.handler->getDecoder());
    ASSERT_TRUE(before);
    rig.medium->setDirection(TlcMedium::DIR_RXTX);
    EXPECT_EQ(before.get(), UniRef<VideoDecoder>::adopt(rig.handler->getDecoder()).get());
    // Dropping RX stops the old decoder, and getDecoder then gives another one. The old one is
    // still held here, which allows the check that its thread has ended.
    rig.medium->setDirection(TlcMedium::DIR_TX);
    const UniRef<VideoDecoder> after = UniRef<VideoDecoder>::adopt(rig.handler->getDecoder());
    ASSERT_TRUE(after);
    EXPECT_NE(before.get(), after.get());
    EXPECT_FALSE(before->isThreadRunning());
    // The thread of a new decoder starts in its own time, so its running is polled for, while the
    // stop above is complete when setDirection returns.
    EXPECT_TRUE(eventually([&] { return after->isThreadRunning(); }));
}

// Counts the decoders built: each builds its H.261 codec once.
class CountingDecoders : public VideoDecoderFactory {
public:
    DecoderVideo* createH261(BitReader* reader) override {
        // Counts and then builds the real codec, so the decoders under test work as usual.
        built.fetch_add(1);
        return VideoDecoderFactory::createH261(reader);
    }
    std::atomic<int> built{0};
};

TEST(MediumHandlerV, ADecoderIsBuiltOnlyWhileReceivingOrWhenAskedFor) {
    for (const int type : {TlcMedium::VIDEO, TlcMedium::VIDEO_H239}) {
        // Declared before the handler, as are the clock, load events and lines, so that they are
        // destroyed after the handler that points to them.
        CountingDecoders decoders;
        MediumRig own(type);
        ManualClock clock{1000};
        EvEventProducer cpu;
        PatternLines lines;
        ASSERT_EQ(0, own.medium->getDirection() & TlcMedium::DIR_RX);
        UniRef<MediumHandlerV> handler =
            type == TlcMedium::VIDEO_H239
                ? UniRef<MediumHandlerV>::adopt(new MediumHandlerH239(own.medium.get(), &own.owner,
                                                                      &lines, &clock, &decoders))
                : UniRef<MediumHandlerV>::adopt(
                      new MediumHandlerV(own.medium.get(), &own.owner, &lines,
                                         MediumHandlerV::kLoggerName, &clock, &cpu, &decoders));
        // Neither the handler nor directions without RX build one.
        handler->attach();
        own.medium->setDirection(TlcMedium::DIR_TX);
        // Changes the configuration after the handler was attached. The mask compared below
        // matches only if it is worked out when RX comes, and not remembered from the attach.
        own.owner.cfg.debugMode = !own.owner.cfg.debugMode;
        own.medium->setDirection(0);
        EXPECT_EQ(0, decoders.built.load()) << type;
        // RX builds one, with the configuration's H.264 mask of that moment,
        // and keeps it while the medium receives.
        own.medium->setDirection(TlcMedium::DIR_RXTX);
        EXPECT_EQ(1, decoders.built.load()) << type;
        const UniRef<VideoDecoder> receiving = UniRef<VideoDecoder>::adopt(handler->getDecoder());
        ASSERT_TRUE(receiving) << type;
        EXPECT_EQ(VideoDecoder::h264MaskOf(own.owner.cfg), receiving->getH264Mask()) << type;
        own.medium->setDirection(TlcMedium::DIR_RX);
        EXPECT_EQ(1, decoders.built.load()) << type;
        EXPECT_EQ(receiving.get(), UniRef<VideoDecoder>::adopt(handler->getDecoder()).get());
        // Without RX it stops and goes; asking builds a fresh one, which a
        // direction without RX stops in turn.
        own.medium->setDirection(TlcMedium::DIR_TX);
        EXPECT_FALSE(receiving->isThreadRunning()) << type;
        // Stopping builds no replacement in advance; the count rises with the next getDecoder.
        EXPECT_EQ(1, decoders.built.load()) << type;
        const UniRef<VideoDecoder> handedOut = UniRef<VideoDecoder>::adopt(handler->getDecoder());
        ASSERT_TRUE(handedOut) << type;
        EXPECT_NE(receiving.get(), handedOut.get()) << type;
        EXPECT_EQ(2, decoders.built.load()) << type;
        own.medium->setDirection(0);
        EXPECT_FALSE(handedOut->isThreadRunning()) << type;
        const UniRef<VideoDecoder> kept = UniRef<VideoDecoder>::adopt(handler->getDecoder());
        ASSERT_TRUE(kept) << type;
        EXPECT_EQ(3, decoders.built.load()) << type;
        // A decoder that was asked for runs even though the medium does not receive.
        EXPECT_TRUE(eventually([&] { return kept->isThreadRunning(); })) << type;
        // The same order as in VideoRig's destructor, as this test wires its parts by hand.
        own.owner.setVideoHandlers(nullptr, nullptr);
        own.medium->setState(TlcMedium::IDLE);
    }
}

TEST(MediumHandlerV, ARejectionWhilePresentingEndsThePresentation) {
    const int out = TlcNegotiableState::ELEMENT_CAPABILITY_OUT;
    const int direction = TlcNegotiableState::ELEMENT_DIRECTION;
    const int capsetIn = TlcNegotiableState::ELEMENT_CAPSET_IN;
    const struct {
        bool presentation, token;
        // Masks of the elements refused for good and of those that may be tried again. Either can
        // end a presentation: the second row has nothing in the first mask and a direction in the
        // other. A refused incoming set does not, as it says nothing about what we send.
        int rejected, retriable;
        int failures;
    } rows[] = {
        {true, true, out, 0, 1},    {true, true, 0, direction, 1}, {true, true, capsetIn, 0, 0},
        {true, false, out, out, 0}, {false, true, out, 0, 0},
    };
    for (const auto& row : rows) {
        VideoRig rig(row.presentation ? TlcMedium::VIDEO_H239 : TlcMedium::VIDEO);
        rig.owner->tokenOwned = row.token;
        rig.handler->onNegotiableElementRejected(row.rejected, row.retriable);
        EXPECT_EQ(row.failures, rig.owner->presentationsFailed.load())
            << row.presentation << row.token << row.rejected << row.retriable;
    }
}

// Exclusive control, the call's for all its media or the handler's own (the
// encoder-parameter command's), stops the far end's limit reaching the rate.
TEST(MediumHandlerV, ExclusiveEncoderControlIgnoresTheOutputLimit) {
    for (const int control : {0, 1, 2}) {
        const bool exclusive = control != 0;
        VideoRig rig;
        rig.owner->exclusiveEncoderControl = control == 1;
        if (control == 2) rig.handler->takeExclusiveControl();
        EXPECT_EQ(exclusive, rig.handler->hasExclusiveControl());
        const int before = rig.owner->bitrateSplits.load();
        rig.handler->onMaxBitrateOutChanged(256000);
        // The far end's limit normally makes the call share out its bandwidth once more, and that
        // is what is counted. Under either kind of exclusive control the count must not move.
        EXPECT_EQ(before + (exclusive ? 0 : 1), rig.owner->bitrateSplits.load()) << exclusive;
    }
}

TEST(MediumHandlerV, DecodedSizeAndMetadataGoToTheCallAsPeopleOrPresentation) {
    for (const bool presentation : {false, true}) {
        VideoRig rig(presentation ? TlcMedium::VIDEO_H239 : TlcMedium::VIDEO);
        rig.handler->onDecoderResolutionChanged(1280, 720);
        rig.handler->onConferenceMetadata(UniStr("{\"layout\":2}"));
        const int line = rig.owner->lineIndex;
        // The call gets one route for both kinds of medium, and the second figure tells them
        // apart: 1 for the presentation, 0 for people.
        EXPECT_EQ((std::vector<std::vector<int>>{{line, presentation ? 1 : 0, 1280, 720}}),
                  rig.owner->remoteSizes());
        EXPECT_EQ((std::vector<std::string>{std::to_string(line) + (presentation ? " P " : " V ") +
                                            "{\"layout\":2}"}),
                  rig.owner->metadataNotices());
    }
}

UniRef<Capability> h261Cif() {
    auto* capability = new CapabilityVideoH261();
    capability->setCifMPI(1);
    // The static RTP payload type of H.261.
    capability->setPayloadType(31);
    return UniRef<Capability>::adopt(capability);
}

TEST(MediumHandlerVEncoder, EachCodecSendsItsPayloadTypeOnThe90kHzClock) {
    const struct {
        const char* what;
        UniRef<Capability> capability;
        int payloadType;
        // A list, because H.263 may be recorded under either of two tags, depending on the payload
        // format its encoder picked.
        std::vector<uint32_t> tags;  // the recording's codec code
    } rows[] = {
        {"H.264", h264(396, 11880), kPtH264, {0x48323634u}},
        {"H.263", h263(CapabilityVideo::VF_CIF), kPtH263, {0x48323633u, 0x32343239u}},
        {"H.261", h261Cif(), 31, {0x48323631u}},
    };
    for (const auto& row : rows) {
        VideoRig rig(TlcMedium::VIDEO, true);
        ASSERT_TRUE(rig.medium->getSession());
        rig.owner->peopleFormats = CapabilityVideo::VF_CIF;
        // The people video's recording, not the presentation's nor the audio's.
        UniRef<handler_fakes::MemoryWriter> recorded;
        UniRef<handler_fakes::MemoryWriter> other;
        // Both recordings are set up before anything is sent, so the first packet is already in
        // the one and would show up in the other if it went astray.
        rig.owner->recordInto(recorded, rig.owner->videoOutputRecorder);
        rig.owner->recordInto(other, rig.owner->presentationOutputRecorder);
        ASSERT_TRUE(rig.sendFrom({row.capability})) << row.what;
        rig.handler->setEncoderBitrate(256000);
        const std::vector<ReceivedFrame> frames = receiveFrames(rig.far, 6);
        ASSERT_GE(frames.size(), 6u) << row.what;
        // From the second frame on, since each step needs a frame before it.
        for (size_t i = 1; i < frames.size(); ++i) {
            EXPECT_EQ(row.payloadType, frames[i].payloadType) << row.what;
            const uint32_t step = frames[i].timestamp - frames[i - 1].timestamp;
            // On the 90 kHz clock: about 3000 ticks at 30 pictures a second,
            // at least one picture every second. The H.264 stamps follow the
            // capture times, whose gaps vary under load by some milliseconds
            // (a 1 kHz or 8 kHz clock would step by 33 or 267).
            EXPECT_GE(step, 1500u) << row.what << " " << i;
            EXPECT_LE(step, 90000u) << row.what << " " << i;
        }
        const std::vector<handler_fakes::DumpRecord> records =
            handler_fakes::recordsOf(recorded->bytes());
        // Stops the test here if nothing was recorded, as the next line reads the first record.
        ASSERT_FALSE(records.empty()) << row.what;
        EXPECT_NE(row.tags.end(), std::find(row.tags.begin(), row.tags.end(), records[0].code))
            << row.what << " " << std::hex << records[0].code;
        EXPECT_TRUE(other->bytes().empty()) << row.what;
    }
}

TEST(MediumHandlerV, ThePeopleVideoSwitchesTheFormatRequestsByTheCallsSetting) {
    const struct {
        int type;
        bool setting;
        bool enabled;
    } rows[] = {
        {TlcMedium::VIDEO, true, true},
        {TlcMedium::VIDEO, false, false},
        // The presentation leaves its session's protocol as it is (off).
        {TlcMedium::VIDEO_H239, true, false},
    };
    for (const auto& row : rows) {
        const UniRef<RtpEndpointDSocket> endpoint =
            UniRef<RtpEndpointDSocket>::adopt(handler_fakes::newLoopbackEndpoint());
        MediumRig rig(row.type, endpoint.get());
        ASSERT_TRUE(rig.medium->getSession());
        // Set before attach, which is where the people handler passes the setting on to its
        // session.
        rig.owner.vrfoEnabled = row.setting;
        PatternLines lines;
        EvEventProducer cpu;
        UniRef<MediumHandlerV> handler = UniRef<MediumHandlerV>::adopt(
            row.type == TlcMedium::VIDEO
                ? new MediumHandlerV(rig.medium.get(), &rig.owner, &lines,
                                     MediumHandlerV::kLoggerName, nullptr, &cpu)
                : new MediumHandlerH239(rig.medium.get(), &rig.owner, &lines));
        handler->attach();
        EXPECT_EQ(row.enabled, rig.medium->getSession()->getVrfoHandler()->isEnabled())
            << row.type << " " << row.setting;
        rig.medium->setState(TlcMedium::IDLE);
    }
}

TEST(MediumHandlerV, AMemoryLeakReportIsLogged) {
    VideoRig rig;
    LogCapture log(MediumHandlerV::kLoggerName, UniLogger::LEVEL_DEBUG);
    UniMemoryTracker tracker(log.logger());
    // A new tracker has seen no memory, so both figures in the line are 0.0.
    rig.handler->onMemoryLeak(&tracker, 0);
    EXPECT_EQ(1, log.count("leak detected, current leak rate (MB/Min): 0.0, current memory "
                           "used(MB): 0.0"));
}

// ---- threads ------------------------------------------------------------------------------------

TEST(MediumHandlerVThreads, SignallingLoadAndPacketsMeetTheEncoderAndDecoderThreads) {
    VideoRig receiver;
    receiver.medium->setInputCapSet(setOf({h264(396, 11880)}).get());
    receiver.medium->setDirection(TlcMedium::DIR_RXTX);
    receiver.medium->setState(TlcMedium::VALID);
    // On the heap, so that it can be destroyed while the receiver still exists, at the end of the
    // test and not of the scope.
    auto sender = std::make_unique<VideoRig>(TlcMedium::VIDEO, true);
    ASSERT_TRUE(sender->medium->getSession());
    sender->owner->peopleFormats = CapabilityVideo::VF_CIF | CapabilityVideo::VF_HD_720;
    ASSERT_TRUE(sender->sendFrom({h264(3600, 108000)}));

    std::atomic<bool> stop{false};
    // The far end's packets into the receiving handler (its RTP thread).
    std::thread relay([&] {
        while (!stop.load()) {
            // A short wait, so that the thread looks at the stop flag again within 50 ms even when
            // the sender is paused and nothing comes.
            std::vector<uint8_t> datagram = sender->far.receive(50);
            if (datagram.empty()) continue;
            PacketRtp packet(datagram.data(), static_cast<int>(datagram.size()));
            if (packet.decode() >= 0) receiver.medium->onRtpPacket(nullptr, packet, 0);
        }
    });
    // The load monitor's thread.
    std::thread load([&] {
        for (int i = 0; !stop.load(); ++i) {
            // Swings between high and low load, so limits are pushed both ways while the call
            // thread changes rates.
            sender->load(i % 40 < 20 ? 80 : 40);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The call thread: rates, format requests, fast updates, the clock.
    const int rates[] = {128000, 64000, 0, 512000, 3000000};
    // The periods 5, 7, 11 and 13 share no factor, so pauses, sizes and rates meet in changing
    // combinations; at i = 0 all of them come at once.
    for (int i = 0; i < 60; ++i) {
        sender->handler->setEncoderBitrate(rates[i % 5]);
        if (i % 7 == 0) sender->handler->onVideoFormatRequest(i, kPtH264, 640, 360, 0, 15, 1);
        if (i % 11 == 0) sender->handler->onVideoFormatRequest(i, kPtH264, 0, 0, 0, 0, 0);
        if (i % 13 == 0) sender->handler->onVideoFormatRequest(i, kPtH264, 1280, 720, 0, 0, 0);
        if (i % 5 == 0) sender->handler->onFastUpdateRequest();
        // 700 ms is longer than the half second between format requests, so a held one is due by
        // the next round. Sixty rounds make 42 seconds on the clock, more than the 28 the ramp
        // needs, in about half a second of real time.
        sender->clock.advance(700);
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    // Both threads use the sender by reference, so they must have ended before it is destroyed
    // below.
    stop.store(true);
    load.join();
    relay.join();
    // The sender goes while its encoder may still be running.
    sender.reset();
    // The stream got through all that (the sanitizers watch the rest).
    EXPECT_TRUE(receiver.handler->isReceivingPackets());
}

}  // namespace medium_handler_v_test
