#pragma once

#include <atomic>
#include <cstdint>

#include "base/text/UniStr.h"
#include "devicemodel/CapturerVideo.h"
#include "video/frame/PixelFormat.h"

// A capturer whose owner hands it its pictures, such as a call's decoded
// video: I420 of the size given with each, dispatched to the listeners (the
// video engine) on the caller's thread. It has no device to open, start or
// stop, and always reads as delivering pictures.
class CapturerPushedI420 : public CapturerVideo {
public:
    // className: what getClassName() names it in the engine's log lines.
    CapturerPushedI420(const UniStr& name, const char* className)
        : CapturerVideo(name, 0), className_(className) {}

    const char* getClassName() override { return className_; }
    bool isOpen() override { return true; }
    bool start(int) override { return true; }
    bool pause(int) override { return true; }
    bool stop(int) override { return true; }
    int getState() override { return kStateCapturing; }
    bool isScreenGrabber() override { return false; }
    int getVideoFormatCount() override { return 0; }
    VideoFormat getVideoFormat(int) override { return VideoFormat(); }
    bool setVideoFormat(const VideoFormat&) override { return false; }
    int getWidth() override { return width_.load(); }
    int getHeight() override { return height_.load(); }
    int getPixelFormat() override { return PIXEL_FORMAT_I420; }
    bool setFrameInterval(int64_t) override { return true; }
    int64_t getFrameInterval() override { return 0; }

    // One picture to the listeners, on the caller's thread.
    void hand(const uint8_t* picture, int width, int height) {
        width_ = width;
        height_ = height;
        CapturedFrame frame;
        frame.data = picture;
        frame.size = computeFrameSize(PIXEL_FORMAT_I420, width, height);
        frame.width = width;
        frame.height = height;
        frame.pixelFormat = PIXEL_FORMAT_I420;
        dispatchFrameToListeners(frame);
    }

private:
    // The state the engine reads as "delivering pictures".
    static constexpr int kStateCapturing = 4;
    const char* className_;
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
};
