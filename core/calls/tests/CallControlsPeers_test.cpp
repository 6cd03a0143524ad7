// In-call controls over a real call between two of our SIP endpoints on
// 127.0.0.1: the caller's camera pad steers the callee's UVC camera over
// H.281 on the call's H.224 medium, and a move whose STOP the network loses
// ends at its time-out; the caller takes the presentation token and presents
// its screen (under Xvfb), which the callee receives as its line's remote
// presentation, the video output split by the presentation's share, until
// the token goes back or the call ends.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/file/ReaderFile.h"
#include "base/logging/UniLogger.h"
#include "callcontrol/medium/TlcMedium.h"
#include "calls/controls/CallCameraSource.h"
#include "calls/controls/CallControls.h"
#include "calls/controls/FeccControl.h"
#include "calls/handler/CallHandler.h"
#include "calls/handler/CallRecording.h"
#include "calls/tests/support/CallHandlerFakes.h"
#include "calls/tests/support/LoopbackCallSide.h"
#include "calls/tests/support/MediumRelay.h"
#include "capability/Capability.h"
#include "codec/dump/PacketQRV.h"
#include "codec/dump/PacketQRVReader.h"
#include "datastore/recording/RecordedCall.h"
#include "devices/video/CapturerVideoAVF.h"
#include "media/engine/EngineVideo.h"
#include "media/engine/VideoEngineIds.h"
#include "media/handler/CallEvents.h"
#include "media/handler/MediumHandler.h"
#include "media/handler/MediumHandlerOwner.h"
#include "media/handler/MediumHandlerV.h"
#include "media/manager/MediaManager.h"
#include "media/tests/support/ManagerFakes.h"
#include "platform/avfoundation/FakeBackend.h"
#include "platform/iokit/FakeUsbBackend.h"
#include "rtp/session/RtpSessionDSocket.h"
#include "testbed/UdpLossRelay.h"
#include "testsupport/DesktopServices.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

namespace {

using call_handler_fakes::FakeCallCore;
using C = Capability;
using Lines = std::vector<std::string>;

class Side : public LoopbackCallSide<FakeCallCore> {
public:
    Side() {
        CfgParams cfg;
        cfg.capClassesRxPreference = cfg.capClassesTxPreference = C::TYPE_G722 | C::TYPE_H264;
        cfg.capClassesRxEnabled = cfg.capClassesTxEnabled = -1;
        core.cfg = cfg;
    }
};

// The callee's camera: a USB camera with relative pan, tilt and zoom on the
// scripted camera and USB back-ends, moved through its PTZInterfaceUVC.
class ScriptedUvcCamera : public CallCameraSource {
public:
    static constexpr uint32_t kLocation = 0x01100000;
    static constexpr const char* kCameraId = "0x01100000:usb-0000:00:14.0-1";
    // Camera-terminal control bits: relative zoom, relative pan and tilt.
    static constexpr uint32_t kControls = (1u << 10) | (1u << 12);

    ScriptedUvcCamera() {
        iokit::setUsbBackend(&usb_);
        avfoundation::setBackend(&cameras_);
        avfoundation::FakeBackend::Device camera;
        camera.info.uniqueId = kCameraId;
        camera.info.localizedName = "Cam";
        camera.info.transportType = avfoundation::kTransportUSB;
        camera.pixelTypes = {avfoundation::kPixelTypeYUY2};
        camera.formats = {{64, 48, {{30, 30, 33333333}}}};
        cameras_.devices = {camera};
        device_ = std::make_shared<iokit::FakeUsbDevice>();
        device_->location = kLocation;
        device_->deviceDescriptor = iokit::UvcDescriptorBuilder::deviceDescriptor(1);
        device_->configurations = {iokit::UvcDescriptorBuilder::configuration(kControls, {})};
        usb_.list = {device_};
        capturer_ = UniRef<CapturerVideoAVF>::adopt(new CapturerVideoAVF(UniStr("Cam"), kCameraId));
    }
    ~ScriptedUvcCamera() override {
        capturer_->releaseCameraControls();
        capturer_.reset();
        iokit::setUsbBackend(nullptr);
        avfoundation::setBackend(nullptr);
    }
    ScriptedUvcCamera(const ScriptedUvcCamera&) = delete;
    ScriptedUvcCamera& operator=(const ScriptedUvcCamera&) = delete;

    bool currentCamera(UniStr& text, UniRef<PTZInterface>& ptz) override {
        text = capturer_->toString();
        ptz = capturer_->getPTZInterface();
        return true;
    }

    // The controls set on the camera since the last call, in order: "pantilt
    // FF 01 00 00" (pan direction and speed, tilt direction and speed),
    // "zoom 01 00 01" (direction, lens, speed).
    Lines takeMoves() {
        const std::vector<iokit::FakeUsbDevice::Request> all = device_->requests();
        Lines moves;
        for (size_t i = taken_; i < all.size(); ++i) {
            const iokit::FakeUsbDevice::Request& request = all[i];
            if (request.setup.bmRequestType != 0x21) continue;  // a SET to the interface
            const int selector = request.setup.wValue >> 8;
            std::string move = selector == 0x0E   ? "pantilt"
                               : selector == 0x0C ? "zoom"
                                                  : "selector" + std::to_string(selector);
            for (uint8_t byte : request.data) {
                char hex[4];
                std::snprintf(hex, sizeof(hex), " %02X", byte);
                move += hex;
            }
            moves.push_back(move);
        }
        taken_ = all.size();
        return moves;
    }
    // Waits until count controls were set since the last take, then takes them.
    Lines waitForMoves(size_t count, int timeoutMs) {
        Lines moves;
        test_wait::waitFor(
            [&] {
                for (std::string& move : takeMoves()) moves.push_back(std::move(move));
                return moves.size() >= count;
            },
            timeoutMs);
        return moves;
    }

private:
    iokit::FakeUsbBackend usb_;
    avfoundation::FakeBackend cameras_;
    std::shared_ptr<iokit::FakeUsbDevice> device_;
    UniRef<CapturerVideoAVF> capturer_;
    size_t taken_ = 0;
};

UniRef<MediumHandler> h224Of(CallHandler& handler) {
    return UniRef<MediumHandler>::adopt(handler.getMediumHandlerH224());
}

// Puts the relay between the caller's H.224 session and the callee's, both
// told of it as signalling would tell them.
std::unique_ptr<UdpLossRelay> relayH224(CallHandler& caller, CallHandler& callee) {
    const UniRef<MediumHandler> data = h224Of(caller);
    const UniRef<MediumHandler> far = h224Of(callee);
    return medium_relay::relayRtp(data.get(), 0, 7u, {}, far.get());
}

const Lines kStopped = {"pantilt 00 00 00 00", "pantilt 00 00 00 00", "zoom 00 00 00"};

TEST(CallControlsPeers, TheCallersPadMovesTheCalleesCameraAndALostStopEndsAtItsTimeOut) {
    LogCapture log("CallTrace", UniLogger::LEVEL_INFO);
    ScriptedUvcCamera camera;
    Side a;
    Side b;
    // Eight ports from an even one: a pair for each of the four media (from
    // an odd port the endpoint would have three, and the data medium none).
    for (Side* side : {&a, &b}) {
        EXPECT_EQ(side->endpointConfig().rtpPortMin % 2, 0);
        EXPECT_EQ(side->endpointConfig().rtpPortMax - side->endpointConfig().rtpPortMin, 7);
    }
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    ASSERT_EQ(a.connectTo(b, 10000), "");
    UniRef<CallHandler> callee = b.handler();
    UniRef<CallHandler> caller = a.handler();
    callee->getControls().setCameraSource(&camera);
    CallControls& pad = caller->getControls();

    // Both sides' data media negotiate sending and receiving.
    for (CallHandler* handler : {caller.get(), callee.get()}) {
        const UniRef<MediumHandler> data = h224Of(*handler);
        ASSERT_TRUE(data);
        EXPECT_TRUE(
            test_wait::waitFor([&] { return data->getDirection() == TlcMedium::DIR_RXTX; }, 3000))
            << data->getDirection();
    }

    // Left, up, zoom in, each held past the move's time-out (450 ms) and kept
    // going by the CONTINUEs; the release stops every axis.
    struct Step {
        int action;
        bool active;
        Lines moves;
    };
    const Step pad_steps[] = {
        {FeccControl::LEFT, true, {"pantilt FF 01 00 00"}},
        {FeccControl::UP, true, {"pantilt 00 00 01 01"}},
        {FeccControl::ZOOM_IN, true, {"zoom 01 00 01"}},
        {FeccControl::ZOOM_IN, false, kStopped},
    };
    camera.takeMoves();
    for (const Step& step : pad_steps) {
        SCOPED_TRACE(step.moves.front());
        EXPECT_TRUE(pad.sendFeccAction(step.action, step.active));
        EXPECT_EQ(camera.waitForMoves(step.moves.size(), 2000), step.moves);
        if (!step.active) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_EQ(camera.takeMoves(), Lines{}) << "held, the camera goes on";
    }
    EXPECT_EQ(pad.fecc().getCurrentAction(), FeccControl::NONE);

    // A press released at once: its START passes, the relay loses the STOP
    // (and no CONTINUE was due yet), and the callee's camera stops at the
    // START's time-out, 9 x 50 ms after it came.
    std::unique_ptr<UdpLossRelay> relay = relayH224(*caller, *callee);
    ASSERT_TRUE(relay);
    EXPECT_TRUE(pad.sendFeccAction(FeccControl::RIGHT, true));
    EXPECT_EQ(camera.waitForMoves(1, 2000), (Lines{"pantilt 01 01 00 00"}));
    const auto moved = std::chrono::steady_clock::now();
    relay->setBlackHole(true);
    EXPECT_TRUE(pad.sendFeccAction(FeccControl::RIGHT, false));
    EXPECT_EQ(camera.waitForMoves(kStopped.size(), 2000), kStopped);
    const long stoppedAfterMs =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - moved)
                              .count());
    std::printf("the camera stopped %ld ms after the move began, the relay dropped %llu\n",
                stoppedAfterMs, static_cast<unsigned long long>(relay->getDropped()));
    EXPECT_GE(relay->getDropped(), 1u);
    EXPECT_GE(stoppedAfterMs, 300);
    EXPECT_LE(stoppedAfterMs, 450 + 350);
    EXPECT_EQ(log.count("Stopping PTZ on"), 1);

    EXPECT_TRUE(hangUpAndRelease(caller, callee, a, b));
    relay.reset();
    a.stop();
    b.stop();
    EXPECT_EQ(CallHandler::liveCount(), 0);
}

// A core whose calls' video handlers run on a media manager with a video
// engine: the presentation's encoder pulls the screen grabber's pictures,
// and what the far end presents is decoded into the line's remote source.
class VideoCallCore : public FakeCallCore {
public:
    using FakeCallCore::FakeCallCore;
    MediumVideoLines* getMediumVideoLines() override { return manager; }
    MediaManager* manager = nullptr;
};

class VideoSide : public LoopbackCallSide<VideoCallCore> {
public:
    VideoSide() {
        manager_ = new MediaManager(&host_);
        host_.attach(manager_);
        manager_->createEngineVideo(1);
        core.manager = manager_;
        CfgParams cfg;
        cfg.capClassesRxPreference = cfg.capClassesTxPreference = C::TYPE_G722 | C::TYPE_H264;
        cfg.capClassesRxEnabled = cfg.capClassesTxEnabled = -1;
        cfg.capClassesH239RxPreference = cfg.capClassesH239TxPreference = C::TYPE_H264;
        cfg.capClassesH239RxEnabled = cfg.capClassesH239TxEnabled = -1;
        cfg.UseH239 = true;
        core.cfg = cfg;
    }
    // The manager goes after the endpoint and its calls, as the core ends them.
    ~VideoSide() override {
        stop();
        forgetHandler();
        manager_->shutdown();
        manager_->release();
    }
    MediaManager* manager() { return manager_; }
    // The far end's presentation as decoded on line 0: false without one;
    // else its width and the colour (Y, U, V) at a quarter of its width and
    // height.
    bool remotePresentation(int* width, int yuv[3]) {
        UniRef<UniImgBuffer> picture =
            manager_->getEngineVideo()->getSourceImage(VIDEO_SRC_LINE_0_REMOTE_H239);
        if (picture == nullptr) return false;
        picture->lock();
        const int w = picture->width;
        const int h = picture->height;
        const bool planar = picture->pixelFormat == PIXEL_FORMAT_I420 && w > 0 && h > 0 &&
                            picture->frameBytes >= w * h * 3 / 2;
        if (planar) {
            const unsigned char* y = picture->getData();
            const unsigned char* u = y + w * h;
            const unsigned char* v = u + (w / 2) * (h / 2);
            const int x = w / 4;
            const int row = h / 4;
            yuv[0] = y[row * w + x];
            yuv[1] = u[(row / 2) * (w / 2) + x / 2];
            yuv[2] = v[(row / 2) * (w / 2) + x / 2];
        }
        picture->unlock();
        picture.reset();
        *width = w;
        return planar;
    }

private:
    manager_fakes::FakeCore host_;
    MediaManager* manager_ = nullptr;
};

// An event a medium handler of line 0 reported to the fake core.
std::string coreEvent(int event) {
    return "coreEvent " + std::to_string(event) + " detail 0 line 0";
}

int directionOf(CallHandler& handler, int type) {
    const UniRef<MediumHandler> medium =
        UniRef<MediumHandler>::adopt(type == TlcMedium::VIDEO_H239 ? handler.getMediumHandlerH239()
                                                                   : handler.getMediumHandlerV());
    return medium ? medium->getDirection() : -1;
}

int requestedBitrateOf(CallHandler& handler, int type) {
    const UniRef<MediumHandler> medium =
        UniRef<MediumHandler>::adopt(type == TlcMedium::VIDEO_H239 ? handler.getMediumHandlerH239()
                                                                   : handler.getMediumHandlerV());
    return medium ? static_cast<MediumHandlerV*>(medium.get())->getRequestedBitrate() : -1;
}

// The number after `prefix` in the last line holding it, -1 without one.
long lastNumberAfter(const LogCapture& log, const std::string& prefix) {
    long value = -1;
    for (const std::string& line : log.lines()) {
        const size_t at = line.find(prefix);
        if (at != std::string::npos) value = std::stol(line.substr(at + prefix.size()));
    }
    return value;
}

TEST(CallControlsPeers, ThePresentationGoesAcrossSplitByItsShareUntilReleaseOrHangUp) {
    if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer display;
    ASSERT_TRUE(display.start("640x360x24"));
    // A red screen, the pointer in its corner.
    ASSERT_EQ(std::system("xsetroot -solid '#FF0000'"), 0);
    ASSERT_EQ(std::system("xdotool mousemove 0 0"), 0);
    LogCapture log("CallTrace", UniLogger::LEVEL_INFO);
    VideoSide a;
    VideoSide b;
    a.manager()->setScreenGrabbing(true, 0, false);
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    ASSERT_EQ(a.connectTo(b, 10000), "");
    UniRef<CallHandler> caller = a.handler();
    UniRef<CallHandler> callee = b.handler();
    const auto presenting = [&] {
        return (directionOf(*caller, TlcMedium::VIDEO_H239) & TlcMedium::DIR_TX) != 0 &&
               (directionOf(*callee, TlcMedium::VIDEO_H239) & TlcMedium::DIR_RX) != 0;
    };
    const auto notPresenting = [&] {
        return (directionOf(*caller, TlcMedium::VIDEO_H239) & TlcMedium::DIR_TX) == 0 &&
               (directionOf(*callee, TlcMedium::VIDEO_H239) & TlcMedium::DIR_RX) == 0;
    };

    // The caller asks, the callee grants; the screen arrives at the callee.
    caller->requestPresentationToken();
    ASSERT_TRUE(test_wait::waitFor(presenting, 5000));
    EXPECT_TRUE(log.has("Accepting remote presentation token request"));
    EXPECT_TRUE(caller->getTlcCall()->isPresentationTokenOwned());
    // The screen's red arrives (a black picture would be Y 16, U and V 128).
    int width = 0;
    int yuv[3] = {};
    EXPECT_TRUE(test_wait::waitFor(
        [&] {
            return b.remotePresentation(&width, yuv) && yuv[0] > 40 && yuv[0] < 110 &&
                   yuv[1] < 120 && yuv[2] > 200;
        },
        5000))
        << width << " wide, Y " << yuv[0] << " U " << yuv[1] << " V " << yuv[2];
    std::printf("presentation received %d wide, Y %d U %d V %d\n", width, yuv[0], yuv[1], yuv[2]);
    EXPECT_TRUE(b.trace.waitFor(coreEvent(call_event::VIDEO_H239_RX), 3000));

    // A share of 30 %: the presentation gets 30 % of what audio leaves of the
    // call's rate, the people video the rest.
    EXPECT_EQ(caller->getControls().setH239VideoPercentage(30), 30);
    const long total =
        lastNumberAfter(log, "Performed output bitrate adaptation. Total VO bitrate = ");
    ASSERT_GT(total, 0);
    EXPECT_EQ(lastNumberAfter(log, "H.239 video encoder bitrate = "), total * 30 / 100);
    EXPECT_EQ(lastNumberAfter(log, "Standard video encoder bitrate = "), total - total * 30 / 100);
    EXPECT_TRUE(log.has("(max 30%)"));
    // What each encoder was asked for (its ramp may hold it lower for now).
    EXPECT_EQ(requestedBitrateOf(*caller, TlcMedium::VIDEO_H239), total * 30 / 100);
    EXPECT_EQ(requestedBitrateOf(*caller, TlcMedium::VIDEO), total - total * 30 / 100);

    // Released on request: the stream stops both ways and the token is back.
    caller->getControls().endPresentation(true);
    EXPECT_TRUE(test_wait::waitFor(notPresenting, 5000));
    EXPECT_TRUE(log.has("endPresentation(true): releasing token."));
    EXPECT_TRUE(test_wait::waitFor(
        [&] { return !caller->getTlcCall()->isPresentationTokenOwned(); }, 3000));
    EXPECT_TRUE(b.trace.waitFor(coreEvent(call_event::VIDEO_H239_RX_END), 3000));

    // Asked for again and presented, then the callee hangs up: the
    // presentation ends on both sides with the call.
    a.trace.clear();
    caller->requestPresentationToken();
    ASSERT_TRUE(test_wait::waitFor(presenting, 5000));
    EXPECT_TRUE(hangUpAndRelease(callee, caller, a, b));
    EXPECT_TRUE(a.trace.waitFor(coreEvent(call_event::VIDEO_H239_TX_END), 1000));
    a.manager()->setScreenGrabbing(false, 0, false);
    a.stop();
    b.stop();
    EXPECT_EQ(CallHandler::liveCount(), 0);
}

// The packets of a recording's dump file, -1 when it cannot be read.
int dumpPackets(const std::string& path) {
    auto* file = new ReaderFile(path.c_str(), 0);
    if (file->getLastError() != 0) {
        file->release();
        return -1;
    }
    auto* reader = new PacketQRVReader(file);
    file->release();
    int packets = 0;
    while (PacketQRV* packet = reader->readPacket(PacketQRV::kMaxBodyBytes)) {
        ++packets;
        delete packet;
    }
    reader->release();
    return packets;
}

// Both sides record while the caller presents: each of the six dump files
// of each side holds exactly the packets its RTP session delivered or took
// while the stream was open, and the presentation's two (sent by the
// caller, received by the callee) are among those that carry packets.
TEST(CallControlsPeers, ARecordedPresentationHoldsItsSessionsPackets) {
    if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer display;
    ASSERT_TRUE(display.start("640x360x24"));
    ASSERT_EQ(std::system("xsetroot -solid '#00FF00'"), 0);
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    VideoSide a;
    VideoSide b;
    a.manager()->setScreenGrabbing(true, 0, false);
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    ASSERT_EQ(a.connectTo(b, 10000), "");
    UniRef<CallHandler> caller = a.handler();
    UniRef<CallHandler> callee = b.handler();
    caller->requestPresentationToken();
    ASSERT_TRUE(test_wait::waitFor(
        [&] {
            return (directionOf(*caller, TlcMedium::VIDEO_H239) & TlcMedium::DIR_TX) != 0 &&
                   (directionOf(*callee, TlcMedium::VIDEO_H239) & TlcMedium::DIR_RX) != 0;
        },
        5000));
    EXPECT_TRUE(b.trace.waitFor(coreEvent(call_event::VIDEO_H239_RX), 3000));

    struct Recorded {
        CallHandler* handler;
        const char* name;
        UniRef<RecordedCall> recording;
    };
    Recorded sides[] = {{caller.get(), "caller", {}}, {callee.get(), "callee", {}}};
    for (Recorded& side : sides) {
        side.recording = UniRef<RecordedCall>::adopt(new RecordedCall());
        side.recording->setMetadataPath(UniStr((folder / side.name + ".rec").c_str()));
        ASSERT_TRUE(side.handler->startRecording(side.recording.get())) << side.name;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (Recorded& side : sides) side.handler->stopRecording();

    const struct {
        CallRecording::Stream stream;
        const char* name;
        bool carriesOnCaller;
        bool carriesOnCallee;
    } streams[] = {
        {CallRecording::AUDIO_IN, "audio in", true, true},
        {CallRecording::AUDIO_OUT, "audio out", true, true},
        {CallRecording::VIDEO_IN, "video in", false, false},
        {CallRecording::VIDEO_OUT, "video out", false, false},
        {CallRecording::PRESENTATION_IN, "presentation in", false, true},
        {CallRecording::PRESENTATION_OUT, "presentation out", true, false},
    };
    for (int s = 0; s < 2; ++s) {
        const Recorded& side = sides[s];
        for (const auto& stream : streams) {
            const CallRecording::StreamSpan span = side.handler->getRecordingSpan(stream.stream);
            const std::string path =
                side.recording
                    ->getFile(RecordedCall::FILE_AUDIO_IN + static_cast<int>(stream.stream))
                    .c_str();
            const int read = dumpPackets(path);
            const int packets = read < 0 ? 0 : read;
            std::printf("%s %s: %d packets recorded, the session's span %lld\n", side.name,
                        stream.name, packets, static_cast<long long>(span.packets()));
            ASSERT_TRUE(span.counted()) << side.name << " " << stream.name;
            EXPECT_EQ(packets, span.packets()) << side.name << " " << stream.name;
            if (s == 0 ? stream.carriesOnCaller : stream.carriesOnCallee) {
                EXPECT_GT(packets, 0) << side.name << " " << stream.name;
            }
        }
    }

    EXPECT_TRUE(hangUpAndRelease(callee, caller, a, b));
    a.manager()->setScreenGrabbing(false, 0, false);
    a.stop();
    b.stop();
    EXPECT_EQ(CallHandler::liveCount(), 0);
}

}  // namespace
