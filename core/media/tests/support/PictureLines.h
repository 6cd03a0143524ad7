#pragma once

// The video handler's neighbours on the media manager's side, for tests with
// real streams: the pictures its decoder thread publishes as the line's
// source are collected, and its encoder pulls a still test picture.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "base/object/UniRef.h"
#include "codec/video/FrameProducer.h"
#include "devicemodel/CapturerVideo.h"
#include "devicemodel/DeviceListeners.h"
#include "media/handler/MediumVideoLines.h"
#include "testsupport/VideoTestPattern.h"

namespace video_chain_test {

inline int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct ReceivedPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;  // I420
    int64_t atMs = 0;            // when it was published (steady clock)
};

// Keeps the pictures a capturer hands on (the first kMaxPictures: a few
// seconds of a test's video).
class PictureCollector : public ListenerCapturer {
public:
    void onCaptured(Capturer* capturer, void* data, int byteCount) override {
        auto* video = static_cast<CapturerVideo*>(capturer);
        ReceivedPicture picture;
        picture.width = video->getWidth();
        picture.height = video->getHeight();
        picture.bytes.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + byteCount);
        picture.atMs = steadyMs();
        std::lock_guard<std::mutex> guard(mutex_);
        if (pictures_.size() < kMaxPictures) pictures_.push_back(std::move(picture));
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(mutex_);
        return pictures_.size();
    }
    std::vector<ReceivedPicture> take() {
        std::lock_guard<std::mutex> guard(mutex_);
        return pictures_;
    }

private:
    static constexpr size_t kMaxPictures = 300;
    std::mutex mutex_;
    std::vector<ReceivedPicture> pictures_;
};

// A camera that shows one still picture: frame 0 of the test pattern, drawn
// at the size the line's output is composed at (as the engine composes it
// for the encoder), so that what a far end decodes can be measured against
// video_test_pattern::draw(0, width, height).
class StillPattern : public FrameProducer {
public:
    static constexpr int kMaxWidth = 1920;
    static constexpr int kMaxHeight = 1088;

    StillPattern(int width, int height) { setSize(width, height); }
    void setSize(int width, int height) {
        if (width < 16 || height < 16 || width > kMaxWidth || height > kMaxHeight) return;
        std::lock_guard<std::mutex> guard(mutex_);
        width_ = width & ~1;
        height_ = height & ~1;
    }
    int getSupportedPixelFormats() override { return 16; }
    // A frame whenever asked; the encoder paces its pulls.
    int getFrame(uint8_t* buffer, int pixelFormat) override {
        (void)pixelFormat;
        std::lock_guard<std::mutex> guard(mutex_);
        if (buffer != nullptr) video_test_pattern::draw(0, width_, height_, buffer);
        ++delivered_;
        return 1;
    }
    int getWidth() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return width_;
    }
    int getHeight() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return height_;
    }
    int delivered() {
        std::lock_guard<std::mutex> guard(mutex_);
        return delivered_;
    }

private:
    std::mutex mutex_;
    int width_ = 0;
    int height_ = 0;
    int delivered_ = 0;
};

// The media manager's side of a video handler in these tests: the decoded
// pictures the handler makes the line's source go to a collector; the line
// output, when the test gives a camera, is that camera at the size the
// handler composes at.
class PictureLines : public MediumVideoLines {
public:
    // camera: what an encoder of the line pulls (a reference is kept), or null.
    explicit PictureLines(StillPattern* camera = nullptr)
        : producer_(camera), collector_(UniRef<PictureCollector>::adopt(new PictureCollector())) {}
    ~PictureLines() override { setLineVideoSource(0, nullptr, false); }

    bool startLineVideoOutput(int, bool) override { return true; }
    bool stopLineVideoOutput(int, bool) override { return true; }
    FrameProducer* getLineFrameProducer(int, bool) override {
        if (producer_) producer_->addRef();
        return producer_.get();
    }
    bool setLineOutputSize(int, int width, int height, bool presentation) override {
        if (producer_ && !presentation) producer_->setSize(width, height);
        return true;
    }
    // The decoder thread names its capturer with every picture it publishes,
    // and null when it stops.
    bool setLineVideoSource(int, CapturerVideo* capturer, bool presentation) override {
        if (presentation) return true;
        std::lock_guard<std::mutex> guard(mutex_);
        if (capturer == source_) return true;
        if (source_) source_->removeListener(collector_.get());
        source_ = capturer;
        if (source_) source_->addListener(collector_.get());
        return true;
    }
    bool setScreenGrabbingFrameRate(double) override { return true; }
    bool getCurrentVideoCaptureFormat(int*, int*, double*, int*, int*) override { return false; }
    bool setCameraPrivacyMode(bool) override { return true; }
    bool setLineRecording(int, bool) override { return true; }

    PictureCollector& collector() { return *collector_; }

private:
    UniRef<StillPattern> producer_;
    std::mutex mutex_;
    CapturerVideo* source_ = nullptr;  // mutex_
    UniRef<PictureCollector> collector_;
};

}  // namespace video_chain_test
