#pragma once

#include <cstdint>

#include "base/object/ReferencedObject.h"

// A source of video frames: cameras, decoders, the video encoder front-end.
// Encoders pull frames from it. Declared here, below the video codecs,
// because the encoder base holds one; the pixel formats and result codes of
// getFrame() belong to the video codecs.
class FrameProducer : public virtual ReferencedObject {
public:
    // Whether the producer stamps its frames, and the capture time (ms) of
    // the frame last delivered.
    virtual bool hasTimestamp() { return false; }
    virtual uint32_t getTimestamp() { return 0; }
    // Bit mask of the pixel formats getFrame() accepts.
    virtual int getSupportedPixelFormats() = 0;
    // 1 when a frame was delivered into buffer (null: drop the next frame),
    // another result code when not.
    virtual int getFrame(uint8_t* buffer, int pixelFormat) = 0;
    virtual int getWidth() = 0;
    virtual int getHeight() = 0;
    // Width of a pixel over its height; -1 when unknown.
    virtual double getPixelAspectRatio() { return -1.0; }
    // The name of one bit of errorFlags.
    virtual const char* getErrorFlagName(int bit) {
        (void)bit;
        return "?";
    }

    // Error bits of the last frame, one per kind of error found.
    uint32_t errorFlags = 0;
};
