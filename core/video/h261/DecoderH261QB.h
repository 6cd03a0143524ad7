#pragma once

#include <atomic>
#include <cstdint>

#include "base/object/UniRef.h"
#include "base/stream/BitReader.h"
#include "video/decoder/DecoderVideo.h"
#include "video/h261/CodecH261QB.h"

// The system's own H.261 decoder. Each getFrame() decodes exactly one picture
// from the bit reader (blocking in it while data is missing) and copies it out
// as I420. The format is learned from the picture headers unless the decoder
// was created for a fixed one; bitstream errors are recorded in errorFlags and
// decoding resumes at the next start code. Diagnostics go to standard output.
//
// A picture is delivered only once it has been decoded: the format is taken
// from the picture header before the picture's groups are decoded, so the first
// picture (and the first after a format change) is decoded into memory of the
// right shape instead of being answered as an empty picture.
//
// Threads: one decoding thread calls getFrame(); abort() may come from another
// thread and stops the start-code search and the picture loop between reads.
class DecoderH261QB : public CodecH261QB, public DecoderVideo {
public:
    // format 0: learned from the stream; 1, 2 or 4: fixed.
    DecoderH261QB(BitReader* reader, int32_t format);
    ~DecoderH261QB() override;

    // FrameProducer
    bool hasTimestamp() override { return true; }
    uint32_t getTimestamp() override { return 0; }
    int getSupportedPixelFormats() override;
    int getFrame(uint8_t* buffer, int pixelFormat) override;
    bool takesFrameSizer() const override { return true; }
    int getWidth() override { return width_; }
    int getHeight() override { return height_; }
    const char* getErrorFlagName(int bit) override { return getErrorName(bit); }

    // Codec / CodecVideo / DecoderVideo
    const char* getImplementationName() override { return "Tavesh"; }
    int getSupportedAnnexes() override { return 3; }
    float getMaxFrameRate() override { return 30.0f; }
    int getMaxFrameSizeMB() override { return 396; }
    int getMaxMBPerSecond() override { return 396 * 30; }
    int getLastFrameType() override;
    int getMaxFrameSize2() override { return getMaxFrameSizeMB(); }

    int32_t getTemporalReference() const { return tr; }
    int32_t lastTemporalReference() const { return lastTr_; }
    bool reset();
    void abort() { abort_ = true; }
    void setFormat(int32_t code);

private:
    enum class GroupEnd { Failed, StartCode };
    enum class HeaderResult { Failed, Macroblock, StartCode };

    void setError(int32_t code);
    int syncToStartCode();
    bool readPictureHeader();
    bool readGroupHeader();
    bool setPictureGeometry();
    int decodePicture();
    GroupEnd decodeGroup();
    HeaderResult readMacroblockHeader();
    bool decodeMacroblockBlocks();
    void reconstructMacroblock();
    // Levels of one block in scanning order from position start, each stored
    // reconstructed (quantiser q) at its place in the zeroed block; acLevels
    // is set when a level other than the first is non-zero. False when a run
    // passed the block's end (the group is abandoned).
    bool decodeCoefficients(int16_t* block, int start, bool intra, int32_t q, bool& acLevels);
    // The format a picture header announces.
    int32_t formatFromHeader() const;
    // Reads n bits; false (and error 8 when not the end) on a read error.
    bool readField(int n, int32_t& value);

    UniRef<BitReader> reader_;
    bool fixedFormat_;
    int32_t width_ = -1;
    int32_t height_ = -1;
    int32_t syncDone_ = 0;
    // The last picture ended by reading the next picture's group number 0: its
    // picture header comes next.
    bool pictureHeaderNext_ = false;
    bool headerReceived_ = false;
    bool intraPicture_ = false;
    bool pictureDecoded_ = false;
    std::atomic<bool> abort_{false};
    int32_t lastTr_ = -1;
    alignas(16) int16_t blocks_[H261_BLOCKS_PER_MB][64];
};
