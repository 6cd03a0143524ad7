#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/stream/BitWriterMem.h"

#include "audiocodec/video/EncoderVideo.h"
#include "video/h261/CodecH261QB.h"
#include "video/h261/H261MotionSearch.h"
#include "video/h261/H261RateControl.h"

// The system's own H.261 encoder (QCIF, CIF and 352 x 240). A sequence runs
// inside one call (runSequence / encode) on the front-end's encoding thread: it
// pulls frames from the source, codes them with inter prediction, forced intra
// refresh and the block-skipping threshold, and writes the bit stream to the
// writer. stop(), requestIntra() and the setters may come from other threads;
// they set single values that the loop reads between pictures.
//
// Not built yet: the RTP packetiser (the stream goes to the writer only) and
// CPU-load adaptation.
class EncoderH261QB : public CodecH261QB, public EncoderVideo {
public:
    static constexpr int32_t kRefreshLimit = 131;
    static constexpr int32_t kStartQuantiser = 8;

    EncoderH261QB(FrameProducer* source, Writer* writer, EncoderListener* listener);
    ~EncoderH261QB() override;

    // Codec / CodecVideo
    const char* getImplementationName() override { return "Tavesh"; }
    int getSupportedAnnexes() override { return 3; }
    float getMaxFrameRate() override { return 30.0f; }
    int getMaxFrameSizeMB() override { return 396; }
    int getMaxMBPerSecond() override { return 396 * 30; }
    int getLastFrameType() override { return forceIntra_ ? FRAME_TYPE_I : FRAME_TYPE_P; }

    // EncoderVideo
    int encode(int lastFrame) override;
    bool stop() override;
    void requestIntra() override { intraRequest_ = true; }
    unsigned setBitrate(unsigned bps) override;
    void setFrameRate(double fps) override { (void)setFrameRateAnswer(fps); }
    bool setSize(int width, int height) override;
    bool getSize(int* width, int* height) override;
    void setMotionSearchRange(int range) override;
    int getMotionSearchRange() override { return searchRange_; }
    int getMaxMotionSearchRange() override { return 15; }
    bool setQuantizer(int frameTypes, int q, int q2) override;

    // The frame rate of the skip now in force.
    double setFrameRateAnswer(double fps);
    void setPictureFormat(int32_t code) { format = code; }
    // Thread entry: 0 at once while a sequence runs, else reset and encode(-1).
    int runSequence();
    bool reset();
    int32_t getErrors() const { return errors_; }
    void setError(int32_t code) { errors_ |= code; }
    int32_t frameSkip() const { return rc_.frameSkip(); }
    const H261RateControl& rateControl() const { return rc_; }
    // The refresh counter of macroblock mb of group gob (tests).
    int32_t refreshCounter(int32_t gob, int32_t mb) const;

private:
    bool setUpFormat();
    int codePicture();
    void codeGroup(int32_t g);
    void decideMacroblock(int32_t g, int32_t mb);
    void codeMacroblock(int32_t g, int32_t mb);
    void transformBlocks(const H261MtypeProperties& t);
    void writeMacroblockHeader(const H261MtypeProperties& t);
    void writeBlock(const int16_t* scan, bool intra);
    void writePictureHeader();
    // Starts the picture's bit buffer after the bits carried from the last one.
    void startStream();
    int64_t runningBits() const;
    // Hands the whole bytes written so far to the writer, keeping a partial
    // byte for the next picture unless all is set (then padded with zeros).
    void flushStream(bool all);

    int32_t errors_ = 0;
    H261RateControl rc_;
    std::unique_ptr<H261MotionResults> motion_ = std::make_unique<H261MotionResults>();
    int64_t runningBase_ = 0;  // bits of the sequence's earlier pictures
    int32_t searchRange_ = 7;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequest_{false};
    std::atomic<bool> intraRequest_{false};
    std::atomic<bool> forceIntra_{false};
    std::vector<uint8_t> sourcePicture_;
    std::vector<uint8_t> refresh_;  // by group and macroblock
    std::vector<uint8_t> stream_;   // bits of the current picture
    std::unique_ptr<BitWriterMem> bits_;
    int32_t carryBits_ = 0;         // bits of stream_[0] left from the last picture
    alignas(16) int16_t blocks_[H261_BLOCKS_PER_MB][64];
    alignas(16) int16_t scans_[H261_BLOCKS_PER_MB][64];
    alignas(16) int16_t temp_[64];
};
