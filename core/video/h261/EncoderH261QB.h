#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/event/EvEventListener.h"
#include "base/stream/BitWriterMem.h"

#include "codec/video/EncoderVideo.h"
#include "video/h261/CodecH261QB.h"
#include "video/h261/H261MotionSearch.h"
#include "video/h261/H261RateControl.h"

class EvEventProducer;
class MillisecondClock;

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
//
// Diagnostics are plain lines on standard output, by verbosity level (0: none).
// With a CPU-load target the encoder listens to the load monitor and trades
// motion-search range for processor time (onEvent).
class EncoderH261QB : public CodecH261QB, public EncoderVideo, public EvEventListener {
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
    // Pictures stamped with the clock's time when their frame was taken (on
    // the 90 kHz RTP clock, from the sequence's first picture), for sources
    // that hand skipped frames over at once; null (the default): stamped by
    // the count of source frames taken, 30 a second. Set between sequences.
    void setTimestampClock(MillisecondClock* clock) { stampClock_ = clock; }
    // Thread entry: 0 at once while a sequence runs, else reset and encode(-1).
    int runSequence();
    bool reset();
    void setVerbosity(int level) {
        verbosity_ = level;
        rc_.setVerbosity(level);
    }
    int verbosity() const { return verbosity_; }
    // A non-zero target (percent) registers the encoder once with the process's
    // CPU-load monitor; 0 removes it.
    void setCpuLoadTarget(int percent);
    // The same with another producer of load events (tests).
    void setCpuLoadTarget(int percent, EvEventProducer* monitor);
    int cpuLoadTarget() const { return cpuLoadTarget_; }
    // Load events: below the target the search range grows by 1 (up to 15),
    // above it shrinks by 2 (not below 0).
    void onEvent(EvEvent* event) override;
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
    void writeBlock(const int16_t* scan, bool intra, int component);
    // The RTP timestamp of the picture whose frame was the source's
    // sourceFrame-th (from 0) or, with a clock, was taken now.
    void stampPicture(uint32_t sourceFrame);
    void writePictureHeader();
    int64_t runningBits() const;
    // Cuts and delivers one packet of the bits since the last cut.
    void emitPacket();
    void resetPacketiser();
    // Bytes the packet would have now.
    int32_t pendingPayloadBytes() const;
    void printPictureStatistics() const;

    // Per-picture statistics for the verbosity-3 printout.
    struct PictureStats {
        int32_t macroblocks = 0;
        int32_t quantSum = 0;
        int32_t nonZero = 0;
        int32_t headerBits = 0;
        int32_t mvBits = 0;
        int32_t eobBits = 0;
        int32_t coefficientBits[3] = {0, 0, 0};
        int32_t perMtype[10] = {};
        int32_t lumaBlocks[10] = {};
        int32_t chromaBlocks[10] = {};
    };
    PictureStats stats_;
    int verbosity_ = 0;
    std::atomic<int> cpuLoadTarget_{0};
    EvEventProducer* loadMonitor_ = nullptr;  // registered with, or null
    std::atomic<int32_t> quantForLoad_{0};    // the quantiser in use, for load printouts

    int32_t errors_ = 0;
    H261RateControl rc_;
    std::unique_ptr<H261MotionResults> motion_ = std::make_unique<H261MotionResults>();
    std::atomic<int32_t> searchRange_{7};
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
    MillisecondClock* stampClock_ = nullptr;
    uint32_t framesTaken_ = 0;  // of the sequence, skipped ones included
    bool clockStarted_ = false;
    uint32_t clockStartMs_ = 0;
    uint32_t countAtCut_ = 0;
    int64_t bitsBeforeCut_ = 0;  // bits of the sequence up to the last cut
    int32_t startBit_ = 0;       // SBIT of the next packet
    int32_t lastMb_ = -1;
    int32_t quantAtCut_ = 5;
    int32_t groupAtCut_ = 0;
    int32_t maxPayload_ = 1000;
    bool sharedByte_ = false;  // the last packet's final byte is partial
    alignas(16) int16_t blocks_[H261_BLOCKS_PER_MB][64];
    alignas(16) int16_t scans_[H261_BLOCKS_PER_MB][64];
    alignas(16) int16_t temp_[64];
};
