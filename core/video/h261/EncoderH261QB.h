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
// The bits go straight into an RTP packet buffer with the H.261 payload header
// of RFC 4587 and are cut at macroblock boundaries (emitPacket); every packet
// goes to the listener, the bare stream to the writer when there is one.
// Not built yet: CPU-load adaptation and the verbosity printouts.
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
    int64_t runningBits() const;
    // Cuts and delivers one packet of the bits since the last cut.
    void emitPacket();
    void resetPacketiser();
    // Bytes the packet would have now.
    int32_t pendingPayloadBytes() const;

    int32_t errors_ = 0;
    H261RateControl rc_;
    std::unique_ptr<H261MotionResults> motion_ = std::make_unique<H261MotionResults>();
    int32_t searchRange_ = 7;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequest_{false};
    std::atomic<bool> intraRequest_{false};
    std::atomic<bool> forceIntra_{false};
    std::vector<uint8_t> sourcePicture_;
    std::vector<uint8_t> refresh_;  // by group and macroblock
public:
    static constexpr int kRtpHeaderBytes = 16;  // RTP (12) + H.261 payload header (4)
    static constexpr int kPayloadCapacity = 4080;
    void setMaxPayload(int32_t bytes) { maxPayload_ = bytes; }

private:
    std::vector<uint8_t> packet_;
    std::unique_ptr<BitWriterMem> bits_;
    // Packetiser state.
    uint32_t sequence_ = 0;
    uint32_t timestamp_ = 0;
    uint32_t countAtCut_ = 0;
    int64_t bitsBeforeCut_ = 0;  // bits of the sequence up to the last cut
    int32_t startBit_ = 0;       // SBIT of the next packet
    int32_t lastMb_ = -1;
    int32_t quantAtCut_ = 5;
    int32_t groupAtCut_ = 0;
    int32_t maxPayload_ = 1000;
    bool sharedByte_ = false;    // the last packet's final byte is partial
    alignas(16) int16_t blocks_[H261_BLOCKS_PER_MB][64];
    alignas(16) int16_t scans_[H261_BLOCKS_PER_MB][64];
    alignas(16) int16_t temp_[64];
};
