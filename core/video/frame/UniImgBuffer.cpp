#include "video/frame/UniImgBuffer.h"

#include <cstring>

#include "video/frame/PixelFormat.h"

namespace {

int imgCapacityFor(int width, int height, int pixelFormat) {
    const int size = computeFrameSize(pixelFormat, width, height);
    return size > 0 ? size : 0;
}

}  // namespace

UniImgBuffer::UniImgBuffer(int capacity) : UniBuffer(capacity) {}

UniImgBuffer::UniImgBuffer(int w, int h, int format)
    : UniBuffer(imgCapacityFor(w, h, format)), width(w), height(h), pixelFormat(format) {
    frameBytes = getLength();
}

UniImgBuffer::~UniImgBuffer() {
    // Waits for a thread that still holds the buffer.
    lock();
    unlock();
}

bool UniImgBuffer::resize(int newWidth, int newHeight) {
    width = newWidth;
    height = newHeight;
    frameBytes = computeFrameSize(pixelFormat, newWidth, newHeight);
    if (frameBytes < 0) {
        frameBytes = 0;
        return false;
    }
    return ensureSize(frameBytes) >= frameBytes;
}

void UniImgBuffer::copyFrom(const UniImgBuffer& other) {
    if (&other == this) return;
    width = other.width;
    height = other.height;
    pixelFormat = other.pixelFormat;
    frameBytes = other.frameBytes;
    pixelAspectRatio = other.pixelAspectRatio;
    if (ensureSize(frameBytes) < frameBytes) return;
    if (frameBytes > 0 && other.getLength() >= frameBytes) {
        std::memcpy(getData(), other.getData(), static_cast<size_t>(frameBytes));
    }
}

UniRef<UniImgBuffer> UniImgBuffer::clone() const {
    auto copy = UniRef<UniImgBuffer>::adopt(new UniImgBuffer(frameBytes));
    if (frameBytes > 0 && copy->getLength() < frameBytes) return UniRef<UniImgBuffer>();
    copy->width = width;
    copy->height = height;
    copy->pixelFormat = pixelFormat;
    copy->frameBytes = frameBytes;
    copy->pixelAspectRatio = pixelAspectRatio;
    if (frameBytes > 0) std::memcpy(copy->getData(), getData(), static_cast<size_t>(frameBytes));
    return copy;
}
