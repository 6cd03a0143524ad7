#include "devices/video/CapturerVideoScreenGrabberFullOSX.h"

#include <tmmintrin.h>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/logging/UniLogger.h"
#include "devices/video/ScreenCaptureNotice.h"
#include "platform/coregraphics/CoreGraphicsBackend.h"
#include "platform/ipp/IppImage.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

namespace {

// The preview's slot: filled by a grab thread when empty, emptied by the
// preview; each stored image is taken (and so released) once.
std::mutex previewSlotMutex;
UniRef<UniImgBuffer> previewSlot;

// Blue, green, red of each 32-bit pixel, four pixels (16 bytes in, 12 out)
// a step: the screen's pixels are little-endian words.
void packScreenRowPortable(const uint8_t* src, uint8_t* dst, int width) {
    int c = 0;
    for (; c + 4 <= width; c += 4, src += 16, dst += 12) {
        uint32_t p[4];
        std::memcpy(p, src, sizeof p);
        const uint32_t out[3] = {(p[0] & 0xFFFFFFu) | (p[1] << 24),
                                 ((p[1] >> 8) & 0xFFFFu) | (p[2] << 16),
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
__attribute__((target("ssse3"))) void packScreenRowSsse3(const uint8_t* src, uint8_t* dst,
                                                         int width) {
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

// The grabber's RGB24 frame of a grabbed image: rows bottom-up, three bytes a
// pixel; the padding row and column of an odd size stay black.
void packBottomUp(const coregraphics::ScreenImage& image, uint8_t* out, int width, int height) {
    for (int row = 0; row < height; ++row) {
        uint8_t* dst = out + static_cast<ptrdiff_t>(height - 1 - row) * width * 3;
        if (row >= image.height) {
            std::memset(dst, 0, static_cast<size_t>(width) * 3);
            continue;
        }
        packScreenRow(image.pixels + static_cast<ptrdiff_t>(row) * image.bytesPerRow, dst,
                      image.width);
        if (image.width < width) std::memset(dst + static_cast<ptrdiff_t>(image.width) * 3, 0, 3);
    }
}

// An I420 frame of width x height (the image's size rounded up to even) in
// one pass over the grabbed pixels; an odd last column or row is converted
// with its black padding from a small copy.
void convertToI420(const coregraphics::ScreenImage& image, uint8_t* out, int width, int height,
                   std::vector<uint8_t>& strip) {
    const int evenWidth = image.width & ~1, evenHeight = image.height & ~1;
    const size_t luma = static_cast<size_t>(width) * height;
    auto planesAt = [&](int x, int y, uint8_t* planes[3]) {
        planes[0] = out + static_cast<ptrdiff_t>(y) * width + x;
        planes[1] = out + luma + static_cast<ptrdiff_t>(y / 2) * (width / 2) + x / 2;
        planes[2] = out + luma + luma / 4 + static_cast<ptrdiff_t>(y / 2) * (width / 2) + x / 2;
    };
    const int steps[3] = {width, width / 2, width / 2};
    uint8_t* planes[3];
    if (evenWidth > 0 && evenHeight > 0) {
        planesAt(0, 0, planes);
        ippiBGRToYCbCr420_8u_AC4P3R(image.pixels, image.bytesPerRow, planes, steps,
                                    IppiSize{evenWidth, evenHeight});
    }
    if (evenWidth < width && evenHeight > 0) {
        // The last column beside a black one.
        strip.assign(static_cast<size_t>(evenHeight) * 2 * 4, 0);
        for (int row = 0; row < evenHeight; ++row) {
            std::memcpy(
                &strip[static_cast<size_t>(row) * 8],
                image.pixels + static_cast<ptrdiff_t>(row) * image.bytesPerRow + evenWidth * 4, 4);
        }
        planesAt(evenWidth, 0, planes);
        ippiBGRToYCbCr420_8u_AC4P3R(strip.data(), 8, planes, steps, IppiSize{2, evenHeight});
    }
    if (evenHeight < height) {
        // The last row, padded to the even width, above a black one.
        strip.assign(static_cast<size_t>(width) * 2 * 4, 0);
        std::memcpy(strip.data(),
                    image.pixels + static_cast<ptrdiff_t>(evenHeight) * image.bytesPerRow,
                    static_cast<size_t>(image.width) * 4);
        planesAt(0, evenHeight, planes);
        ippiBGRToYCbCr420_8u_AC4P3R(strip.data(), width * 4, planes, steps, IppiSize{width, 2});
    }
}

// The preview gets the RGB24 frame of the grab (without the pointer), made
// only while its slot is empty.
void offerPreview(const coregraphics::ScreenImage& image, int width, int height) {
    std::lock_guard<std::mutex> guard(previewSlotMutex);
    if (previewSlot) return;
    auto copy = UniRef<UniImgBuffer>::adopt(new UniImgBuffer(width, height, PIXEL_FORMAT_RGB24));
    if (copy->frameBytes != width * height * 3) return;
    packBottomUp(image, copy->getData(), width, height);
    previewSlot = std::move(copy);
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

UniRef<UniImgBuffer> CapturerVideoScreenGrabberFullOSX::takeGrabbedImage() {
    std::lock_guard<std::mutex> guard(previewSlotMutex);
    return std::move(previewSlot);
}

CapturerVideoScreenGrabberFullOSX::CapturerVideoScreenGrabberFullOSX()
    : CapturerVideoScreenGrabber(UniStr("CapturerVideoScreenGrabberOSX"),
                                 UniLogger::getLogger(kLoggerName)) {}

CapturerVideoScreenGrabberFullOSX::~CapturerVideoScreenGrabberFullOSX() {
    joinGrabThread();
    logger_->debug("ScreenGrabber thread DESTRUCTOR INVOKED");
}

bool CapturerVideoScreenGrabberFullOSX::grabImage(uint64_t windowHandle) {
    logger_->debug("winHandle=%p full=%d",
                   reinterpret_cast<void*>(static_cast<uintptr_t>(windowHandle)),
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
    if (!source_->grab(windowHandle, fullScreen(), &image) || image.pixels == nullptr ||
        image.width <= 0 || image.height <= 0) {
        return false;
    }
    const int width = (image.width + 1) & ~1;
    const int height = (image.height + 1) & ~1;
    logger_->debug("Image size = %dx%d.", width, height);
    uint8_t* out = setImageSize(width, height);
    if (deliveredFormat() == PIXEL_FORMAT_I420) {
        convertToI420(image, out, width, height, padded_);
        int x = -1, y = -1;
        if (getPointerPosition(&x, &y)) {
            drawPointerI420(out, width, height, x, y, image.pixels, image.bytesPerRow, image.width,
                            image.height);
        }
    } else {
        packBottomUp(image, out, width, height);
    }
    offerPreview(image, width, height);
    postCoreScreenCapture();
    return true;
}

bool CapturerVideoScreenGrabberFullOSX::getPointerPosition(int* x, int* y) {
    return source_ != nullptr && source_->pointerPosition(x, y);
}
