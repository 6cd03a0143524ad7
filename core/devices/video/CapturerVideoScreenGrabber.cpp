#include "devices/video/CapturerVideoScreenGrabber.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"
#include "video/frame/PixelFormat.h"

namespace {

constexpr int kGrabThreadPriority = 3;
constexpr int kGrabThreadStackKB = 512;

// The pointer sprite: 'K' black, 'R' red, '.' leaves the pixel.
constexpr const char* kPointerRows[CapturerVideoScreenGrabber::kPointerSize] = {
    "KKKKKKKKKKKKKKKK", "KRRRRRRRRRRRRRK.", "KRRRRRRRRRRRRK..", "KRRRRRRRRRRRK...",
    "KRRRRRRRRRRK....", "KRRRRRRRRRK.....", "KRRRRRRRRRRK....", "KRRRRRRRRRRRK...",
    "KRRRRRRRRRRRRK..", "KRRRRRRRRRRRRRK.", "KRRRRKRRRRRRRRRK", "KRRRK.KRRRRRRRK.",
    "KRRK...KRRRRRK..", "KRK.....KRRRK...", "KK.......KRK....", "K.........K.....",
};

int64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CapturerVideoScreenGrabber::CapturerVideoScreenGrabber(const UniStr& name, UniLogger* logger)
    : CapturerVideo(name, kImplementationId),
      logger_(logger),
      thread_(std::make_unique<UniThread>(this, kGrabThreadPriority, kGrabThreadStackKB)) {
    thread_->setName("CapturerVideo");
}

CapturerVideoScreenGrabber::~CapturerVideoScreenGrabber() { joinGrabThread(); }

void CapturerVideoScreenGrabber::joinGrabThread() {
    if (thread_) thread_->stop(true);
}

bool CapturerVideoScreenGrabber::start(int) {
    paused_ = false;
    return thread_->start();
}

bool CapturerVideoScreenGrabber::pause(int) {
    paused_ = true;
    return true;
}

bool CapturerVideoScreenGrabber::stop(int timeoutMs) {
    thread_->stop(false);
    paused_ = false;
    if (timeoutMs <= 0) return false;
    const int checks = (timeoutMs + kStopPollMs - 1) / kStopPollMs;
    for (int i = 0; i < checks; ++i) {
        if (!thread_->isRunning()) return true;
        UniThread::sleepMs(kStopPollMs);
    }
    return false;
}

int CapturerVideoScreenGrabber::getState() {
    if (!thread_->isRunning()) return STATE_STOPPED;
    return paused_ ? STATE_PAUSED : STATE_RUNNING;
}

VideoFormat CapturerVideoScreenGrabber::getVideoFormat(int index) {
    VideoFormat format;
    format.width = width_;
    format.height = height_;
    format.pixelFormat = index == 0 ? PIXEL_FORMAT_RGB24 : 0;
    return format;
}

int CapturerVideoScreenGrabber::getPixelFormat() { return PIXEL_FORMAT_RGB24; }

bool CapturerVideoScreenGrabber::setFrameInterval(int64_t intervalNs) {
    if (intervalNs <= 0) return false;
    intervalMs_ = static_cast<double>((intervalNs + 500000) / 1000000);
    return true;
}

int64_t CapturerVideoScreenGrabber::getFrameInterval() { return static_cast<int64_t>(intervalMs_.load() * 1000000); }

uint8_t* CapturerVideoScreenGrabber::setImageSize(int width, int height) {
    width_ = width;
    height_ = height;
    frameSize_ = width * height * 3;
    if (buffer_.size() < static_cast<size_t>(frameSize_)) buffer_.resize(static_cast<size_t>(frameSize_));
    return buffer_.data();
}

void CapturerVideoScreenGrabber::drawPointer(uint8_t* image, int width, int height, int x, int y) {
    if (x < 0 || y < 0 || x >= width || y >= height - 1) return;
    const int rows = std::min(kPointerSize, height - 1 - y);
    const int columns = std::min(kPointerSize, width - x);
    for (int r = 0; r < rows; ++r) {
        uint8_t* row = image + static_cast<ptrdiff_t>(height - 1 - y - r) * width * 3;
        for (int c = 0; c < columns; ++c) {
            const char p = kPointerRows[r][c];
            if (p == '.') continue;
            uint8_t* pixel = row + (x + c) * 3;
            pixel[0] = 0;
            pixel[1] = 0;
            pixel[2] = p == 'R' ? 0xFF : 0;
        }
    }
}

void CapturerVideoScreenGrabber::setStopRequested(bool requested) {
    Runnable::setStopRequested(requested);
    if (requested) wake_.signal();
}

void CapturerVideoScreenGrabber::sleepMs(int ms) {
    if (ms > 0 && !isStopRequested()) wake_.wait(ms);
}

void CapturerVideoScreenGrabber::grabOnce() {
    const bool ok = grabImage(windowHandle_.load());
    if (!ok) {
        // Nothing is handed on until a grab has succeeded: listeners never
        // see an image without bytes.
        if (!hasImage_) return;
        logger_->debug("Grab failed: cleaning the buffer.");
        std::memset(buffer_.data(), 0, static_cast<size_t>(frameSize_));
    }
    hasImage_ = true;
    int x = -1, y = -1;
    if (getPointerPosition(&x, &y)) drawPointer(buffer_.data(), width_, height_, x, y);
    dispatchToListeners(buffer_.data(), frameSize_);
}

void CapturerVideoScreenGrabber::run() {
    while (!isStopRequested()) {
        if (paused_) {
            sleepMs(kPausedSleepMs);
            continue;
        }
        const int64_t t0 = monotonicMs();
        grabOnce();
        sleepMs(static_cast<int>(intervalMs_.load() - static_cast<double>(monotonicMs() - t0)));
    }
}
