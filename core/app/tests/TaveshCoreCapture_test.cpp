// The core's camera-format and capture-device operations on a started core
// with its file devices: the tests of the running microphone and camera,
// the format handed to the lines' people video (the camera's while it runs,
// "not known" otherwise) and, in a video call to baresip, the call's video
// medium brought back to the camera's size, and the overlay's samples of
// the call's media. Then line 0's call reaches the
// conference camera manager: the target follows the call to its end.
#include <gtest/gtest.h>

#include <string>

#include "app/core/TaveshCore.h"
#include "calls/endpoint/EndpointDialString.h"
#include "calls/endpoint/EndpointHandler.h"
#include "calls/handler/CallHandler.h"
#include "devices/hid/ConferenceCamManager.h"
#include "media/handler/MediumHandlerV.h"
#include "media/manager/MediaManager.h"
#include "support/SipSink.h"
#include "support/StartedCore.h"
#include "testsupport/BaresipPeer.h"
#include "testsupport/WaitFor.h"

namespace {

constexpr int kWaitMs = 15000;

TEST(TaveshCoreCapture, DevicesAreTestedAndTheRunningCamerasFormatIsHanded) {
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    TaveshCore& core = started.core();
    EXPECT_EQ(core.checkAudioCaptureDevice(), 1);
    EXPECT_EQ(core.checkVideoCaptureDevice(), 1);
    const UniRef<MediaManager> media = core.getMediaManager();
    ASSERT_TRUE(media);
    int width = 0;
    int height = 0;
    double aspect = 0;
    int ns = 0;
    int pixelFormat = -1;
    ASSERT_TRUE(media->getCurrentVideoCaptureFormat(&width, &height, &aspect, &ns, &pixelFormat));
    const CoreCaptureFormat current = core.getVideoCaptureFormatToHand(true);
    EXPECT_EQ(current.width, width);
    EXPECT_EQ(current.height, height);
    EXPECT_EQ(current.pixelFormat, pixelFormat);
    EXPECT_GT(current.width, 0);
    // Sharing the screen hands "not known" whatever the camera does.
    const CoreCaptureFormat sharing = core.getVideoCaptureFormatToHand(false);
    EXPECT_EQ(sharing.width, -1);
    EXPECT_EQ(sharing.height, -1);
    EXPECT_DOUBLE_EQ(sharing.pixelRatio, 1.0);
    EXPECT_EQ(sharing.pixelFormat, 0);
    // Without a running camera: "not known", and the test fails.
    media->stopCapturerVideo();
    EXPECT_EQ(core.checkVideoCaptureDevice(), 0);
    EXPECT_EQ(core.getVideoCaptureFormatToHand(true).width, -1);
    ASSERT_TRUE(media->startCapturerVideo());
    EXPECT_EQ(core.checkVideoCaptureDevice(), 1);
    // No call: no video medium to hand it to, on any line.
    EXPECT_EQ(core.updateVideoCaptureFormat(-1, true), 0);
    EXPECT_EQ(core.updateVideoCaptureFormat(0, false), 0);
    EXPECT_EQ(core.updateVideoCaptureFormat(99, true), 0);
}

TEST(TaveshCoreCapture, AVideoCallsMediumFollowsTheCamera) {
    if (!BaresipPeer::available() || !BaresipPeer::videoAvailable())
        GTEST_SKIP() << "baresip with its avcodec, fakevideo and snapshot modules is not installed";
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    TaveshCore& core = started.core();
    const UniRef<MediaManager> media = core.getMediaManager();
    ASSERT_TRUE(media && media->startCapturerVideo());
    const CoreCaptureFormat camera = core.getVideoCaptureFormatToHand(true);
    ASSERT_GT(camera.width, 176);

    BaresipPeer::Settings settings;
    settings.audioCodecs = "pcmu";
    settings.videoCodecs = "h264";
    BaresipPeer bob(settings);
    ASSERT_TRUE(bob.start()) << bob.output();
    const UniRef<EndpointHandler> sip = core.getEndpointHandler();
    ASSERT_TRUE(sip);
    ASSERT_EQ(sip->makeCall(0, UniStr(bob.uri().c_str()), UniStr(), UniStr(), UniStr()),
              EndpointDialString::RESULT_READY);
    MediumHandlerV* video = nullptr;
    ASSERT_TRUE(test_wait::waitFor(
        [&] {
            const UniRef<CallHandler> handler = core.getCallHandler(0);
            if (!handler || !handler->isConnected()) return false;
            MediumHandler* medium = handler->getMediumHandlerV();
            if (medium == nullptr) return false;
            video = dynamic_cast<MediumHandlerV*>(medium);
            if (video == nullptr) medium->release();
            return video != nullptr;
        },
        kWaitMs))
        << bob.output();
    // A stale size (as while the screen was shared) ...
    video->setCameraResolution(176, 144, 1.0);
    int width = 0;
    int height = 0;
    video->getCameraResolution(&width, &height);
    EXPECT_EQ(width, 176);
    // ... kept when "not known" is handed, replaced by the camera's.
    EXPECT_EQ(core.updateVideoCaptureFormat(0, false), 1);
    video->getCameraResolution(&width, &height);
    EXPECT_EQ(width, 176);
    EXPECT_EQ(core.updateVideoCaptureFormat(1, true), 0);
    EXPECT_EQ(core.updateVideoCaptureFormat(-1, true), 1);
    video->getCameraResolution(&width, &height);
    EXPECT_EQ(width, camera.width);
    EXPECT_EQ(height, camera.height);
    video->release();
    // Each medium's state is its direction: audio both ways (baresip may
    // turn the video down: its state then reads 0, and so does the overlay).
    EXPECT_EQ(core.getAudioMediumState(0), 3);
    const bool videoFlows = core.getVideoMediumState(0) != 0;
    EXPECT_EQ(core.getH239MediumState(0), 0);
    // The overlay samples the connected call every second: its audio and
    // people video flow, their set changed once, no network alarm.
    const int redraws = core.getCallsOverlayRedraws();
    EXPECT_TRUE(
        test_wait::waitFor([&] { return core.getCallsOverlayRedraws() >= redraws + 2; }, kWaitMs));
    const std::vector<CallOverlayLine> overlay = core.sampleCallsOverlayLines();
    ASSERT_FALSE(overlay.empty());
    EXPECT_TRUE(overlay[0].present);
    EXPECT_TRUE(overlay[0].media[0]);
    EXPECT_EQ(overlay[0].media[1], videoFlows);
    EXPECT_FALSE(overlay[0].media[2]);
    EXPECT_GT(overlay[0].mediaChangeMs, 0);
    EXPECT_LT(overlay[0].mediaChangeMs, overlay[0].durationMs);
    EXPECT_EQ(overlay[0].alarmSamples, 0);
    core.dropCall(0, 0);
    EXPECT_TRUE(test_wait::waitFor([&] { return !core.hasCalls(); }, kWaitMs));
}

TEST(TaveshCoreConferenceCam, LineZerosCallReachesTheCameraManager) {
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    TaveshCore& core = started.core();
    const UniRef<ConferenceCamManager> cameras = core.getConferenceCamManager();
    ASSERT_TRUE(cameras);
    EXPECT_EQ(cameras->getTargetState(), ConferenceCamCallState::HOME);
    // Only the SIP endpoint's registration counts.
    core.onChangeRegStatus(3, 0, 16, nullptr, UniStr());
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return cameras->getCurrentState() == ConferenceCamCallState::HOME; }));
    core.onChangeRegStatus(3, 0, 1, nullptr, UniStr());
    EXPECT_EQ(cameras->getTargetState(), ConferenceCamCallState::REGISTERED);
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return cameras->getCurrentState() == ConferenceCamCallState::REGISTERED; }));

    SipSink peer;
    const std::string dial = "sip:bob@127.0.0.1:" + std::to_string(peer.port());
    ASSERT_EQ(core.makeCall(0, UniStr(dial.c_str()), true, UniStr(), UniStr(), UniStr(), nullptr),
              0);
    const std::string invite = peer.receive();
    ASSERT_FALSE(invite.empty());
    EXPECT_TRUE(test_wait::waitFor(
        [&] { return cameras->getTargetState() == ConferenceCamCallState::OUTGOING; }));
    // Another line's hold is not line 0's.
    core.onCallHoldChanged(1, true);
    peer.answer(invite, "486 Busy Here");
    EXPECT_TRUE(test_wait::waitFor(
        [&] { return cameras->getTargetState() == ConferenceCamCallState::CALLENDED; }));
    EXPECT_TRUE(test_wait::waitFor([&] { return !core.hasCalls(); }));
}

}  // namespace
