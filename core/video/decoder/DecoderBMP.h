#pragma once

#include <cstdint>

#include "base/object/UniRef.h"
#include "video/decoder/DecoderVideo.h"

class Reader;
class UniBuffer;
class UniLogger;

// Uncompressed Windows bitmaps (16, 24 or 32 bits, bottom-up) read from a
// Reader, delivered as frames: in their native format or converted to RGB24,
// RGB32, I420 or I420A, again and again or a fixed number of times.
//
//   offset 0  "BM"                     offset 14 info-header size (40)
//   offset 18 width (signed)           offset 22 height (signed; negative refused)
//   offset 28 bit count (16, 24, 32)   offset 30 compression (0)
//   offset 54 pixel rows, bottom row first, each padded to 4 bytes
//
// Callers check errorFlags right after construction.
class DecoderBMP : public DecoderVideo {
public:
    static constexpr uint32_t ERROR_READER = 1;
    static constexpr uint32_t ERROR_FILE_HEADER = 2;
    static constexpr uint32_t ERROR_NOT_BMP = 4;
    static constexpr uint32_t ERROR_INFO_HEADER = 8;
    static constexpr uint32_t ERROR_DIMENSIONS = 16;
    static constexpr uint32_t ERROR_COMPRESSION = 32;
    static constexpr uint32_t ERROR_COLOR_FORMAT = 64;
    static constexpr uint32_t ERROR_END_OF_STREAM = 128;

    // frameLimit 0 (or negative): frames without end.
    DecoderBMP(Reader* source, int frameLimit);
    ~DecoderBMP() override;

    const char* getImplementationName() override { return IMPL_TAVESH; }
    int getSupportedAnnexes() override { return 0; }
    int getAnnexes() override { return 0; }
    float getMaxFrameRate() override { return 60.0f; }
    int getMaxFrameSizeMB() override { return 65536; }
    int getMaxMBPerSecond() override { return 65536 * 60; }
    int getLastFrameType() override { return FRAME_TYPE_I; }
    int getMaxFrameSize2() override { return getMaxFrameSizeMB(); }

    // RGB16, RGB24, RGB32 for bit counts 16, 24, 32; else 0.
    virtual int getNativePixelFormat();
    int getSupportedPixelFormats() override { return 60; }
    int getFrame(uint8_t* buffer, int pixelFormat) override;
    int getWidth() override { return width_; }
    int getHeight() override { return height_; }
    const char* getErrorFlagName(int bit) override;
    virtual bool readHeader(Reader* reader);
    virtual bool decodePixels(Reader* reader, uint8_t* destination);

private:
    int frameLimit_;
    int framesDelivered_ = 0;
    int width_ = -1;
    int height_ = -1;
    int bitCount_ = 0;
    int compression_ = 0;
    UniRef<UniBuffer> cache_;
    bool decodePending_ = true;
    UniRef<Reader> source_;
    long sourceSize_ = -1;
};
