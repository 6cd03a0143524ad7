#include "media/manager/MediaCallLine.h"
#include "audio/aec/AECHandlerHolder.h"

#include <algorithm>

#include "audio/engine/CapturerEngineAudioLine.h"
#include "codec/video/FrameProducer.h"
#include "composer/RendererVideoVComp.h"
#include "composer/passthrough/VideoComposer_OSX.h"
#include "devicemodel/CapturerAudio.h"
#include "devicemodel/CapturerVideo.h"
#include "media/engine/CapturerPushedI420.h"
#include "media/manager/MediaManager.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

namespace media_call_line {

// The line's renderer: what the engine mixes for the far end, pulled by the
// call's sending clock as a sound card pulls its output.
class LineSendRenderer : public RendererAudioWithAEC {
public:
    static constexpr int kImplementationId = CapturerEngineAudioLine::kImplementationId;

    LineSendRenderer(const UniStr& name, int rate)
        : RendererAudioWithAEC(name, kImplementationId), rate_(rate) {}

    const char* getClassName() override { return "LineSendRenderer"; }
    bool isOpen() override { return true; }
    bool isEnabled() override { return enabled_.load(); }
    bool setEnabled(bool enabled) override {
        if (enabled_.exchange(enabled) == enabled) return true;
        if (enabled) {
            notifyRendererEnabled();
        } else {
            notifyRendererDisabled();
        }
        return true;
    }
    AudioFormat getAudioFormat() override { return AudioFormat::pcmMono(rate_); }
    bool setAudioFormat(const AudioFormat& format) override { return format.sampleRate == rate_; }
    bool setMute(bool mute) override {
        muted_ = mute;
        return true;
    }
    bool isMuted() override { return muted_.load(); }

    void pull(int16_t* out, int count) {
        std::fill(out, out + count, int16_t{0});
        if (!enabled_.load()) return;
        notifyRenderedSamples(out, count * 2, 0);
        if (muted_.load()) std::fill(out, out + count, int16_t{0});
    }

private:
    const int rate_;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> muted_{false};
};

}  // namespace media_call_line

namespace {

UniStr lineName(const char* what, int line) {
    UniStr name("call line ");
    name += line;
    name += " ";
    name += what;
    return name;
}

}  // namespace

MediaCallLine::MediaCallLine(MediaManager* manager, int line, int audioRate)
    : manager_(manager), line_(line), audioRate_(audioRate) {}

MediaCallLine::~MediaCallLine() {
    detachVideo();
    detachAudio();
}

bool MediaCallLine::attachAudio() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (audioAttached_) return true;
    received_ = UniRef<CapturerEngineAudioLine>::adopt(
        new CapturerEngineAudioLine(lineName("received", line_), audioRate_));
    send_ = UniRef<media_call_line::LineSendRenderer>::adopt(
        new media_call_line::LineSendRenderer(lineName("sent", line_), audioRate_));
    // The renderer is enabled before the engine sees it: the line takes its
    // mix from the moment it is attached.
    send_->setEnabled(true);
    const bool captured = manager_->setLineCapturer(line_, received_.get());
    const bool rendered = manager_->setLineRenderer(line_, send_.get());
    manager_->setLineAudioConnected(line_, true);
    audioAttached_ = true;
    return captured && rendered;
}

void MediaCallLine::detachAudio() {
    UniRef<CapturerEngineAudioLine> received;
    UniRef<media_call_line::LineSendRenderer> send;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!audioAttached_) return;
        audioAttached_ = false;
        manager_->setLineAudioConnected(line_, false);
        manager_->setLineCapturer(line_, nullptr);
        manager_->setLineRenderer(line_, nullptr);
        received = std::move(received_);
        send = std::move(send_);
    }
    send->setEnabled(false);
}

void MediaCallLine::feedReceived(const int16_t* samples, int count, const RtpHeader& header,
                                 uint32_t receiveTimeMs) {
    UniRef<CapturerEngineAudioLine> received;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        received = received_;
    }
    if (!received) return;
    received->feed(const_cast<int16_t*>(samples), count, header, header.payloadType, receiveTimeMs);
    fed_.fetch_add(1);
}

void MediaCallLine::pullSend(int16_t* out, int count) {
    UniRef<media_call_line::LineSendRenderer> send;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        send = send_;
    }
    if (!send) {
        std::fill(out, out + count, int16_t{0});
        return;
    }
    send->pull(out, count);
    pulled_.fetch_add(1);
}

bool MediaCallLine::attachVideo(int width, int height) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (videoAttached_) return true;
    if (manager_->getEngineVideo() == nullptr) return false;
    // The line's remote video: the call decoder's I420 pictures.
    remote_ = UniRef<CapturerPushedI420>::adopt(
        new CapturerPushedI420(lineName("remote video", line_), "LineRemoteCapturer"));
    const bool shown = manager_->setLineVideoSource(line_, remote_.get(), false);
    const bool sized = manager_->setLineOutputSize(line_, width, height, false);
    const bool encoding = manager_->startLineVideoOutput(line_, false);
    // The camera is acquired for the call; a camera that does not start
    // leaves the "no webcam" slide in the line output.
    manager_->startCapturerVideo();
    videoAttached_ = true;
    return shown && sized && encoding;
}

void MediaCallLine::detachVideo() {
    UniRef<CapturerPushedI420> remote;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!videoAttached_) return;
        videoAttached_ = false;
        manager_->stopLineVideoOutput(line_, false);
        manager_->setLineVideoSource(line_, nullptr, false);
        manager_->stopCapturerVideo();
        remote = std::move(remote_);
    }
}

UniRef<FrameProducer> MediaCallLine::createSendSource() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!videoAttached_) return UniRef<FrameProducer>();
    }
    return UniRef<FrameProducer>::adopt(manager_->getLineFrameProducer(line_, false));
}

void MediaCallLine::deliverRemote(const uint8_t* picture, int width, int height) {
    UniRef<CapturerPushedI420> remote;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        remote = remote_;
    }
    if (!remote) return;
    remote->hand(picture, width, height);
}

UniRef<UniImgBuffer> MediaCallLine::remotePicture() {
    const UniRef<RendererVideoVComp> renderer = manager_->getMainRemoteRenderer();
    if (!renderer) return UniRef<UniImgBuffer>();
    if (auto* view = dynamic_cast<RendererVideoVComp_OSX*>(renderer.get())) return view->getImage();
    return UniRef<UniImgBuffer>();
}
