#include "composer/passthrough/VideoComposer_OSX.h"

#include <mutex>
#include <utility>

#include "base/logging/UniLogger.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

VideoComposer_OSX::VideoComposer_OSX(const char* name)
    : VideoComposer(TYPE_SOFTWARE, name, PIXEL_FORMAT_I420 | PIXEL_FORMAT_I420A) {}

const uint8_t* VideoComposer_OSX::drawFrame(int& width, int& height, int& pixelFormat) {
    (void)width, (void)height, (void)pixelFormat;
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
    image_.reset();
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
    // Goes after the lock: it may be the image's last reference, whose
    // destruction waits for the image's own lock.
    UniRef<UniImgBuffer> old;
    std::lock_guard<UniMutex> guard(mutex_);
    if (image_.get() == image) return true;
    old = std::move(image_);
    image_ = UniRef<UniImgBuffer>(image);
    return true;
}

UniRef<UniImgBuffer> RendererVideoVComp_OSX::getImage() {
    std::lock_guard<UniMutex> guard(mutex_);
    return image_;
}
