#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "codec/video/EncoderVideo.h"
#include "codec/video/EncoderVideoParams.h"

class UniLogger;
class H264RtpOutput;
namespace umc {
class H264VideoEncoder;
struct H264EncParams;
}  // namespace umc

// The system's H.264 encoder: runs the coding loop on the front-end's thread
// over the platform's H.264 encoder core, applies rate, frame-rate and size
// changes between pictures, postpones intra requests for presentations,
// re-codes a picture that does not fit the output as intra at a coarser QP,
// wraps SEI messages from the source and hands each access unit to the RTP
// output. Every operation but encode() may come from another thread.
class EncoderH264IPP : public EncoderVideo {
public:
    static constexpr int kOutputCapacity = 1048576;
    static constexpr int kPictureBytes = 12533760;  // I420 of 3840 x 2176
    static constexpr int kLumaBytes = 8355840;
    static constexpr int kMaxMacroblocks = 32640;
    static constexpr int kStatusTooBig = -875;

    EncoderH264IPP(const EncoderVideoParamsH264& params, FrameProducer* source, Writer* tap,
                   EncoderListener* sink);
    ~EncoderH264IPP() override;

    int getAnnexes() override { return 0; }
    const char* getImplementationName() override { return "Tavesh_IPP"; }
    int getSupportedAnnexes() override { return 3; }
    float getMaxFrameRate() override { return 60.0f; }
    int getMaxFrameSizeMB() override { return 32400; }
    int getMaxMBPerSecond() override { return 32400 * 60; }
    int getLastFrameType() override { return lastFrameType_.load(); }

    int encode(int maxFrames) override;
    bool stop() override;
    void requestIntra() override;
    unsigned setBitrate(unsigned bps) override;
    void setFrameRate(double fps) override;
    bool setSize(int width, int height) override;
    bool getSize(int* width, int* height) override;
    void setMotionSearchRange(int range) override;
    int getMotionSearchRange() override;
    int getMaxMotionSearchRange() override { return 32; }
    bool setQuantizer(int frameType, int minQp, int maxQp) override;

    bool setMbQpRange(int frameType, int minQp, int maxQp);
    void setMaxAgeMB(int frames);
    void setFrameSkipThreshold(int micros);
    void setFrameSkipEnabled(bool on) { frameSkipEnabled_ = on; }
    bool isFrameSkipEnabled() const { return frameSkipEnabled_; }

    int getRequestedFrameRateX1000() const;
    double getRequestedFrameRate() const { return requestedFrameRate_.load(); }
    int getRequestedBitrate() const { return requestedBitrate_.load(); }
    int getFixedIntraQp() const { return fixedIntraQp_; }
    int getFrameSkipThreshold() const { return frameSkipThresholdUs_; }
    int getMaxAgeMB() const { return maxAgeMB_; }
    void setUsedThreads(int n);
    int getUsedThreads() const { return usedThreads_; }
    int getMaxThreads() const { return maxThreads_; }
    void setMaxPacketSize(int bytes);
    int getMaxPacketSize() const { return maxPacketSize_; }
    void setDeblockingFilterIdc(int v);
    void setDeblockingFilterAlpha(int v);
    void setDeblockingFilterBeta(int v);
    int getDeblockingFilterIdc() const { return deblockIdc_; }
    int getDeblockingFilterAlpha() const { return deblockAlpha_; }
    int getDeblockingFilterBeta() const { return deblockBeta_; }
    void setPerFrameQpFlags(bool perFrameQp, bool perSliceQpLimits);
    std::pair<bool, bool> getPerFrameQpFlags() const { return {perFrameQp_, perSliceQpLimits_}; }
    std::pair<int, int> getQpRange(int frameType) const;
    std::pair<int, int> getMbQpRange(int frameType) const;
    void setRateControlTuning1(int a, int b, int c, int d);
    void setRateControlTuning2(int a, int b, int c, int d);

    // Presentation settings (set by the front-end before the thread starts).
    void setAlignHeight16(bool on) { alignHeight16_ = on; }
    void setMinIntraInterval(int ms) { minIntraInterval_ = ms; }
    int getContentMode() const { return contentMode_; }
    int getRetries() const { return retries_; }
    int getRetryQpStep() const { return retryQpStep_; }
    // The retry QP of an oversized picture (see encode()).
    static int retryQp(int lastQp, int currentQp, int step, int oversizeCount, int attempt,
                       int contentMode, bool failedWasIntra);
    // Frames dropped after each coded one when no clock paces the source.
    static int skipFramesFor(double frameRate, bool withClock);

    // Output capacity for one coded picture (tests shrink it).
    void setOutputCapacity(int bytes) { outputCapacity_ = bytes; }
    int getDroppedOversize() const { return droppedOversize_.load(); }
    int getDroppedTooLarge() const { return droppedTooLarge_.load(); }
    bool isInitialized() const { return initialized_; }

private:
    bool codeOnePicture(uint8_t* picture, double ts, int coded, int* lastQp, int* status);
    // The steps of encode(), in their order.
    void fillBlackPicture(uint8_t* picture);
    void skipAdvisedFrames(int skip, int* frameCounter);
    void applyRequestedSettings(uint8_t* picture, const char* n);
    void applyRequestedLimits();
    int fetchPicture(uint8_t* picture, const char* n, bool* dropped);
    void fitPictureToCodingRows(uint8_t* picture);
    bool forwardSei(uint8_t* picture, const char* n);
    double pictureTimestamp(bool first, bool sourceStamps, int frameCounter);
    void applyPendingSize(uint8_t* picture);
    void applyDeblocking();

    UniLogger* logger_;
    std::unique_ptr<umc::H264EncParams> umcParams_;
    std::unique_ptr<umc::H264VideoEncoder> umcEncoder_;
    std::unique_ptr<H264RtpOutput> output_;
    std::unique_ptr<uint8_t[]> outputBuffer_;
    int outputCapacity_ = kOutputCapacity;
    uint32_t lastRtpTimestamp_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
    bool withClock_ = false;
    int64_t timestampOffset_ = 0;

    std::mutex sizeLock_;
    int currentWidth_;
    int currentHeight_;
    int maxWidth_;
    int maxHeight_;
    int pendingWidth_;
    int pendingHeight_;
    bool sizeChangePending_ = false;
    // The planes of the picture buffer at the current size.
    int lumaHeight_ = 0;

    std::atomic<bool> frameSkipEnabled_{true};
    std::atomic<int> fixedIntraQp_{-1};
    int retries_ = 1;
    int retryQpStep_ = 3;
    int oversizeCount_ = 0;
    int contentMode_ = 1;
    double settingsFrameRate_ = 30.0;

    std::atomic<int> requestedBitrate_;
    int appliedBitrate_;
    std::atomic<double> requestedFrameRate_;
    double appliedFrameRate_;
    std::atomic<int> minIntraInterval_{0};
    int64_t lastIntraTime_ = 0;
    std::atomic<bool> intraPostponed_{false};
    std::atomic<bool> intraRequested_{false};
    std::atomic<bool> alignHeight16_{false};
    std::atomic<int> lastFrameType_{0};

    // Requests recorded by other threads, applied by the loop.
    std::mutex requestLock_;
    bool qpRangesChanged_ = false;
    int qpRange_[3][2] = {{1, 51}, {1, 51}, {1, 51}};  // intra, predicted, bi-predicted
    int mbQpRange_[2] = {1, 51};
    bool maxAgeChanged_ = false;
    int maxAgeMB_ = 0;
    int frameSkipThresholdUs_ = 0;
    bool packetSizeChanged_ = false;
    int maxPacketSize_;
    bool deblockChanged_ = false;
    int deblockIdc_ = 0;
    int deblockAlpha_ = 0;
    int deblockBeta_ = 0;
    int mvRange_ = 16;
    bool perFrameQp_ = false;
    bool perSliceQpLimits_ = false;
    int tuning1_[4] = {0, 0, 0, 0};
    int tuning2_[4] = {0, 0, 0, 0};
    int usedThreads_ = 1;
    int maxThreads_ = 1;

    bool initialized_ = false;
    std::atomic<int> droppedOversize_{0};
    std::atomic<int> droppedTooLarge_{0};
    std::set<std::pair<int, int>> tooLargeSizesLogged_;
};
