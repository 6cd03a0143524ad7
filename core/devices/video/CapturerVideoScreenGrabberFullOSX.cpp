#include "devices/video/CapturerVideoScreenGrabberFullOSX.h"

#include <cstring>
#include <tmmintrin.h>
#include <mutex>

#include "base/logging/UniLogger.h"
#include "devices/video/ScreenCaptureNotice.h"
#include "platform/coregraphics/CoreGraphicsBackend.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

namespace {

// The preview's slot: filled by a grab thread when empty, emptied by the
// preview; each stored image is taken (and so released) once.
std::mutex previewSlotMutex;
UniImgBuffer* previewSlot = nullptr;

// Blue, green, red of each 32-bit pixel, four pixels (16 bytes in, 12 out)
// a step: the screen's pixels are little-endian words.
void packScreenRowPortable(const uint8_t* src, uint8_t* dst, int width) {
    int c = 0;
    for (; c + 4 <= width; c += 4, src += 16, dst += 12) {
        uint32_t p[4];
        std::memcpy(p, src, sizeof p);
        const uint32_t out[3] = {(p[0] & 0xFFFFFFu) | (p[1] << 24), ((p[1] >> 8) & 0xFFFFu) | (p[2] << 16),
                                 ((p[2] >> 16) & 0xFFu) | (p[3] << 8)};
        std::memcpy(dst, out, sizeof out);
    }
    for (; c < width; ++c, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    }
}

// The same with one byte shuffle per four pixels; each 16-byte store runs 4
// bytes past its 12, which the next store (or the scalar tail) overwrites.
__attribute__((target("ssse3"))) void packScreenRowSsse3(const uint8_t* src, uint8_t* dst, int width) {
    const __m128i order = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int c = 0;
    // Keep 4 pixels of room so that the last wide store stays in the row.
    for (; c + 8 <= width; c += 4, src += 16, dst += 12) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(pixels, order));
    }
    packScreenRowPortable(src, dst, width - c);
}

void packScreenRow(const uint8_t* src, uint8_t* dst, int width) {
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) {
        packScreenRowSsse3(src, dst, width);
    } else {
        packScreenRowPortable(src, dst, width);
    }
}

std::mutex screenObserverMutex;
ScreenCaptureObserver* screenObserver = nullptr;

void offerPreview(const uint8_t* frame, int width, int height) {
    std::lock_guard<std::mutex> guard(previewSlotMutex);
    if (previewSlot != nullptr) return;
    auto* copy = new UniImgBuffer(width, height, PIXEL_FORMAT_RGB24);
    if (copy->frameBytes != width * height * 3) {
        copy->release();
        return;
    }
    std::memcpy(copy->getData(), frame, static_cast<size_t>(copy->frameBytes));
    previewSlot = copy;
}

}  // namespace

void setScreenCaptureObserver(ScreenCaptureObserver* observer) {
    std::lock_guard<std::mutex> guard(screenObserverMutex);
    screenObserver = observer;
}

void postCoreScreenCapture() {
    std::lock_guard<std::mutex> guard(screenObserverMutex);
    if (screenObserver != nullptr) screenObserver->onCoreScreenCapture();
}

UniImgBuffer* CapturerVideoScreenGrabberFullOSX::takeGrabbedImage() {
    std::lock_guard<std::mutex> guard(previewSlotMutex);
    UniImgBuffer* image = previewSlot;
    previewSlot = nullptr;
    return image;
}

CapturerVideoScreenGrabberFullOSX::CapturerVideoScreenGrabberFullOSX()
    : CapturerVideoScreenGrabber(UniStr("CapturerVideoScreenGrabberOSX"), UniLogger::getLogger(kLoggerName)) {}

CapturerVideoScreenGrabberFullOSX::~CapturerVideoScreenGrabberFullOSX() {
    joinGrabThread();
    logger_->debug("ScreenGrabber thread DESTRUCTOR INVOKED");
}

bool CapturerVideoScreenGrabberFullOSX::grabImage(uint64_t windowHandle) {
    logger_->debug("winHandle=%p full=%d", reinterpret_cast<void*>(static_cast<uintptr_t>(windowHandle)),
                   fullScreen() ? 1 : 0);
    if (windowHandle == 0 && !fullScreen()) return false;
    if (!source_) {
        std::string error;
        source_ = coregraphics::getBackend()->openScreen(&error);
        if (!source_) {
            if (!openFailed_) logger_->error("Cannot open the screen: %s", error.c_str());
            openFailed_ = true;
            return false;
        }
        openFailed_ = false;
    }
    coregraphics::ScreenImage image;
    if (!source_->grab(windowHandle, fullScreen(), &image) || image.pixels == nullptr || image.width <= 0 ||
        image.height <= 0) {
        return false;
    }
    const int width = (image.width + 1) & ~1;
    const int height = (image.height + 1) & ~1;
    logger_->debug("Image size = %dx%d.", width, height);
    uint8_t* out = setImageSize(width, height);
    // Rows bottom-up, three bytes a pixel; the padding row and column of an
    // odd size stay black.
    for (int row = 0; row < height; ++row) {
        uint8_t* dst = out + static_cast<ptrdiff_t>(height - 1 - row) * width * 3;
        if (row >= image.height) {
            std::memset(dst, 0, static_cast<size_t>(width) * 3);
            continue;
        }
        packScreenRow(image.pixels + static_cast<ptrdiff_t>(row) * image.bytesPerRow, dst, image.width);
        if (image.width < width) std::memset(dst + static_cast<ptrdiff_t>(image.width) * 3, 0, 3);
    }
    offerPreview(out, width, height);
    postCoreScreenCapture();
    return true;
}

bool CapturerVideoScreenGrabberFullOSX::getPointerPosition(int* x, int* y) {
    return source_ != nullptr && source_->pointerPosition(x, y);
}
