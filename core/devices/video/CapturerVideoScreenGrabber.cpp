/*
 * Runs a loop on its own thread that has the subclass fill a shared pixel buffer, adds the pointer
 * where the frame still lacks it, and passes the buffer to the listeners before sleeping out the
 * rest of the interval. Start, pause and stop steer that loop through a flag and the thread
 * object, so a pause takes effect between two grabs, not in the middle of one. RGB24 and I420
 * frames take different pointer paths, because in I420 the sprite has to be blended before the
 * chroma is averaged. A failed grab yields a black frame once an earlier grab has succeeded.
 */
#include "devices/video/CapturerVideoScreenGrabber.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"
#include "platform/ipp/IppImage.h"
#include "video/frame/PixelFormat.h"

namespace {

constexpr int kGrabThreadPriority = 3;
constexpr int kGrabThreadStackKB = 512;
// Studio-range black, as the conversion makes it of black pixels.
constexpr uint8_t kI420BlackLuma = 16;
constexpr uint8_t kI420BlackChroma = 128;

// The pointer sprite: 'K' black, 'R' red, '.' leaves the pixel.
constexpr const char* kPointerRows[CapturerVideoScreenGrabber::kPointerSize] = {
    "KKKKKKKKKKKKKKKK", "KRRRRRRRRRRRRRK.", "KRRRRRRRRRRRRK..", "KRRRRRRRRRRRK...",
    "KRRRRRRRRRRK....", "KRRRRRRRRRK.....", "KRRRRRRRRRRK....", "KRRRRRRRRRRRK...",
    "KRRRRRRRRRRRRK..", "KRRRRRRRRRRRRRK.", "KRRRRKRRRRRRRRRK", "KRRRK.KRRRRRRRK.",
    "KRRK...KRRRRRK..", "KRK.....KRRRK...", "KK.......KRK....", "K.........K.....",
};

// The steady clock keeps the loop's timing unaffected by changes to the system time.
int64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CapturerVideoScreenGrabber::CapturerVideoScreenGrabber(const UniStr& name, UniLogger* logger)
    : CapturerVideo(name, kImplementationId),
      logger_(logger),
      thread_(std::make_unique<UniThread>(this, kGrabThreadPriority, kGrabThreadStackKB)),
      deliveredFormat_(PIXEL_FORMAT_RGB24) {
    thread_->setName("CapturerVideo");
}

// The join has to come before the members go: wake_ and buffer_ are declared after thread_ and so
// are destroyed before it. A subclass must call joinGrabThread in its own destructor too, since
// its grabImage can no longer be called once this one runs.
CapturerVideoScreenGrabber::~CapturerVideoScreenGrabber() {
    joinGrabThread();
}

void CapturerVideoScreenGrabber::joinGrabThread() {
    if (thread_) thread_->stop(true);
}

bool CapturerVideoScreenGrabber::start(int) {
    // Cleared before the thread starts, so a new loop grabs at once instead of first sleeping as
    // paused.
    paused_ = false;
    return thread_->start();
}

bool CapturerVideoScreenGrabber::pause(int) {
    paused_ = true;
    return true;
}

// Requests the stop, then polls for the thread's end. With a timeout of zero or less it returns
// false although the stop has been requested. The number of checks is rounded up: 120 ms gives 3,
// at about 0, 50 and 100 ms.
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

// An index other than 0 gets pixel format 0, but still the current size. The size is 0 x 0 until
// setImageSize has run.
VideoFormat CapturerVideoScreenGrabber::getVideoFormat(int index) {
    VideoFormat format;
    format.width = width_;
    format.height = height_;
    format.pixelFormat = index == 0 ? deliveredFormat_.load() : 0;
    return format;
}

int CapturerVideoScreenGrabber::getPixelFormat() {
    return deliveredFormat_;
}

// The format is read several times while one frame is made, so a change during a grab could label
// or size the buffer for the wrong layout.
bool CapturerVideoScreenGrabber::setDeliveredFormat(int pixelFormat) {
    if (pixelFormat != PIXEL_FORMAT_RGB24 && pixelFormat != PIXEL_FORMAT_I420) return false;
    deliveredFormat_ = pixelFormat;
    return true;
}

bool CapturerVideoScreenGrabber::setFrameInterval(int64_t intervalNs) {
    if (intervalNs <= 0) return false;
    // Rounds to the nearest whole millisecond: 33,333,333 ns is kept as 33 ms, and
    // getFrameInterval then reports 33,000,000.
    intervalMs_ = static_cast<double>((intervalNs + 500000) / 1000000);
    return true;
}

int64_t CapturerVideoScreenGrabber::getFrameInterval() {
    return static_cast<int64_t>(intervalMs_.load() * 1000000);
}

uint8_t* CapturerVideoScreenGrabber::setImageSize(int width, int height) {
    width_ = width;
    height_ = height;
    frameSize_ =
        deliveredFormat_ == PIXEL_FORMAT_I420 ? width * height * 3 / 2 : width * height * 3;
    // The vector may be larger than the current frame after a shrink, so frameSize_, not
    // buffer_.size(), gives the valid bytes.
    if (buffer_.size() < static_cast<size_t>(frameSize_))
        buffer_.resize(static_cast<size_t>(frameSize_));
    return buffer_.data();
}

void CapturerVideoScreenGrabber::drawPointer(uint8_t* image, int width, int height, int x, int y) {
    if (x < 0 || y < 0 || x >= width || y >= height - 1) return;
    const int rows = std::min(kPointerSize, height - 1 - y);
    const int columns = std::min(kPointerSize, width - x);
    for (int r = 0; r < rows; ++r) {
        // Screen row y + r is stored counting from the bottom. With height 1080 and y 1070, 9
        // sprite rows are drawn, into stored rows 9 down to 1; stored row 0 is never touched.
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

void CapturerVideoScreenGrabber::drawPointerI420(uint8_t* frame, int width, int height, int x,
                                                 int y, const uint8_t* under, int underBytesPerRow,
                                                 int underWidth, int underHeight) {
    if (x < 0 || y < 0 || x >= width || y >= height - 1) return;
    const int rows = std::min(kPointerSize, height - 1 - y);
    const int columns = std::min(kPointerSize, width - x);
    // The whole 2 x 2 blocks that the drawn part of the sprite touches.
    constexpr int kPatch = kPointerSize + 2;
    // Rounding outwards to even edges keeps chroma samples whole. An odd x of 5 with 16 columns
    // gives left 4 and right 22, so 18 columns, which is why kPatch is the sprite size plus 2.
    const int left = x & ~1, top = y & ~1;
    const int right = std::min(width, (x + columns + 1) & ~1),
              bottom = std::min(height, (y + rows + 1) & ~1);
    uint8_t patch[kPatch * kPatch * 4] = {};
    const int patchWidth = right - left, patchHeight = bottom - top;
    for (int py = 0; py < patchHeight; ++py) {
        for (int px = 0; px < patchWidth; ++px) {
            const int sx = left + px, sy = top + py;
            // Skipped pixels stay black, as the patch starts zeroed.
            if (under == nullptr || sx >= underWidth || sy >= underHeight) continue;
            std::memcpy(patch + (py * kPatch + px) * 4,
                        under + static_cast<ptrdiff_t>(sy) * underBytesPerRow + sx * 4, 4);
        }
    }
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const char p = kPointerRows[r][c];
            if (p == '.') continue;
            // The patch is top-down, so sprite rows go in unflipped, unlike in drawPointer.
            uint8_t* pixel = patch + ((y - top + r) * kPatch + (x - left + c)) * 4;
            pixel[0] = 0;
            pixel[1] = 0;
            pixel[2] = p == 'R' ? 0xFF : 0;
        }
    }
    const int chromaWidth = width / 2;
    // Luma, then the two quarter-size chroma planes, each pointer moved to the patch's corner. As
    // left and top are even, halving them is exact.
    uint8_t* planes[3] = {
        frame + static_cast<ptrdiff_t>(top) * width + left,
        frame + static_cast<ptrdiff_t>(width) * height + (top / 2) * chromaWidth + left / 2,
        frame + static_cast<ptrdiff_t>(width) * height * 5 / 4 + (top / 2) * chromaWidth +
            left / 2};
    const int steps[3] = {width, chromaWidth, chromaWidth};
    ippiBGRToYCbCr420_8u_AC4P3R(patch, kPatch * 4, planes, steps,
                                IppiSize{patchWidth, patchHeight});
}

void CapturerVideoScreenGrabber::clearFrame() {
    if (deliveredFormat_ != PIXEL_FORMAT_I420) {
        std::memset(buffer_.data(), 0, static_cast<size_t>(frameSize_));
        return;
    }
    const size_t luma = static_cast<size_t>(width_.load()) * height_.load();
    std::memset(buffer_.data(), kI420BlackLuma, luma);
    std::memset(buffer_.data() + luma, kI420BlackChroma, static_cast<size_t>(frameSize_) - luma);
}

void CapturerVideoScreenGrabber::setStopRequested(bool requested) {
    Runnable::setStopRequested(requested);
    // Signalled after the flag is set, so a loop woken from its sleep finds the request and ends.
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
        // The black frame keeps the size last set by setImageSize. hasImage_ is never reset, so
        // this also applies to a failed first grab after a restart.
        logger_->debug("Grab failed: cleaning the buffer.");
        clearFrame();
    }
    hasImage_ = true;
    int x = -1, y = -1;
    if (deliveredFormat_ != PIXEL_FORMAT_I420) {
        if (getPointerPosition(&x, &y)) drawPointer(buffer_.data(), width_, height_, x, y);
    } else if (!ok) {
        // A grabbed I420 frame has its pointer already; a black one gets it here.
        if (getPointerPosition(&x, &y))
            drawPointerI420(buffer_.data(), width_, height_, x, y, nullptr, 0, 0, 0);
    }
    CapturedFrame frame;
    // No copy is made: the next grab overwrites these bytes.
    frame.data = buffer_.data();
    frame.size = frameSize_;
    frame.width = getWidth();
    frame.height = getHeight();
    frame.pixelFormat = deliveredFormat_;
    frame.scale = getScale();
    dispatchFrameToListeners(frame);
}

void CapturerVideoScreenGrabber::run() {
    while (!isStopRequested()) {
        if (paused_) {
            sleepMs(kPausedSleepMs);
            continue;
        }
        const int64_t t0 = monotonicMs();
        grabOnce();
        // The time spent grabbing and in the listeners is subtracted. At a 50 ms interval, 12 ms
        // of work leaves a 38 ms sleep; 70 ms gives -20, which sleepMs skips, so the next grab
        // follows at once and the lost time is not made up.
        sleepMs(static_cast<int>(intervalMs_.load() - static_cast<double>(monotonicMs() - t0)));
    }
}
