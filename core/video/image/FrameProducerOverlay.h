#pragma once

#include <cstdint>

#include "base/object/UniRef.h"
#include "codec/video/FrameProducer.h"

class Reader;

// Lays a full-frame picture with alpha over the frames of another producer:
// a fixed RGB32 image read once from a stream, or the frames of a second
// producer. One consumer thread pulls both producers in turn.
class FrameProducerOverlay : public FrameProducer {
public:
    // Reads 4 x width x height bytes of RGB32 from image; an unreadable image
    // leaves no overlay (every getFrame then answers 0).
    FrameProducerOverlay(FrameProducer* source, Reader* image, int width, int height);
    FrameProducerOverlay(FrameProducer* source, FrameProducer* overlayProducer, int width,
                         int height);
    ~FrameProducerOverlay() override;
    FrameProducerOverlay(const FrameProducerOverlay&) = delete;
    FrameProducerOverlay& operator=(const FrameProducerOverlay&) = delete;

    bool hasTimestamp() override;
    uint32_t getTimestamp() override;
    // RGB32, I420 and I420A.
    int getSupportedPixelFormats() override { return 56; }
    int getFrame(uint8_t* buffer, int pixelFormat) override;
    int getWidth() override { return overlayWidth_; }
    int getHeight() override { return overlayHeight_; }

    // The I420A form of the static overlay.
    bool prepareOverlay();
    bool blendStaticOverlay(const uint8_t* base, uint8_t* out);
    int getFramesDelivered() const { return framesDelivered_; }

    static bool blendI420AOver(const uint8_t* overlayI420A, const uint8_t* base, uint8_t* out,
                               int width, int height);
    static bool blendBGRAOver(const uint8_t* overlayBGRA, const uint8_t* base, uint8_t* out,
                              int width, int height);
    static bool blendPlane(const uint8_t* overlay, const uint8_t* alpha, const uint8_t* base,
                           uint8_t* out, int count);
    static bool makeAlphaPlanes(const uint8_t* bgra, uint8_t* alpha, uint8_t* chromaAlpha,
                                int width, int height);

private:
    UniRef<FrameProducer> source_;
    UniRef<FrameProducer> overlayProducer_;
    int overlayWidth_;
    int overlayHeight_;
    int framesDelivered_ = 0;
    uint8_t* overlayImage_ = nullptr;
    uint8_t* overlayPlanar_ = nullptr;
};

// Blends count/4 groups of 4 bytes (a remainder is not touched): alpha 0 in
// all four lanes copies base, 255 in all four copies overlay, otherwise per
// byte out = base + ((overlay*a) >> 8) - ((base*a) >> 8), saturated.
// base and out may be the same buffer. SSE2 when the processor has it.
void blendOverlayMMX(int count, const uint8_t* alpha, const uint8_t* overlay, const uint8_t* base,
                     uint8_t* out);
// The plain form (same bytes).
void blendOverlayPlain(int count, const uint8_t* alpha, const uint8_t* overlay, const uint8_t* base,
                       uint8_t* out);
