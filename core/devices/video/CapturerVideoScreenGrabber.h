#pragma once

// The screen as a video source: a grab thread captures at a fixed interval,
// draws the pointer into the image and hands each image to the listeners as
// RGB24 (blue, green, red; rows from the bottom of the image up). A consumer
// that encodes may ask for I420 instead (setDeliveredFormat): the grabbed
// pixels then become the encoder's planes in one pass, with the values that
// FrameConverter::bgr24ToI420 (mirrored) gives of the RGB24 frame. The
// capture itself is the subclass's (grabImage, getPointerPosition).
//
// Threads: the controlling thread sets the interval, window and flags; the
// grab thread reads them (atomics) and owns the pixel buffer, which the
// listeners may read only during their call.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/object/Runnable.h"
#include "base/thread/UniSyncEvent.h"
#include "devicemodel/CapturerVideo.h"

class UniLogger;
class UniThread;

class CapturerVideoScreenGrabber : public CapturerVideo, public Runnable {
public:
    static constexpr int STATE_STOPPED = 1;
    static constexpr int STATE_PAUSED = 2;
    static constexpr int STATE_RUNNING = 4;
    static constexpr int kImplementationId = 5;
    static constexpr int kPointerSize = 16;
    static constexpr int kPausedSleepMs = 100;
    static constexpr int kStopPollMs = 50;

    CapturerVideoScreenGrabber(const UniStr& name, UniLogger* logger);
    ~CapturerVideoScreenGrabber() override;

    bool isOpen() override { return windowHandle_.load() != 0 || fullScreen_.load(); }
    bool start(int timeoutMs) override;
    bool pause(int timeoutMs) override;
    bool stop(int timeoutMs) override;
    int getState() override;
    bool isScreenGrabber() override { return true; }
    int getVideoFormatCount() override { return 1; }
    VideoFormat getVideoFormat(int index) override;
    bool setVideoFormat(const VideoFormat&) override { return false; }
    int getWidth() override { return width_.load(); }
    int getHeight() override { return height_.load(); }
    int getPixelFormat() override;
    bool setFrameInterval(int64_t intervalNs) override;
    int64_t getFrameInterval() override;

    // PIXEL_FORMAT_RGB24 (the default) or PIXEL_FORMAT_I420 (top-down planes
    // of the even size); false, unchanged, for any other format. Set before
    // start; getPixelFormat and getVideoFormat(0) report it.
    bool setDeliveredFormat(int pixelFormat);
    void setFullScreen(bool fullScreen) { fullScreen_ = fullScreen; }
    // The shared window (an X11 window id); 0 for none.
    void setWindowHandle(uint64_t window) { windowHandle_ = window; }
    double getFrameIntervalMs() const { return intervalMs_.load(); }

    // Applies the pointer sprite with its top-left pixel at (x, y) to a
    // bottom-up RGB24 image; clipped at the right and bottom edges, nothing
    // when x, y are outside or y is the last row.
    static void drawPointer(uint8_t* image, int width, int height, int x, int y);
    // The same sprite, at the same place and clipped alike, on an I420 frame
    // of width x height (even) made from the top-down 32-bit pixels under
    // (blue, green, red, unused; underWidth x underHeight, the rest black; null:
    // all black): the 2 x 2 blocks the sprite touches are made again from
    // those pixels with the sprite drawn over them, so the frame holds what
    // converting the whole drawn image would give.
    static void drawPointerI420(uint8_t* frame, int width, int height, int x, int y,
                                const uint8_t* under, int underBytesPerRow, int underWidth,
                                int underHeight);

    void run() override;
    void setStopRequested(bool requested) override;

protected:
    // Fills the pixel buffer (pixels(), resized with setImageSize) with the
    // current image in the delivered format; false when nothing could be
    // grabbed. An I420 frame also gets the pointer there (drawPointerI420 over
    // the grabbed pixels); the pointer of an RGB24 frame is drawn afterwards.
    virtual bool grabImage(uint64_t windowHandle) = 0;
    virtual bool getPointerPosition(int* x, int* y) = 0;
    // The grab thread ends before a subclass's members go.
    void joinGrabThread();

    bool fullScreen() const { return fullScreen_.load(); }
    int deliveredFormat() const { return deliveredFormat_.load(); }
    // The frame's bytes for width x height in the delivered format; the
    // buffer grows only.
    uint8_t* setImageSize(int width, int height);
    uint8_t* pixels() { return buffer_.data(); }
    int frameSize() const { return frameSize_; }
    UniLogger* logger_;

private:
    void grabOnce();
    // A black frame (RGB24 zeros; I420 luma 16, chroma 128).
    void clearFrame();
    void sleepMs(int ms);

    std::unique_ptr<UniThread> thread_;
    UniSyncEvent wake_;
    std::atomic<int> width_{0}, height_{0};
    std::atomic<bool> fullScreen_{false};
    std::atomic<uint64_t> windowHandle_{0};
    std::atomic<double> intervalMs_{50.0};
    std::atomic<bool> paused_{false};
    std::atomic<int> deliveredFormat_;
    std::vector<uint8_t> buffer_;
    int frameSize_ = 0;
    bool hasImage_ = false;
};
