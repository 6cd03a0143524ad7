#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "devicemodel/CapturerVideo.h"
#include "devicemodel/VideoFormat.h"

// The camera-like capturer of a decoder thread: the video engine takes it as
// a line's remote source and receives every decoded picture (I420) through
// its listeners. It has one format, the pictures' own, which cannot be
// changed; it starts in the started state.
//
// Threads: the decoder thread sets the format and delivers; the engine's
// threads read the format and start or stop it.
class CapturerVideoDecoder : public CapturerVideo {
public:
    // The state that reads as delivering pictures, and the one that does not.
    static constexpr int kStateStarted = 4;
    static constexpr int kStateStopped = 1;

    explicit CapturerVideoDecoder(const UniStr& name);
    ~CapturerVideoDecoder() override;

    const char* getClassName() override { return "CapturerVideoDecoder"; }
    bool isOpen() override { return true; }
    bool start(int timeoutMs) override;
    bool pause(int timeoutMs) override;
    bool stop(int timeoutMs) override;
    int getState() override { return started_.load() ? kStateStarted : kStateStopped; }
    bool isScreenGrabber() override { return false; }
    int getVideoFormatCount() override { return 1; }
    VideoFormat getVideoFormat(int index) override;
    bool setVideoFormat(const VideoFormat& format) override;
    int getWidth() override;
    int getHeight() override;
    int getPixelFormat() override;
    bool setFrameInterval(int64_t intervalNs) override;
    int64_t getFrameInterval() override;
    // The width of a pixel over its height.
    double getScale() override;

    bool isStarted() const { return started_.load(); }
    // The size and pixel shape (width over height) of the pictures delivered
    // from now on.
    void setPicture(int width, int height, double pixelRatio);
    // One I420 picture of the size set to the listeners, when started.
    void deliver(uint8_t* picture);

private:
    std::mutex mutex_;
    VideoFormat format_;
    std::atomic<bool> started_{true};
};
