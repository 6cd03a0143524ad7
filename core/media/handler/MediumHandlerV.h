#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "base/event/EvEventListener.h"
#include "base/object/UniRef.h"
#include "log/stats/UniMemoryTracker.h"
#include "log/stats/UniMovingAverage.h"
#include "media/handler/MediumHandler.h"
#include "media/handler/MediumVideoCpuLoad.h"
#include "media/handler/MediumVideoFrameAssembly.h"
#include "media/handler/MediumVideoSteps.h"
#include "media/video/VideoDecoderOwner.h"
#include "video/encoder/VideoEncoder.h"

class CapabilityVideo;
class EvEventProducer;
class MediumVideoLines;
class PacketsQRTP;
class VideoDecoder;
class VideoDecoderFactory;
class VRFOHandler;

// One side of a video stream's frame figures, as the call's statistics take
// them (and reset them) once per sample.
struct MediumVideoFrameStats {
    int width = -1;
    int height = -1;
    int lastFrameCode = 0;
    int intraFrames = 0;
    // Received: frames that failed to decode; sent: frames the codec skipped.
    int lostFrames = 0;
    bool operator==(const MediumVideoFrameStats&) const = default;
};

// The video medium of one call (people video), and through MediumHandlerH239
// its presentation: the same code, switched by isPresentation().
//
// Sending: the output capability is chosen from the far end's set (H.264
// baseline first, then H.263, then H.261; VP8 keeps its class but is never
// chosen, this client has no VP8 codec) with the format the configured and
// the remote formats share; the encoder for it pulls the line's composed
// frames (MediumVideoLines) and sends through the medium. Its bit rate is
// what the call gives the medium, capped during the first 14 ramp steps of
// at least 2 s each; a zero rate or a remote 0 x 0 format request pauses it
// (VIDEO_TX_PAUSED, then VIDEO_TX again when it resumes). The encoding
// resolution is the row of the step table (MediumVideoSteps) at the lower of
// the bit-rate and CPU step limits; the CPU limit follows the processor load
// (MediumVideoCpuLoad); remote format requests rebuild the table and limit
// the frame rate; the people video sends at most 15 fps while the call's
// presentation sends.
//
// Receiving: packets go whole frames at a time into the decoder's queue; a
// decoder thread (VideoDecoder) decodes them and publishes the pictures as
// the line's source.
//
// Threads: signalling on the call thread, packets on the RTP receive thread
// (the medium holds its listener mutex across each report); the encoder's
// frames on its thread (onEncoderFrame: the ramp and the format requests),
// the load events on the monitor's thread, the decoder's reports on its
// thread. formatMutex_ guards the step table and its limits, the format
// requests, the frame rates and the encoding size; encoderMutex_ only the
// encoder pointer and the TX bookkeeping (a leaf: the encoder is started and
// stopped on a reference outside it, so its thread can call back in);
// bitrateMutex_ serialises bit-rate changes (the ramp on the encoder thread
// only tries it, and retries at the next frame); frameStatsMutex_ the frame
// figures; decoderMutex_ the decoder's replacement.
class MediumHandlerV : public MediumHandler,
                       public EvEventListener,
                       public UniMemoryTrackerListener,
                       public VideoEncoderOwner,
                       public VideoDecoderOwner {
public:
    static constexpr const char* kLoggerName = "MediumHandlerV";
    static constexpr int kRampSteps = 14;
    static constexpr uint32_t kRampStepMs = 2000;
    static constexpr int kMinOutputBitrate = 8000;
    static constexpr int kDefaultRequestedBitrate = 300000;
    // The largest format this side asks the far end for.
    static constexpr int kMaxRequestWidth = 1280;
    static constexpr int kMaxRequestHeight = 720;
    static constexpr uint32_t kFormatRequestIntervalMs = 500;
    static constexpr double kPresentingPeopleFps = 15.0;
    static constexpr int kMemoryGraceMs = 300000;
    // The match of a format response: the size was taken, or the encoder paused.
    static constexpr int kMatchSize = 0;
    static constexpr int kMatchPaused = 7;
    // The heuristic's masks of the H.264 formats offered: people video;
    // presentation with and without high-end video.
    static constexpr int kPeopleH264Formats = 0x21453;
    static constexpr int kPresentationHighEndFormats = 0xbff0;
    static constexpr int kPresentationFormats = 0x21ff0;
    // The capability's feedback flag that offers the format requests.
    static constexpr uint32_t kVrfoFeedbackFlag = 0x20;

    // Every format of a positive area up to the largest area in the mask.
    static int formatsUpTo(int mask);
    // The bit-rate cap of a ramp step; -1 once the ramp is over.
    static int rampCap(int rampCount);

    // lines: the media manager (not counted; outlives the handler). clock:
    // the ramp's and the format requests' time (null: monotonic).
    // cpuLoad: where the load events come from (null: the process's
    // monitor); not counted, outlives the handler. decoders: the decoder
    // thread's codecs (null: the standard ones).
    MediumHandlerV(TlcMedium* medium, MediumHandlerOwner* owner, MediumVideoLines* lines,
                   const char* loggerName = kLoggerName, MillisecondClock* clock = nullptr,
                   EvEventProducer* cpuLoad = nullptr, VideoDecoderFactory* decoders = nullptr);

    // ---- the medium's reports --------------------------------------------------------
    void onDirectionChanged(int direction) override;
    void onNegotiableElementRejected(int rejectedMask, int retriableMask) override;
    void onOutputCapabilityChanged(const Capability* capability) override;
    void onRtpPacket(RtpSession* session, PacketRtp& packet, uint32_t arrivalMs) override;
    // How long the session holds a gap for reordered packets, of a playout
    // delay: nine tenths of it, leaving the rest for decoding a frame that
    // completes at the end of the wait.
    static constexpr int reorderWaitFor(int playoutDelayMs) {
        return playoutDelayMs > 0 ? playoutDelayMs * 9 / 10 : 0;
    }
    void onFastUpdateRequest() override;
    void onVideoFormatRequest(int sequenceNumber, int payloadType, int width, int height,
                              uint8_t temporal, int frameRateNumerator,
                              int frameRateDenominator) override;
    void onVideoFormatResponse(int sequenceNumber, int payloadType, int match) override;
    void onVideoFormatResendRequest(int sequenceNumber, int payloadType) override;
    void onMaxBitrateOutChanged(int bps) override;
    void onFecModeChanged(int mode) override;
    void onFecStart(int mode, int first, int last, int interleave) override;
    void onFecStop() override;
    void setPrimaryCall(bool primary) override;

    PacketQRVWriterV3* getInputRecorder() override;
    PacketQRVWriterV3* getOutputRecorder() override;
    void setEncoderRunning(bool run) override;
    int getCapabilityClassCount() const override { return 4; }
    int getCapabilityClass(int index) const override;
    bool acceptsInputCapability(const Capability* capability) const override;
    bool acceptsOutputCapability(const Capability* capability,
                                 bool requireEncryption) const override;
    // The format heuristic: the highest format the configuration and the far
    // end share becomes the capability's chosen format.
    bool acceptsChosenOutputCapability(const Capability* capability) const override;

    // ---- requests to the far end -------------------------------------------------------
    // The far end is asked for a key frame (the medium limits the rate).
    void requestFastUpdate() override;
    // Asks the far end's encoder for a format (clipped to 1280 x 720). False
    // when the protocol is off or the request could not be sent; before any
    // packet was received it is held (true) and sent with the first one.
    virtual bool requestVideoFormat(int width, int height, int rateNumerator, int rateDenominator);

    // ---- the load monitor and the memory tracker -----------------------------------------
    void onEvent(EvEvent* event) override;
    void onMemoryLeak(UniMemoryTracker* tracker, int reserved) override;

    // ---- the encoder -------------------------------------------------------------------
    void startEncoder();
    void stopEncoder();
    // Builds the encoder for the capability (not started).
    void configureEncoder(const Capability* capability);
    // Runs the encoder when the call is connected, the medium sends and (for
    // the presentation) the token is ours.
    void updateEncoderState();
    // The bit rate the call gives this medium: the rate the encoder took.
    int setEncoderBitrate(int bitrate);
    // Shared, or null.
    UniRef<VideoEncoder> getEncoder() { return encoderRef(); }
    // Manual control of the encoder's parameters: from then on the handler
    // ignores the far end's bit-rate limit and the processor load; never
    // given back. The call may hold it for all its media as well.
    void takeExclusiveControl() { exclusiveControl_.store(true); }
    bool hasExclusiveControl() const;
    // With a new reference; built when there is none yet (null once the
    // handler is going).
    VideoDecoder* getDecoder();
    // The encoder's frame rate, -1 without encoder.
    double getEncoderFrameRate();
    // Both sides' frame figures since the last take; then both start again.
    void takeFrameStatistics(MediumVideoFrameStats* rx, MediumVideoFrameStats* tx);
    // The camera changed format: the step table follows it.
    void setCameraResolution(int width, int height, double pixelRatio);
    // The camera size the step table follows (-1 x -1 when not known).
    void getCameraResolution(int* width, int* height);
    void setCameraPrivacyMode(bool on);
    void setRecording(bool on);
    // Debug switches of FEC sending and reception.
    void toggleFecTxDebug();
    void toggleFecRxDebug();

    // ---- steps and frame rates ---------------------------------------------------------
    // Picks the row of the lower step limit and gives it to the encoder.
    // Caller holds formatMutex_ (or let it be taken here).
    void applyEncodingStep();
    double computeFrameRate(bool checkPresenting);
    double applyFrameRate(bool checkPresenting);
    // People video: the step limits are copied to the call's presentation.
    void propagateStepLimits();
    // The presentation takes the people video's limits.
    void copyStepLimits(int bitrateStep, int cpuStep);
    // Width and height in macroblocks times the frame rate while sending, else 0.
    double encoderMacroblockRate();

    // ---- VideoEncoderOwner (the encoder's thread) ---------------------------------------
    void onEncoderFrame(int enabledAnnexes, bool dropped, int width, int height,
                        int frameType) override;
    int sendRtpPacket(PacketRtp& packet) override;
    int getNextRtpSequence() override { return nextRtpSequence(); }
    uint32_t getRtpTimestampOffset() override;
    bool isPresentation() override { return isPresentation_; }

    // ---- VideoDecoderOwner (the decoder's thread) ----------------------------------------
    using MediumHandler::getLineIndex;
    using MediumHandler::isPrimaryCall;
    void onDecoderResolutionChanged(int width, int height) override;
    void onDecodedFrame(int codecClass, bool failed, int width, int height, int frameType) override;
    void onConferenceMetadata(const UniStr& text) override;
    int getLineIndex() override { return MediumHandler::getLineIndex(); }
    bool isPrimaryCall() override { return MediumHandler::isPrimaryCall(); }
    CfgParams getCfgParams() override;
    UniRef<Capability> getCurrentRxCapability() override;
    bool setLineVideoSource(int line, CapturerVideo* capturer, bool presentation) override;

    // ---- what the tests and the statistics read -----------------------------------------
    bool isPresentationHandler() const { return isPresentation_; }
    int getEncoderBitrate() const override { return encoderBitrate_.load(); }
    int getRequestedBitrate() const { return requestedBitrate_.load(); }
    int getRampCount() const { return rampCount_.load(); }
    bool isEncoderRunning() const { return encoderRunning_.load(); }
    bool isEncoderMuted() const { return encoderMuted_.load(); }
    int getBitrateStepLimit();
    int getCpuStepLimit();
    int getEncodingWidth();
    int getEncodingHeight();
    int getMaxWidth();
    int getMaxHeight();
    double getMaxFrameRate();
    int getOutputVideoFormat();
    bool isDiscarding() const { return assembly_.isDiscarding(); }
    PacketsQRTP* getPacketsQueue() const { return packetsQ_.get(); }
    MediumVideoSteps::Size getStepRow(int index);
    // The postponed format request's payload type (-10000: none).
    int getPostponedRequestPayloadType();
    int getPlayoutDelayMs() const;

protected:
    ~MediumHandlerV() override;
    void beforeDestroy() override;
    // The encoder front-end of the capability's codec (a new reference), or
    // null for a codec this client cannot encode; its pictures are at most
    // maxWidth x maxHeight and start at firstWidth x firstHeight.
    virtual VideoEncoder* createEncoder(Capability* capability, FrameProducer* producer,
                                        int bitrate, int maxWidth, int maxHeight, double frameRate,
                                        int firstWidth, int firstHeight);

private:
    // A format request record.
    struct FormatRequest {
        int sequence = -1;
        int width = -1;
        int height = -1;
        double frameRate = -1.0;
    };
    struct PostponedRequest {
        int payloadType = kNoPostponedRequest;
        int width = 0;
        int height = 0;
        int rateNumerator = 0;
        int rateDenominator = 0;
    };
    static constexpr int kNoPostponedRequest = -10000;

    UniRef<VideoEncoder> encoderRef();
    bool securityAllowed(const Capability& capability, bool requireEncryption, bool output) const;
    VRFOHandler* vrfoHandler() const;
    // The call's other video handler (people <-> presentation), with a
    // reference, or empty.
    UniRef<MediumHandlerV> peopleHandler() const;
    UniRef<MediumHandlerV> presentationHandler() const;
    // The call's presentation encodes and sends now.
    bool presentationSending() const;
    MediumVideoSteps::Bounds stepBounds() const;
    // Under formatMutex_.
    void updateEncodingTable(int cameraWidth, int cameraHeight, double pixelRatio);
    void applyEncodingStepLocked();
    double computeFrameRateLocked(bool checkPresenting);
    // The step the configured encoder starts at, and the frame-rate limit of
    // the camera (people video).
    void configureSteps(const CapabilityVideo& capability);
    // The TX start event (after a pause, or the first).
    void postTxStart(bool afterRestart);
    void postTxPaused();
    void applyPendingVideoFormat(bool rampComputed, double rampRate);
    void sendPostponedVideoFormatRequest();
    // The decoder, built first when the medium receives or one is asked for
    // (null once the handler is going).
    UniRef<VideoDecoder> ensureDecoder();
    // Stops the decoder and lets it go; the next need builds a fresh one.
    void dropDecoder();
    void sample(const char* name, double value);
    void tickMemoryTracker();

    MediumVideoLines* lines_;
    const bool isPresentation_;
    const uint32_t startTimeMs_;
    EvEventProducer* cpuLoadMonitor_ = nullptr;
    VideoDecoderFactory* decoderFactory_;
    UniRef<PacketsQRTP> packetsQ_;

    // A decoder is three codecs, a 12 MB frame buffer and a thread: it exists
    // only while the medium receives or since one was asked for, not for
    // every video medium of every call from its creation (most never
    // receive, and the call's answer need not wait for it).
    std::mutex decoderMutex_;
    UniRef<VideoDecoder> decoder_;  // decoderMutex_
    bool decodersClosed_ = false;   // decoderMutex_; set when the handler goes

    // The frames being assembled: the RTP receive thread, and the direction
    // changes, which the medium never reports during a packet.
    MediumVideoFrameAssembly assembly_;

    // ---- the encoder ----
    std::mutex encoderMutex_;
    UniRef<VideoEncoder> encoder_;          // encoderMutex_
    UniRef<Capability> encoderCapability_;  // encoderMutex_
    bool txStartPosted_ = false;            // encoderMutex_
    bool txPaused_ = false;                 // encoderMutex_
    std::atomic<std::thread::id> encoderThread_{};
    std::atomic<uint32_t> rtpOffset_{0};
    // The encoder was started and not stopped or paused since.
    std::atomic<bool> encoderRunning_{false};
    std::atomic<bool> exclusiveControl_{false};
    std::recursive_mutex bitrateMutex_;
    std::atomic<int> encoderBitrate_{-1};
    std::atomic<int> requestedBitrate_{kDefaultRequestedBitrate};
    std::atomic<int> rampCount_{0};
    std::atomic<uint32_t> rampTimeMs_{0};
    std::atomic<bool> encoderMuted_{false};
    std::atomic<int> maxEncoderLevel_{0};

    // ---- steps, frame rates, format requests (formatMutex_) ----
    mutable std::recursive_mutex formatMutex_;
    MediumVideoSteps steps_;
    MediumVideoCpuLoad cpuLoad_;
    int outputVideoFormat_ = 0;
    int encodingWidth_ = 0;
    int encodingHeight_ = 0;
    int maxWidth_ = 0;
    int maxHeight_ = 0;
    int encoderMaxWidth_ = 0;
    int encoderMaxHeight_ = 0;
    double maxFrameRate_ = 0.0;
    FormatRequest activeRequest_;
    FormatRequest pendingRequest_;
    uint32_t vrfoAppliedMs_ = 0;

    std::recursive_mutex postponedMutex_;
    PostponedRequest postponed_;  // postponedMutex_

    std::mutex frameStatsMutex_;
    MediumVideoFrameStats rxStats_;  // frameStatsMutex_
    MediumVideoFrameStats txStats_;  // frameStatsMutex_

    std::unique_ptr<UniMemoryTracker> memoryTracker_;  // people video only
    std::atomic<int> lastRxPayloadType_{-1};
};
