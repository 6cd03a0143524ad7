#pragma once

#include <cstdint>
#include <memory>

#include "video/decoder/DecoderVideo.h"

class Reader;
class ParserByteStreamH264;
namespace umc {
class H264VideoDecoder;
struct VideoData;
}  // namespace umc

// The second H.264 decoder: the kit decoder (platform/umc_h264, openh264
// underneath) behind the decoder shape. Reads one NAL unit at a time through
// ParserByteStreamH264 and lets the kit write the picture as I420 into the
// consumer's buffer (sized for 3840 x 2176). No lock: one consumer thread.
class DecoderH264IPP : public DecoderVideoH264 {
public:
    DecoderH264IPP(Reader* reader, int inputBufferSize);
    ~DecoderH264IPP() override;

    const char* getImplementationName() override { return IMPL_TAVESH_IPP; }
    int getSupportedAnnexes() override { return 3; }
    int getAnnexes() override { return 0; }
    float getMaxFrameRate() override { return 60.0f; }
    int getMaxFrameSizeMB() override { return 32400; }
    int getMaxMBPerSecond() override { return 32400 * 60; }
    int getLastFrameType() override;
    int getMaxFrameSize2() override { return getMaxFrameSizeMB(); }
    // The kit has no visualisation switch: kept as a flag only.
    void setXRayMode1(bool on) override { xray_ = on; }
    TUniVector<unsigned char>& getSEIData() override { return seiData_; }

    bool hasTimestamp() override { return true; }
    int getSupportedPixelFormats() override;
    uint32_t getTimestamp() override;
    int getWidth() override;
    int getHeight() override;
    int getFrame(uint8_t* buffer, int pixelFormat) override;
    bool takesFrameSizer() const override { return true; }

private:
    std::unique_ptr<umc::VideoData> output_;
    int inputBufferSize_;
    uint8_t* inputBuffer_ = nullptr;
    std::unique_ptr<ParserByteStreamH264> parser_;
    std::unique_ptr<umc::H264VideoDecoder> kitDecoder_;
    TUniVector<unsigned char> seiData_{32};
    bool xray_ = false;
};
