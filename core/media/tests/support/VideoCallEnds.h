#pragma once

// Video calls between our own endpoints in one process, for the tests and
// benchmarks that follow a picture from one camera to the far end's view:
// each end is a media manager (whose video engine composes the line output
// and shows the far picture in "VCOMP_MAIN") with the video medium handler
// on a call-control medium whose RTP session sends to the other end on
// 127.0.0.1. The camera is a YUV4MPEG2 file (avfoundation::Y4mBackend,
// installed for the process while the ends live); the ends that name it in
// their settings capture it. No signalling: both media get the one codec of
// the call as their sets, and the sending end chooses its output capability
// from it as a negotiation would.
//
// Each handler runs on a manual clock of its end (the bit-rate ramp moves on
// when the caller advances it: rampDone()) and a load-event source of its
// own that reports nothing unless the caller raises an event, so neither the
// ramp's 28 seconds nor the machine's load decide the encoding step. Calls
// are set up and taken down on the caller's thread; the camera, engines,
// encoders, sessions and decoders run their own threads.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/event/EvEventProducer.h"
#include "base/object/UniRef.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "composer/passthrough/VideoComposer_OSX.h"
#include "media/handler/MediumHandlerV.h"
#include "media/manager/MediaManager.h"
#include "media/tests/support/HandlerFakes.h"
#include "media/tests/support/ManagerFakes.h"
#include "platform/avfoundation/Y4mBackend.h"
#include "platform/coreaudio/FakeBackend.h"
#include "rtp/session/RtpSession.h"
#include "rtp/session/RtpSessionDSocket.h"
#include "rtp/shared/RtpStats.h"
#include "testbed/FreePorts.h"
#include "testsupport/ManualClock.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

namespace video_call_ends {

// One end: a media manager with one call line, and the people-video medium
// of its call on line 0 with the video handler listening to it.
class VideoCallEnd {
public:
    explicit VideoCallEnd(std::string name) : name_(std::move(name)) {}
    ~VideoCallEnd() { close(); }
    VideoCallEnd(const VideoCallEnd&) = delete;
    VideoCallEnd& operator=(const VideoCallEnd&) = delete;

    const std::string& name() const { return name_; }

    // The manager on the settings (camera: a device name, or "-" for none),
    // its RTP endpoint and the medium with its handler; false with the
    // reason.
    bool open(CfgParams cfg, std::string* why) {
        manager_ = new MediaManager(&core_);
        core_.attach(manager_);
        manager_->createEngineVideo(1);
        core_.setCfgParams(cfg);
        const uint64_t result = manager_->applySettings(cfg, false);
        core_.setCfgParams(cfg);
        if (result != 0) {
            *why =
                name_ + ": the settings were not applied (result " + std::to_string(result) + ")";
            return false;
        }
        const std::string missing =
            handler_fakes::openLoopbackMedium(TlcMedium::VIDEO, endpoint_, call_, medium_);
        if (!missing.empty()) {
            *why = name_ + ": " + missing;
            return false;
        }
        owner_.lineIndex = 0;
        owner_.durationMs = 60000;
        owner_.cfg = cfg;
        handler_ = UniRef<MediumHandlerV>::adopt(new MediumHandlerV(
            medium_.get(), &owner_, manager_, MediumHandlerV::kLoggerName, &clock_, &cpuLoad_));
        handler_->attach();
        owner_.people = UniRef<MediumHandler>(handler_.get());
        return true;
    }

    // The port this end's RTP arrives on.
    int rtpPort() const { return handler_fakes::localRtpPort(medium_.get()); }

    // The call's codec both ways, the RTP sent to port (RTCP to a port
    // nobody reads), the medium valid in the direction (TlcMedium::DIR_...):
    // with TX the camera starts and the handler chooses its output from the
    // codec and sends at bitrate. False when the handler chose nothing.
    bool startCall(Capability* codec, int port, int direction, int bitrate) {
        const int rtcp = loopback_test::freeLoopbackPort(SOCK_DGRAM);
        medium_->setTransportAddresses(RtpSession::SITE_REMOTE, handler_fakes::loopback(port),
                                       handler_fakes::loopback(rtcp), rtcp, rtcp, false);
        UniRef<CapSet> set = handler_fakes::setOf({UniRef<Capability>(codec)});
        medium_->setInputCapSet(set.get());
        medium_->setOutputCapSet(set.get());
        medium_->setDirection(direction);
        medium_->setState(TlcMedium::VALID);
        call_->runQueued();
        if ((direction & TlcMedium::DIR_TX) == 0) return true;
        manager_->startCapturerVideo();
        handler_->setEncoderBitrate(bitrate);
        const UniRef<Capability> chosen =
            UniRef<Capability>::adopt(handler_->chooseOutputCapabilityFrom(set.get()));
        if (!chosen) return false;
        medium_->setOutputCapability(chosen.get());
        call_->runQueued();
        return bool(handler_->getEncoder());
    }

    // Moves the handler's clock on, one ramp step at a time, until the ramp
    // is over (each step taken by a frame of the encoder's); false when the
    // encoder stopped taking them within timeoutMs.
    bool rampDone(int timeoutMs = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (handler_->getRampCount() < MediumHandlerV::kRampSteps) {
            const int before = handler_->getRampCount();
            clock_.advance(MediumHandlerV::kRampStepMs + 1);
            while (handler_->getRampCount() == before) {
                if (std::chrono::steady_clock::now() > end) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return true;
    }

    // The picture the main composer shows as line 0's remote video, with a
    // new reference (the caller locks it while reading), or empty.
    UniRef<UniImgBuffer> remotePicture() {
        if (manager_ == nullptr) return UniRef<UniImgBuffer>();
        const UniRef<RendererVideoVComp> renderer = manager_->getMainRemoteRenderer();
        if (!renderer) return UniRef<UniImgBuffer>();
        if (auto* view = dynamic_cast<RendererVideoVComp_OSX*>(renderer.get()))
            return view->getImage();
        return UniRef<UniImgBuffer>();
    }

    // The medium idle: the handler stops its encoder and decoder.
    void endCall() {
        if (!medium_) return;
        call_->runQueued();
        medium_->setState(TlcMedium::IDLE);
        call_->runQueued();
        if (manager_ != nullptr) manager_->stopCapturerVideo();
    }

    void close() {
        endCall();
        owner_.people = UniRef<MediumHandler>();
        handler_.reset();
        medium_.reset();
        call_.reset();
        endpoint_.reset();
        if (manager_ != nullptr) {
            core_.attach(nullptr);
            manager_->shutdown();
            manager_->release();
            manager_ = nullptr;
        }
    }

    MediumHandlerV* handler() { return handler_.get(); }
    MediaManager* manager() { return manager_; }
    handler_fakes::FakeCallHandler& owner() { return owner_; }
    ManualClock& clock() { return clock_; }
    EvEventProducer& cpuLoad() { return cpuLoad_; }
    RtpStats rtpStats() {
        UniRef<RtpSession> session = medium_ ? medium_->getSession() : UniRef<RtpSession>();
        return session ? session->getCurrentStats() : RtpStats();
    }

private:
    std::string name_;
    manager_fakes::FakeCore core_;
    MediaManager* manager_ = nullptr;
    UniRef<RtpEndpointDSocket> endpoint_;
    UniRef<handler_fakes::FakeMediumCall> call_;
    UniRef<handler_fakes::FakeMedium> medium_;
    handler_fakes::FakeCallHandler owner_;
    ManualClock clock_{1000};
    EvEventProducer cpuLoad_;
    UniRef<MediumHandlerV> handler_;
};

// Every end of a run, with the process's camera (the Y4M file) and an empty
// sound back-end installed while they live.
class VideoCallEnds {
public:
    explicit VideoCallEnds(const std::string& y4mPath, const std::string& cameraName = "Y4M camera")
        : camera_(y4mPath, cameraName), cameraName_(cameraName) {
        coreaudio::setBackend(&sound_);
        coreaudio::setOtherPlayback(&playback_);
        avfoundation::setBackend(&camera_);
    }
    ~VideoCallEnds() {
        ends_.clear();
        manager_fakes::releaseDeviceBackends();
    }
    VideoCallEnds(const VideoCallEnds&) = delete;
    VideoCallEnds& operator=(const VideoCallEnds&) = delete;

    // False with the reason when the file is no camera.
    bool cameraOk(std::string* why) const {
        if (camera_.ok()) return true;
        *why = camera_.error();
        return false;
    }
    avfoundation::Y4mBackend& camera() { return camera_; }

    // The settings of an end that captures the camera (or none) at the
    // file's size and rate; no sound devices.
    CfgParams settings(bool withCamera) const {
        CfgParams cfg;
        cfg.micDevice = "-";
        cfg.speakerDevice = "-";
        cfg.cameraDevice = withCamera ? cameraName_.c_str() : "-";
        cfg.enableAEC = false;
        cfg.useDEN = false;
        if (withCamera && camera_.ok()) {
            cfg.cameraCaptureWidth = camera_.width();
            cfg.cameraCaptureHeight = camera_.height();
            cfg.cameraCaptureFormat = PIXEL_FORMAT_NV12;
            cfg.cameraCaptureNsPerFrame = static_cast<int>(1e9 / camera_.frameRate());
        }
        return cfg;
    }

    // An opened end (null with the reason).
    VideoCallEnd* add(const std::string& name, bool withCamera, std::string* why) {
        auto end = std::make_unique<VideoCallEnd>(name);
        if (!end->open(settings(withCamera), why)) return nullptr;
        ends_.push_back(std::move(end));
        return ends_.back().get();
    }

private:
    avfoundation::Y4mBackend camera_;
    std::string cameraName_;
    coreaudio::FakeBackend sound_;
    coreaudio::FakeOtherPlayback playback_;
    std::vector<std::unique_ptr<VideoCallEnd>> ends_;
};

}  // namespace video_call_ends
