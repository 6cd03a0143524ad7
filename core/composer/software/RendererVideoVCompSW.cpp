#include "composer/software/RendererVideoVCompSW.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "composer/software/VideoComposerSW.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"
#include "video/image/FrameConverter.h"
#include "video/image/FrameRescaler.h"

namespace {

// Pictures handed as raw frames are bounded like decoded ones (the largest
// decodable frame is 3840 x 2176; cameras and grabbers stay well inside this).
constexpr int kMaxRawFrameSide = 8192;

// The bytes of a picture of that format and size, 0 when the size is not one
// a frame of the software composer can have.
int swPictureBytes(int format, int width, int height) {
    if (width < 1 || height < 1 || width > kMaxRawFrameSide || height > kMaxRawFrameSide) return 0;
    const int bytes = computeFrameSize(format, width, height);
    return bytes > 0 ? bytes : 0;
}

// Whether the image holds a whole frame of its own size and format.
bool holdsWholeFrame(const UniImgBuffer* image) {
    const int bytes = swPictureBytes(image->pixelFormat, image->width, image->height);
    return bytes > 0 && image->getCapacity() >= bytes;
}

}  // namespace

RendererVideoVCompSW::RendererVideoVCompSW(VideoComposerSW* composer, const char* name)
    : RendererVideoVComp(composer, name, "SW", KIND_SOFTWARE), composerSW_(composer) {}

RendererVideoVCompSW::~RendererVideoVCompSW() {
    std::lock_guard<UniMutex> guard(mutex_);
    picture_.reset();
    scaled_.reset();
    converted_.reset();
}

bool RendererVideoVCompSW::hasImage() {
    std::lock_guard<UniMutex> guard(mutex_);
    return picture_ != nullptr;
}

bool RendererVideoVCompSW::isVisible() {
    std::lock_guard<UniMutex> guard(mutex_);
    return visible_;
}

bool RendererVideoVCompSW::setVisible(bool visible) {
    std::lock_guard<UniMutex> guard(mutex_);
    visible_ = visible;
    return true;
}

bool RendererVideoVCompSW::clearImage() {
    {
        std::lock_guard<UniMutex> guard(mutex_);
        picture_.reset();
    }
    composerSW_->markDirty();
    return true;
}

bool RendererVideoVCompSW::renderFrame(const uint8_t* data, int width, int height) {
    const int format = getPixelFormat();
    const int bytes = swPictureBytes(format, width, height);
    if (data == nullptr || bytes == 0) return false;
    std::lock_guard<UniMutex> guard(mutex_);
    newPicture_ = true;
    convertedCurrent_ = false;
    // A shared image handed in by renderImage belongs to its giver: a raw
    // frame goes into a picture of our own, never into theirs.
    if (picture_ != nullptr && picture_->getRefCount() > 1) picture_.reset();
    if (picture_ == nullptr) {
        picture_ = UniRef<UniImgBuffer>::adopt(new UniImgBuffer(width, height, format));
        if (picture_->getCapacity() < bytes) {
            picture_.reset();
            return false;
        }
    }
    picture_->lock();
    picture_->pixelFormat = format;
    const bool fits = picture_->resize(width, height) && picture_->getCapacity() >= bytes;
    if (fits) std::memcpy(picture_->getData(), data, static_cast<size_t>(bytes));
    picture_->unlock();
    return fits;
}

bool RendererVideoVCompSW::renderImage(UniImgBuffer* image) {
    UniRef<UniImgBuffer> old;  // goes after the lock: maybe the last reference
    std::lock_guard<UniMutex> guard(mutex_);
    newPicture_ = true;
    convertedCurrent_ = false;
    if (picture_.get() != image) {
        old = std::move(picture_);
        picture_ = UniRef<UniImgBuffer>(image);
    }
    return true;
}

void RendererVideoVCompSW::lockPicture() {
    mutex_.lock();
    if (picture_ != nullptr) picture_->lock();
}

void RendererVideoVCompSW::unlockPicture() {
    if (picture_ != nullptr) picture_->unlock();
    mutex_.unlock();
}

bool RendererVideoVCompSW::hasNewPicture() {
    std::lock_guard<UniMutex> guard(mutex_);
    return newPicture_;
}

bool RendererVideoVCompSW::hasNoPicture() {
    std::lock_guard<UniMutex> guard(mutex_);
    return picture_ == nullptr;
}

bool RendererVideoVCompSW::hasAlpha() {
    std::lock_guard<UniMutex> guard(mutex_);
    return picture_ != nullptr && (picture_->pixelFormat == PIXEL_FORMAT_I420A ||
                                   picture_->pixelFormat == PIXEL_FORMAT_RGB32);
}

int RendererVideoVCompSW::getPictureWidth() {
    std::lock_guard<UniMutex> guard(mutex_);
    return picture_ != nullptr ? picture_->width : 0;
}

int RendererVideoVCompSW::getPictureHeight() {
    std::lock_guard<UniMutex> guard(mutex_);
    return picture_ != nullptr ? picture_->height : 0;
}

double RendererVideoVCompSW::getPicturePixelAspectRatio() {
    std::lock_guard<UniMutex> guard(mutex_);
    return picture_ != nullptr ? picture_->pixelAspectRatio : 1.0;
}

UniImgBuffer* RendererVideoVCompSW::drawablePicture() {
    if (picture_ == nullptr || !holdsWholeFrame(picture_.get())) return nullptr;
    const int format = picture_->pixelFormat;
    if (format == PIXEL_FORMAT_I420 || format == PIXEL_FORMAT_I420A) return picture_.get();
    if (format != PIXEL_FORMAT_RGB32) return nullptr;
    // RGB32 (a grabbed screen, a slide kept in RGB) is drawn opaque: its own
    // alpha bytes are whatever the grabber left there.
    const int w = picture_->width;
    const int h = picture_->height;
    if (!convertedCurrent_ || converted_ == nullptr || converted_->width != w ||
        converted_->height != h) {
        if (!converted_)
            converted_ = UniRef<UniImgBuffer>::adopt(new UniImgBuffer(w, h, PIXEL_FORMAT_I420A));
        converted_->pixelFormat = PIXEL_FORMAT_I420A;
        const int bytes = swPictureBytes(PIXEL_FORMAT_I420A, w, h);
        if (!converted_->resize(w, h) || converted_->getCapacity() < bytes ||
            !FrameConverter::bgraToI420A(picture_->getData(), converted_->getData(), w, h, false,
                                         static_cast<size_t>(picture_->getCapacity()),
                                         static_cast<size_t>(converted_->getCapacity()))) {
            return nullptr;
        }
        const int n = w * h;
        std::memset(converted_->getData() + n + n / 2, 255,
                    static_cast<size_t>(bytes - (n + n / 2)));
        converted_->pixelAspectRatio = picture_->pixelAspectRatio;
        convertedCurrent_ = true;
    }
    return converted_.get();
}

const uint8_t* RendererVideoVCompSW::getScaledPicture(int w, int h, int mode) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (w <= 0 || h <= 0) return nullptr;
    UniImgBuffer* source = drawablePicture();
    if (source == nullptr) return nullptr;
    if (source->width == w && source->height == h) return source->getData();
    if (scaled_ != nullptr && scaled_->width == w && scaled_->height == h && !newPicture_ &&
        scaled_->pixelFormat == source->pixelFormat) {
        return scaled_->getData();
    }
    const int bytes = computeFrameSize(source->pixelFormat, w, h);
    if (bytes <= 0) return nullptr;
    if (scaled_ == nullptr) {
        scaled_ = UniRef<UniImgBuffer>::adopt(new UniImgBuffer(w, h, source->pixelFormat));
    } else {
        scaled_->pixelFormat = source->pixelFormat;
        scaled_->resize(w, h);
    }
    if (scaled_->getCapacity() < bytes) return nullptr;
    scaled_->pixelAspectRatio = source->pixelAspectRatio;
    if (!FrameRescaler::scale(source->getData(), source->pixelFormat, source->width, source->height,
                              scaled_->getData(), w, h, mode)) {
        // A failed scale leaves no usable copy behind.
        scaled_->resize(0, 0);
        return nullptr;
    }
    newPicture_ = false;
    return scaled_->getData();
}
