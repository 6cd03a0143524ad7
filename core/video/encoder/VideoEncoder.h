#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/object/Runnable.h"
#include "base/object/UniRef.h"
#include "codec/video/EncoderVideo.h"
#include "codec/video/FrameProducer.h"

class Capability;
class JSON_object;
class PacketRtp;
class UniLogger;
class UniThread;

// What a video encoder front-end needs of the medium handler that owns it
// (the handler outlives the front-end).
class VideoEncoderOwner {
public:
    virtual ~VideoEncoderOwner() = default;
    // Every frame the encoder takes: dropped when the codec takes it only to
    // skip it (its rate control asked for fewer pictures), its size and the
    // type bits of the picture coded last (intra when one of the bits 1, 2,
    // 4 is set).
    virtual void onEncoderFrame(int enabledAnnexes, bool dropped, int width, int height,
                                int frameType) = 0;
    // Sends one packet, whose header carries getNextRtpSequence() when that
    // numbers the stream (else it is numbered here); 0 or a negative error.
    virtual int sendRtpPacket(PacketRtp& packet) = 0;
    // Added to every outgoing packet's time stamp.
    virtual uint32_t getRtpTimestampOffset() = 0;
    // The sequence number the next packet of the stream takes, written into
    // its header where the header is written; -1: the encoder numbers its
    // packets itself and sendRtpPacket numbers them.
    virtual int getNextRtpSequence() { return -1; }
    virtual bool isPresentation() = 0;
    // Whether the remote's extended capabilities contain the code (3984.1, 3984.2).
    virtual bool remoteHasExtendedCap(double code) {
        (void)code;
        return false;
    }
    // The core setting "h264CodecsTxPreference" contains "CodecH264IPP".
    virtual bool isH264EncoderEnabled() { return true; }
    // The core's H.264 deblocking filter IDC setting (0, 1 or 2; else 0).
    virtual int getH264DeblockingFilterIdc() { return 0; }
};

// The sending side of one video stream: pulls frames from its source, fits
// them to the codec's size, paces them to the encoding frame rate and runs the
// codec on its own thread, sending every RTP packet the codec produces
// through the owner. The concrete front-ends choose and configure the codec.
class VideoEncoder : public FrameProducer, public Runnable, public EncoderListener {
public:
    VideoEncoder(VideoEncoderOwner* owner, FrameProducer* source, int bitRate, int width,
                 int height, double frameRate, Capability* capability, const char* loggerName);
    ~VideoEncoder() override;
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // FrameProducer, towards the codec.
    int getSupportedPixelFormats() override { return 16; }
    int getFrame(uint8_t* buffer, int pixelFormat) override;
    int getWidth() override { return width_.load(); }
    int getHeight() override { return height_.load(); }

    virtual void requestIntraFrame();
    virtual int setBitrate(int bps);
    virtual int setMvSearchRange(int range);
    virtual int getMvSearchRange();
    virtual int getMaxMvSearchRange();
    virtual bool setFrameSize(int width, int height);
    virtual int getConfiguredWidth() { return -1; }
    virtual int getConfiguredHeight() { return -1; }
    virtual bool startThread();
    virtual bool stopThread();
    virtual void stop();
    virtual int onCpuLoad(int load);
    virtual void getSettings(JSON_object* object) { (void)object; }
    virtual void applySettings(JSON_object* object) { (void)object; }
    virtual void paceFrame();
    void run() override;
    // Runnable: a stop also ends the pacing or source wait under way, so
    // stopping never waits out a frame interval.
    void setStopRequested(bool requested) override;
    virtual int sendRtpPacket(uint8_t* packet, int length);
    virtual double applyFrameRate(double fps) = 0;
    // Questions the medium handler puts to the codec's own policy.
    static constexpr int QUERY_LOW_FRAME_RATE = 1;  // the presentation's 5 fps at steps 1 and 2
    static constexpr int QUERY_MEMORY_LEAK = 2;     // the memory growth reported is the codec's own
    // True takes the codec's side; no codec here has a policy of its own.
    virtual bool codecQuery(int question, int step, double maxFrameRate, double rate) {
        (void)question, (void)step, (void)maxFrameRate, (void)rate;
        return false;
    }

    // EncoderListener: always 0, a failed send never stops the encoder.
    // onEncodedPacket writes the call's payload type and clock offset into
    // the codec's header; onRtpPacket sends a header that has them already.
    int onEncodedPacket(uint8_t* packet, int length) override;
    int onRtpPacket(uint8_t* packet, int length) override;
    // The capability's payload type (else the codec's default) and the
    // owner's offset of the 90 kHz clock.
    RtpSendFields sendFields() override;

    void setFrameRate(double fps);
    UniRef<Capability> getCapability();
    bool isThreadRunning();
    bool hasFallenBehind(int n);

    double getFrameDelay() const { return frameDelay_.load(); }
    int getMaxWait() const { return maxWait_.load(); }
    double getEncoderFrameRate() const { return encoderFrameRate_.load(); }
    int getLateResyncs() const { return lateResyncs_.load(); }
    int getOnTimeFrames() const { return onTimeFrames_.load(); }
    // Tests drive the pacing with their own clock (ms); null: the monotonic clock.
    void setClockForTest(double (*clock)(), void (*sleeper)(int)) {
        clock_ = clock;
        sleeper_ = sleeper;
    }
    EncoderVideo* getEncoder() { return encoder_.get(); }

protected:
    void setEncoder(UniRef<EncoderVideo> encoder);

    VideoEncoderOwner* owner_;
    UniRef<Capability> capability_;
    UniRef<FrameProducer> source_;
    UniRef<EncoderVideo> encoder_;
    UniLogger* logger_;

private:
    double now();
    void sleepMs(int ms);

    std::atomic<double> captureFrameRate_;
    std::atomic<double> encoderFrameRate_;
    std::atomic<int> width_;
    std::atomic<int> height_;
    int pacedFrames_ = 0;
    double nextFrameTime_ = 0.0;
    std::atomic<double> frameDelay_{33.366666666666667};
    std::atomic<int> maxWait_{333};
    std::atomic<int> lateResyncs_{0};
    std::atomic<int> onTimeFrames_{0};
    int defaultPayloadType_ = 34;
    std::vector<uint8_t> scratch_;
    int downscaleMode_ = 1;
    int otherScaleMode_ = 1;
    UniRef<UniThread> thread_;
    std::atomic<bool> started_{false};
    // The pacing and source waits sleep on this, woken by a stop.
    std::mutex pauseMutex_;
    std::condition_variable pauseWake_;
    double (*clock_)() = nullptr;
    void (*sleeper_)(int) = nullptr;
    // The source's silence is reported once, then at most once a second.
    double lastWaitLog_ = -1.0;
    int waitsSinceLog_ = 0;
};
