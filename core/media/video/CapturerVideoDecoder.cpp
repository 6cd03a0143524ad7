/*
 * Turns decoded pictures into frames for a line's listeners. The decoder thread calls setPicture
 * and then deliver, which stamps the picture with the stored size and pixel ratio and dispatches
 * it on the calling thread. The format is guarded by a mutex, while an atomic flag that start,
 * pause and stop flip decides whether pictures pass.
 */
#include "media/video/CapturerVideoDecoder.h"

#include "video/frame/PixelFormat.h"

CapturerVideoDecoder::CapturerVideoDecoder(const UniStr& name) : CapturerVideo(name, 1) {
    format_.pixelFormat = PIXEL_FORMAT_I420;
    format_.aspectRatio = 1.0;
}

CapturerVideoDecoder::~CapturerVideoDecoder() {
    started_.store(false);
}

bool CapturerVideoDecoder::start(int timeoutMs) {
    (void)timeoutMs;
    started_.store(true);
    return true;
}

bool CapturerVideoDecoder::pause(int timeoutMs) {
    (void)timeoutMs;
    started_.store(false);
    return true;
}

bool CapturerVideoDecoder::stop(int timeoutMs) {
    (void)timeoutMs;
    started_.store(false);
    return true;
}

VideoFormat CapturerVideoDecoder::getVideoFormat(int index) {
    (void)index;
    // The copy is taken under one lock, so its width and height belong together; separate getWidth
    // and getHeight calls may straddle a setPicture.
    std::lock_guard<std::mutex> guard(mutex_);
    return format_;
}

bool CapturerVideoDecoder::setVideoFormat(const VideoFormat& format) {
    (void)format;
    return false;
}

int CapturerVideoDecoder::getWidth() {
    std::lock_guard<std::mutex> guard(mutex_);
    return format_.width;
}

int CapturerVideoDecoder::getHeight() {
    std::lock_guard<std::mutex> guard(mutex_);
    return format_.height;
}

int CapturerVideoDecoder::getPixelFormat() {
    return PIXEL_FORMAT_I420;
}

bool CapturerVideoDecoder::setFrameInterval(int64_t intervalNs) {
    (void)intervalNs;
    return false;
}

int64_t CapturerVideoDecoder::getFrameInterval() {
    std::lock_guard<std::mutex> guard(mutex_);
    return format_.fixedFrameDurationNs;
}

double CapturerVideoDecoder::getScale() {
    std::lock_guard<std::mutex> guard(mutex_);
    return format_.aspectRatio;
}

void CapturerVideoDecoder::setPicture(int width, int height, double pixelRatio) {
    std::lock_guard<std::mutex> guard(mutex_);
    format_.width = width;
    format_.height = height;
    format_.aspectRatio = pixelRatio;
}

void CapturerVideoDecoder::deliver(uint8_t* picture) {
    // Pictures arriving while stopped are dropped, not queued.
    if (!started_.load()) return;
    CapturedFrame frame;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        frame.width = format_.width;
        frame.height = format_.height;
        frame.scale = format_.aspectRatio;
    }
    // Not copied: the decoder thread reuses this buffer for its next picture.
    frame.data = picture;
    frame.size = computeFrameSize(PIXEL_FORMAT_I420, frame.width, frame.height);
    frame.pixelFormat = PIXEL_FORMAT_I420;
    // Called with the mutex released, so a listener can call the getters without deadlocking.
    dispatchFrameToListeners(frame);
}
