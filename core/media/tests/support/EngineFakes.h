#pragma once

// The video engine's test neighbours: an owner that makes real composers
// (software ones, and for the main slot software or pass-through as the
// test asks) and forwards the AV sync step to a generator of its own, and a
// capturer that hands frames of a set size and format to its listeners.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "composer/passthrough/VideoComposer_OSX.h"
#include "composer/software/RendererVideoVCompSW.h"
#include "composer/software/VideoComposerSW.h"
#include "devicemodel/CapturerVideo.h"
#include "media/engine/AVSyncTestGenerator.h"
#include "media/engine/EngineVideo.h"
#include "media/engine/EngineVideoOwner.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

namespace engine_fakes {

// A source that keeps the last image handed to it, of a composer that takes
// RGB32 only (an interface drawing RGB textures).
class HoldingRenderer : public RendererVideoVComp {
public:
    HoldingRenderer(VideoComposer* composer, const char* name)
        : RendererVideoVComp(composer, name, "RGB", 4) {}
    const char* getClassName() override { return "HoldingRenderer"; }
    bool hasImage() override { return true; }
    bool isVisible() override { return true; }
    bool setVisible(bool) override { return true; }
    bool clearImage() override { return renderImage(nullptr); }
    bool renderFrame(const uint8_t*, int, int) override { return false; }
    bool renderImage(UniImgBuffer* image) override {
        std::lock_guard<UniMutex> guard(mutex_);
        if (image != nullptr) image->addRef();
        if (image_ != nullptr) image_->release();
        image_ = image;
        return true;
    }
    UniImgBuffer* getImage() {
        std::lock_guard<UniMutex> guard(mutex_);
        if (image_ != nullptr) image_->addRef();
        return image_;
    }

protected:
    ~HoldingRenderer() override {
        if (image_ != nullptr) image_->release();
    }

private:
    UniImgBuffer* image_ = nullptr;
};

class RgbComposer : public VideoComposer {
public:
    explicit RgbComposer(const char* name) : VideoComposer(TYPE_OPENGL, name, PIXEL_FORMAT_RGB32) {}
    bool isAvailable() override { return true; }
    bool setOutputSize(int, int) override { return true; }
    void resetOutput() override {}

protected:
    const uint8_t* drawFrame(int&, int&, int&) override { return nullptr; }
    RendererVideoVComp* createRenderer(const char* name) override {
        return new HoldingRenderer(this, name);
    }
};

enum class MainKind { Software, PassThrough, Rgb };

class TestOwner : public EngineVideoOwner {
public:
    explicit TestOwner(MainKind main = MainKind::Software, bool highEnd = true,
                       MillisecondClock* clock = nullptr)
        : avSync(clock), main_(main), highEnd_(highEnd) {}

    VideoComposer* createComposer(const char* name, int composerClass) override {
        created.push_back(composerClass);
        if (composerClass == COMPOSER_CLASS_DEFAULT && main_ == MainKind::Rgb)
            return new RgbComposer(name);
        if (composerClass == COMPOSER_CLASS_PASSTHROUGH ||
            (composerClass == COMPOSER_CLASS_DEFAULT && main_ == MainKind::PassThrough)) {
            return new VideoComposer_OSX(name);
        }
        return new VideoComposerSW(name);
    }
    void processAVSyncVideo(uint8_t* frame, int width, int height) override {
        ++avSyncFrames;
        avSync.processVideo(frame, width, height);
    }
    bool isHighEndVideoEnabled() override { return highEnd_; }

    AVSyncTestGenerator avSync;
    std::atomic<int> avSyncFrames{0};
    std::vector<int> created;

private:
    MainKind main_;
    bool highEnd_;
};

// Holds an engine for one test and releases it (after detaching every
// capturer, as the media manager does).
struct EngineRef {
    EngineRef(TestOwner& owner, int lines) : engine(new EngineVideo(&owner, lines)) {}
    ~EngineRef() {
        for (int i = 0; i < kVideoCapturerCount; ++i) engine->setCapturer(nullptr, i);
        engine->release();
    }
    EngineVideo* operator->() const { return engine; }
    EngineVideo* engine;
};

class FakeCapturer : public CapturerVideo {
public:
    FakeCapturer(int width, int height, int pixelFormat)
        : CapturerVideo(UniStr("fake"), 0), width_(width), height_(height), format_(pixelFormat) {}

    const char* getClassName() override { return "FakeCapturer"; }
    bool isOpen() override { return true; }
    bool start(int) override { return true; }
    bool pause(int) override { return true; }
    bool stop(int) override { return true; }
    int getState() override { return 4; }
    bool isScreenGrabber() override { return false; }
    int getVideoFormatCount() override { return 0; }
    VideoFormat getVideoFormat(int) override { return VideoFormat(); }
    bool setVideoFormat(const VideoFormat&) override { return false; }
    int getWidth() override {
        ++calls;
        return width_.load();
    }
    int getHeight() override {
        ++calls;
        return height_.load();
    }
    int getPixelFormat() override {
        ++calls;
        return format_.load();
    }
    bool setFrameInterval(int64_t) override { return true; }
    int64_t getFrameInterval() override { return 33333333; }

    void setFrameFormat(int width, int height, int pixelFormat) {
        width_ = width;
        height_ = height;
        format_ = pixelFormat;
    }
    // Hands a frame to the listeners, as a capture thread does.
    void deliver(const std::vector<uint8_t>& frame) {
        deliver(frame.data(), static_cast<int>(frame.size()));
    }
    void deliver(const uint8_t* data, int size) {
        dispatchToListeners(const_cast<uint8_t*>(data), size);
    }
    // Hands a picture with its own size and format, as the real capturers do.
    void deliverFrame(const std::vector<uint8_t>& picture, int width, int height, int pixelFormat,
                      double scale = 1.0) {
        CapturedFrame frame;
        frame.data = picture.data();
        frame.size = static_cast<int>(picture.size());
        frame.width = width;
        frame.height = height;
        frame.pixelFormat = pixelFormat;
        frame.scale = scale;
        dispatchFrameToListeners(frame);
    }

    std::atomic<int> calls{0};

private:
    std::atomic<int> width_;
    std::atomic<int> height_;
    std::atomic<int> format_;
};

// The picture a renderer of a composer holds: its width (or -1 for none).
inline int pictureWidthOf(VideoComposer* composer, const char* name) {
    if (composer == nullptr) return -1;
    const UniRef<RendererVideoVComp> r = composer->getSource(name);
    if (!r) return -1;
    int width = -1;
    if (auto* sw = dynamic_cast<RendererVideoVCompSW*>(r.get())) {
        width = sw->hasNoPicture() ? -1 : sw->getPictureWidth();
    } else if (auto* view = dynamic_cast<RendererVideoVComp_OSX*>(r.get())) {
        if (const UniRef<UniImgBuffer> image = view->getImage()) width = image->width;
    } else if (auto* holding = dynamic_cast<HoldingRenderer*>(r.get())) {
        if (UniImgBuffer* image = holding->getImage()) {
            width = image->width;
            image->release();
        }
    }
    return width;
}
inline int pictureWidthOf(const UniRef<VideoComposer>& composer, const char* name) {
    return pictureWidthOf(composer.get(), name);
}

}  // namespace engine_fakes
