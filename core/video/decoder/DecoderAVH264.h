#pragma once

#include <memory>

#include "video/decoder/DecoderVideo.h"

class Reader;
class DecoderAVH264_Logic;

// Decodes received H.264 with FFmpeg's libavcodec: pulls an Annex B stream
// from a Reader through ParserByteStreamH264, hands the units to the library
// one at a time and writes each picture as I420 into the consumer's buffer
// (sized for a 3840 x 2176 frame). Restarts the library when the stream's size
// or profile changes, after 100 units or 1 MiB without a picture, and when
// the library reports a broken stream.
//
// getFrame answers the frame codes: 1 a picture, 2 an SEI unit (getSEIData),
// -6 nothing yet, -7 a unit or restart that gave no picture, -9 the library
// cannot be started, -5 a format other than I420 (a black frame is left),
// -1 end of stream, -3 out of memory, 0 other read errors.
class DecoderAVH264 : public DecoderVideoH264 {
public:
    // The int is not used.
    DecoderAVH264(Reader* reader, int unused);
    ~DecoderAVH264() override;

    const char* getImplementationName() override { return IMPL_TAVESH_AVCODEC; }
    int getSupportedAnnexes() override { return 3; }
    int getAnnexes() override { return 0; }
    float getMaxFrameRate() override { return 15.0f; }
    int getMaxFrameSizeMB() override { return 396; }
    int getMaxMBPerSecond() override { return static_cast<int>(396 * 15.0); }
    int getLastFrameType() override;
    int getMaxFrameSize2() override { return getMaxFrameSizeMB(); }
    TUniVector<unsigned char>& getSEIData() override;
    double getPixelAspectRatio() override;

    int getFrame(uint8_t* buffer, int pixelFormat) override;
    int getSupportedPixelFormats() override;
    int getWidth() override;
    int getHeight() override;

private:
    std::unique_ptr<DecoderAVH264_Logic> logic_;
};
