#include "ProbeVideoEngine.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "audio/device/CapturerVideo.h"
#include "audiocodec/video/FrameProducer.h"
#include "composer/RendererVideoVComp.h"
#include "composer/passthrough/VideoComposer_OSX.h"
#include "composer/software/VideoComposerSW.h"
#include "media/engine/CapturerPushedI420.h"
#include "media/engine/EngineVideo.h"
#include "media/engine/EngineVideoOwner.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

namespace callprobe {

// What the engine asks of the media manager, which the probe stands in for:
// software composers for the line outputs, the pass-through composer of the
// desktop view for the main one; no AV sync test.
class ProbeEngineOwner : public EngineVideoOwner {
public:
    VideoComposer* createComposer(const char* name, int composerClass) override {
        if (composerClass == COMPOSER_CLASS_SOFTWARE) return new VideoComposerSW(name);
        return new VideoComposer_OSX(name);
    }
    void processAVSyncVideo(uint8_t*, int, int) override {}
    bool isHighEndVideoEnabled() override { return true; }
};

namespace {

// The encoder's source: the camera's next frame into the engine, then the
// line output through the engine's frame producer.
class ProbeEngineSendSource : public FrameProducer {
public:
    ProbeEngineSendSource(FrameProducer* camera, CapturerPushedI420* capturer,
                          FrameProducer* lineOutput, int width, int height)
        : camera_(camera),
          capturer_(capturer),
          lineOutput_(lineOutput),
          width_(width),
          height_(height),
          frame_(static_cast<size_t>(computeFrameSize(PIXEL_FORMAT_I420, width, height))) {
        camera_->addRef();
        capturer_->addRef();
    }

    int getSupportedPixelFormats() override { return PIXEL_FORMAT_I420; }
    int getFrame(uint8_t* buffer, int pixelFormat) override {
        if (pixelFormat != PIXEL_FORMAT_I420) return NF_UNSUPPORTED_FORMAT;
        // A frame left out: the camera's too.
        if (buffer == nullptr) return camera_->getFrame(nullptr, pixelFormat);
        const int taken = camera_->getFrame(frame_.data(), PIXEL_FORMAT_I420);
        if (taken != NF_SUCCESS) return taken;
        capturer_->hand(frame_.data(), width_, height_);
        return lineOutput_->getFrame(buffer, PIXEL_FORMAT_I420);
    }
    int getWidth() override { return width_; }
    int getHeight() override { return height_; }

protected:
    ~ProbeEngineSendSource() override {
        lineOutput_->release();
        capturer_->release();
        camera_->release();
    }

private:
    FrameProducer* camera_;
    CapturerPushedI420* capturer_;
    FrameProducer* lineOutput_;
    const int width_;
    const int height_;
    std::vector<uint8_t> frame_;
};

}  // namespace

ProbeVideoEngine::ProbeVideoEngine(int width, int height)
    : width_(width), height_(height), owner_(std::make_unique<ProbeEngineOwner>()) {
    engine_ = new EngineVideo(owner_.get(), 1);
    camera_ = new CapturerPushedI420(UniStr("probe camera"), "ProbeFrameCapturer");
    remote_ = new CapturerPushedI420(UniStr("probe decoder"), "ProbeFrameCapturer");
    engine_->setCapturer(camera_, VIDEO_SRC_CAM);
    engine_->setCapturer(remote_, VIDEO_SRC_LINE_0_REMOTE);
    // The encoder pulls line 0's output at the sending size: the camera
    // picture, of that size and shape, comes out unchanged.
    engine_->setComposerOutputSize(VCOMP_LINE_0_OUT, width_, height_);
    engine_->setLineEncoding(0, true);
    engine_->setLineConnected(0, true);
}

ProbeVideoEngine::~ProbeVideoEngine() {
    close();
    engine_->release();
    camera_->release();
    remote_->release();
}

void ProbeVideoEngine::close() {
    engine_->setCapturer(nullptr, VIDEO_SRC_CAM);
    engine_->setCapturer(nullptr, VIDEO_SRC_LINE_0_REMOTE);
}

FrameProducer* ProbeVideoEngine::createSendSource(FrameProducer* camera) {
    FrameProducer* lineOutput = engine_->createFrameProducer(VCOMP_LINE_0_OUT);
    if (camera == nullptr || lineOutput == nullptr) {
        if (lineOutput != nullptr) lineOutput->release();
        return nullptr;
    }
    return new ProbeEngineSendSource(camera, camera_, lineOutput, width_, height_);
}

void ProbeVideoEngine::deliverRemote(const uint8_t* picture, int width, int height) {
    remote_->hand(picture, width, height);
}

UniImgBuffer* ProbeVideoEngine::remotePicture() {
    RendererVideoVComp* renderer = engine_->getMainRemoteRenderer();
    if (renderer == nullptr) return nullptr;
    UniImgBuffer* image = nullptr;
    if (auto* view = dynamic_cast<RendererVideoVComp_OSX*>(renderer)) image = view->getImage();
    renderer->release();
    return image;
}

}  // namespace callprobe
