#include "media/engine/FrameProducerVCompWrapper.h"

#include <cstring>

#include "composer/VideoComposer.h"
#include "media/engine/EngineVideo.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

FrameProducerVCompWrapper::FrameProducerVCompWrapper(EngineVideo* engine, VideoComposer* composer,
                                                     int source)
    : engine_(engine), source_(source), composer_(composer) {}

FrameProducerVCompWrapper::~FrameProducerVCompWrapper() = default;

int FrameProducerVCompWrapper::getSupportedPixelFormats() {
    return PIXEL_FORMAT_I420;
}

int FrameProducerVCompWrapper::getFrame(uint8_t* destination, int pixelFormat) {
    if (pixelFormat != PIXEL_FORMAT_I420) return NF_UNSUPPORTED_FORMAT;
    // A null destination asks to drop a frame: nothing to compose for it.
    if (destination == nullptr) return NF_SUCCESS;
    if (!composer_ || !engine_) return NF_NOT_IMPLEMENTED;
    bool shown = false;
    {
        // The composer draws a new frame straight into the encoder's buffer.
        const ComposedFrame frame = composer_->composeFrameInto(destination);
        const int width = frame.width();
        const int height = frame.height();
        if (!frame || width <= 0 || height <= 0 || frame.pixelFormat() != PIXEL_FORMAT_I420)
            return NF_GENERIC_ERROR;
        // The line's own picture is stored (and delivered) only while some
        // renderer shows it, copied from the encoder's buffer.
        shown = engine_->isSourceShown(source_);
        UniImgBuffer* image = nullptr;
        if (shown) {
            image = engine_->setSourceImage(source_, frame.data(), -1, width, height,
                                            PIXEL_FORMAT_I420, false);
            if (image == nullptr) return NF_GENERIC_ERROR;
        }
        // Composers hand an I420 frame over in the destination; one that
        // answers its own output instead is copied from.
        if (frame.data() != destination) {
            std::memcpy(destination, frame.data(),
                        static_cast<size_t>(computeFrameSize(PIXEL_FORMAT_I420, width, height)));
        }
        width_.store(width, std::memory_order_relaxed);
        height_.store(height, std::memory_order_relaxed);
        if (image != nullptr) image->unlock();
    }
    if (shown) engine_->applySource(source_);
    return NF_SUCCESS;
}
