#pragma once

#include <cstdint>
#include <memory>

#include "base/object/UniRef.h"
#include "video/decoder/DecoderVideo.h"

class Reader;

namespace dr {
class H263Decoder;
class H263FramePool;
struct H263DecodedFrame;
}  // namespace dr

// The H.263 and H.263+ decoder over the kit of platform/dr_h263: the kit pulls
// the elementary stream byte by byte from the Reader given at construction
// (the receive side fills it with the depacketised stream), and each decoded
// picture goes to the consumer as I420. The picture's type letter, temporal
// reference, picture clock and annexes come from its header; the frame error
// bits name what went wrong (getErrorFlagName).
//
// getFrame answers 1 for a picture, -1 at the end of the input, -2 when the
// kit cannot decode (no memory), -7 when the bytes gave no picture.
class DecoderH263DR : public DecoderVideoH263 {
public:
    static constexpr int kSupportedAnnexes = 820028;

    explicit DecoderH263DR(Reader* reader);
    ~DecoderH263DR() override;

    int getAnnexes() override { return static_cast<int>(pictureOptions_ & 0x7FFFFFFFu); }
    const char* getImplementationName() override { return IMPL_TAVESH_DR; }
    int getSupportedAnnexes() override { return kSupportedAnnexes; }
    float getMaxFrameRate() override { return 30.0f; }
    int getMaxFrameSizeMB() override { return 8160; }
    int getMaxMBPerSecond() override { return getMaxFrameSizeMB() * 30; }
    int getLastFrameType() override;
    void setXRayMode1(bool on) override { xray1_ = on; }
    void setXRayMode2(bool on) override { xray2_ = on; }
    int getMaxFrameSize2() override { return getMaxFrameSizeMB(); }

    int getFrame(uint8_t* buffer, int pixelFormat) override;
    bool takesFrameSizer() const override { return true; }
    int getSupportedPixelFormats() override { return 31; }
    int getWidth() override;
    int getHeight() override;
    bool hasTimestamp() override { return true; }
    uint32_t getTimestamp() override { return static_cast<uint32_t>(getPresentationTime()); }
    const char* getErrorFlagName(int bit) override { return getErrorText(bit); }

    // Copies the current picture as I420 (pixel format 16 only; false and the
    // buffer untouched for any other).
    bool copyCurrentPicture(uint8_t* buffer, int pixelFormat);
    int getTemporalReference() const { return currentTr_; }
    // 1024 with the extended temporal reference, else 256; 0 before a frame.
    int getTemporalReferencePeriod() const;
    double getFrameRate();
    // Milliseconds per temporal-reference tick.
    double getFrameDuration() const;
    long getPresentationTime() const { return static_cast<long>(presentationTime_); }
    bool isExtendedPictureType() const { return (pictureOptions_ & 0x80000000u) != 0; }
    int getFramesDecoded() const { return framesDecoded_; }
    static const char* getErrorText(int code);

    // The kit's results are mapped here (exposed for the tests).
    static int mapKitResult(int kitResult);

private:
    static int readByteEntry(void* self);
    void bufferFirstFrame();
    int decodeNext(dr::H263DecodedFrame** frame);
    void takeFrame(dr::H263DecodedFrame* frame);

    UniRef<Reader> reader_;
    std::unique_ptr<dr::H263FramePool> pool_;
    std::unique_ptr<dr::H263Decoder> kit_;
    dr::H263DecodedFrame* buffered_ = nullptr;
    int bufferedResult_ = 0;
    bool haveBuffered_ = false;
    dr::H263DecodedFrame* last_ = nullptr;
    int width_ = -1;
    int height_ = -1;
    int lastType_ = -1;
    uint32_t pictureOptions_ = 0;
    int previousTr_ = -1;
    int currentTr_ = -1;
    double presentationTime_ = 0.0;
    double frameRate_ = 29.97003;
    bool firstFrame_ = false;
    bool xray1_ = false;
    bool xray2_ = false;
    int framesDecoded_ = 0;
};
