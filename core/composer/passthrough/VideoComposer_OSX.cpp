#include "composer/passthrough/VideoComposer_OSX.h"

#include <mutex>

#include "base/logging/UniLogger.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

VideoComposer_OSX::VideoComposer_OSX(const char* name)
    : VideoComposer(TYPE_SOFTWARE, name, PIXEL_FORMAT_I420 | PIXEL_FORMAT_I420A) {}

const uint8_t* VideoComposer_OSX::composeFrame(int& width, int& height, int& pixelFormat) {
    (void)width, (void)height, (void)pixelFormat;
    mutex_.lock();
    return nullptr;
}

bool VideoComposer_OSX::setOutputSize(int width, int height) {
    (void)width, (void)height;
    std::lock_guard<UniMutex> guard(mutex_);
    return true;
}

void VideoComposer_OSX::resetOutput() {
    std::lock_guard<UniMutex> guard(mutex_);
}

RendererVideoVComp* VideoComposer_OSX::createRenderer(const char* name) {
    return new RendererVideoVComp_OSX(this, name);
}

RendererVideoVComp_OSX::RendererVideoVComp_OSX(VideoComposer_OSX* composer, const char* name)
    : RendererVideoVComp(composer, name, "OSX", KIND_DRAWN) {
    UniLogger::getLogger("libquenbitmmOSX.RendererVideoVComp_OSX")
        ->debug("RendererVideoVComp_OSX created");
}

RendererVideoVComp_OSX::~RendererVideoVComp_OSX() {
    std::lock_guard<UniMutex> guard(mutex_);
    uniReleaseAndClear(image_);
}

bool RendererVideoVComp_OSX::isVisible() {
    std::lock_guard<UniMutex> guard(mutex_);
    return visible_;
}

bool RendererVideoVComp_OSX::setVisible(bool visible) {
    std::lock_guard<UniMutex> guard(mutex_);
    visible_ = visible;
    return true;
}

bool RendererVideoVComp_OSX::renderFrame(const uint8_t* data, int width, int height) {
    return data != nullptr && width > 0 && height > 0;
}

bool RendererVideoVComp_OSX::renderImage(UniImgBuffer* image) {
    UniImgBuffer* old = nullptr;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        if (image == image_) return true;
        if (image != nullptr) image->addRef();
        old = image_;
        image_ = image;
    }
    // Outside the lock: it may be the image's last reference, whose
    // destruction waits for the image's own lock.
    if (old != nullptr) old->release();
    return true;
}

UniImgBuffer* RendererVideoVComp_OSX::getImage() {
    std::lock_guard<UniMutex> guard(mutex_);
    if (image_ != nullptr) image_->addRef();
    return image_;
}
