#pragma once

#include <cstdint>
#include <memory>

#include "base/object/UniRef.h"
#include "base/thread/UniMutex.h"
#include "video/decoder/DecoderVideo.h"

class Reader;
class ReaderMem;
class UniImgBuffer;
class UniLogger;
class MjpegKitDecoder;

// One compressed JPEG picture per request from a Reader, decoded to I420
// (libavcodec's mjpeg decoder stands in for the kit's: it accepts camera JPEGs
// without Huffman tables; 4:2:2 and 4:4:4 chroma are averaged down to 4:2:0).
class DecoderMJPEGIPP : public DecoderVideo {
public:
    static constexpr int kInputBufferSize = 1048576;

    explicit DecoderMJPEGIPP(Reader* reader);
    ~DecoderMJPEGIPP() override;

    const char* getImplementationName() override { return IMPL_TAVESH_IPP; }
    int getSupportedAnnexes() override { return 0; }
    int getAnnexes() override { return 0; }
    float getMaxFrameRate() override { return 60.0f; }
    int getMaxFrameSizeMB() override { return 32400; }
    int getMaxMBPerSecond() override { return 32400 * 60; }
    int getLastFrameType() override { return FRAME_TYPE_I; }
    int getMaxFrameSize2() override { return getMaxFrameSizeMB(); }

    bool hasTimestamp() override { return true; }
    int getSupportedPixelFormats() override;
    uint32_t getTimestamp() override { return 0; }
    int getWidth() override { return width_; }
    int getHeight() override { return height_; }
    // Writes at most `capacity` bytes (the I420 frame of 3840 x 2176 unless
    // setOutputCapacity says less); a larger picture answers -7 unwritten.
    int getFrame(uint8_t* buffer, int pixelFormat) override;
    void setOutputCapacity(int bytes) { capacity_ = bytes; }

private:
    UniRef<Reader> reader_;
    std::unique_ptr<uint8_t[]> input_;
    std::unique_ptr<MjpegKitDecoder> kit_;
    int capacity_;
    int width_ = 0;
    int height_ = 0;
};

// The camera side: each captured MJPG frame, with the size the camera
// reports, is decoded into `image` (I420). Thread-safe: frames come from the
// capture path, resets from the video engine.
class DecoderMJPEG {
public:
    DecoderMJPEG();
    ~DecoderMJPEG();
    DecoderMJPEG(const DecoderMJPEG&) = delete;
    DecoderMJPEG& operator=(const DecoderMJPEG&) = delete;

    // True when image holds the decoded frame. A picture whose real size
    // differs from the reported one is decoded at its real size (image is
    // resized, with a log line). False when decoding failed: drop the frame.
    bool decode(const uint8_t* data, int size, int width, int height, int pixelFormat);
    void reset();
    // The last decoded frame (I420); valid until the next decode.
    UniImgBuffer* getImage() { return image_.get(); }

private:
    UniLogger* logger_;
    UniMutex lock_;
    UniRef<ReaderMem> memoryReader_;
    UniRef<DecoderMJPEGIPP> decoder_;
    UniRef<UniImgBuffer> image_;
    std::unique_ptr<uint8_t[]> scratch_;
};
