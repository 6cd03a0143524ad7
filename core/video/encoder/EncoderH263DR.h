#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "codec/video/EncoderVideo.h"
#include "codec/video/EncoderVideoParams.h"

namespace dr {
class H263Encoder;
struct H263KitFrame;
}  // namespace dr

// The H.263 and H.263+ encoder over the kit of platform/dr_h263: turns the
// front-end's settings record into kit calls, feeds the kit I420 frames pulled
// from the frame source and hands each RTP packet (RFC 2190 or RFC 2429/4629)
// to the listener, or the bare stream to the payload writer.
//
// Where the settings record's fields come from (the record names few of them):
// clock-paced flag `flag0`; rate-control flag `flag1[0]`; quantiser bounds the
// first of the three ranges (`value5[0]`, `value5[1]`); quantiser override
// `value0[0]` with its flag byte `flag3`; sync interval `value0[1]`; motion
// variant flag and maximum macroblock age `value1[0]`; intra interval `value3`;
// payload format `payloadFormat`; maximum payload `maxPacketSize`.
//
// Skip counts are picture-clock ticks (1001/30000 s): a frame's time stamp is
// the last one plus k ticks in milliseconds.
class EncoderH263DR : public EncoderVideoH263 {
public:
    static constexpr int kMaxWidth = 1920;
    static constexpr int kMaxHeight = 1088;
    static constexpr size_t kFrameBufferBytes = 3133440;
    static constexpr int kSupportedAnnexes = 812861;

    // The kit's settings, filled from the record at construction.
    struct Settings {
        int clockPaced = 0;
        int width = 352;
        int height = 288;
        int bitrate = 320000;
        int frameRate = 15;
        int maxFrameSkip = 30;
        char annexes[8] = {};
        int intraInterval = 0;
        int intraAtStart = 1;
        int rateControl = 1;
        int quantMin = 4;
        int quantMax = 11;
        int intraQuant = 11;
        int interQuant = 11;
        int motionRange = 16;
        int motionVariant = 1;
        int maxAge = 132;
        int syncInterval = 0;
        int rtype = 1;
        int packetizationMode = 0;
        int rtpModeBits = 1;
        int maxPayload = 1300;
    };

    EncoderH263DR(FrameProducer* source, Writer* writer, EncoderListener* listener,
                  const EncoderVideoParamsH263& params);
    ~EncoderH263DR() override;

    int getAnnexes() override { return enabledAnnexes_; }
    const char* getImplementationName() override { return IMPL_TAVESH_DR; }
    int getSupportedAnnexes() override { return kSupportedAnnexes; }
    float getMaxFrameRate() override { return 30.0f; }
    int getMaxFrameSizeMB() override { return 8160; }
    int getMaxMBPerSecond() override { return getMaxFrameSizeMB() * 30; }
    int getLastFrameType() override { return 0; }

    int encode(int frames) override;
    bool stop() override;
    void requestIntra() override;
    unsigned setBitrate(unsigned bps) override;
    void setFrameRate(double fps) override;
    bool setSize(int width, int height) override;
    bool getSize(int* width, int* height) override;
    void setMotionSearchRange(int range) override;
    int getMotionSearchRange() override { return motionRange_; }
    int getMaxMotionSearchRange() override;
    bool setQuantizer(int kind, int a, int b) override;

    // 0, or -16 when construction failed (an unknown packetization mode).
    int getInitResult() const { return initResult_; }
    const Settings& settings() const { return settings_; }
    int getIntraRequests() const { return intraRequests_.load(); }
    int getLastSkip() const { return lastSkip_; }
    dr::H263Encoder* kit() { return kit_.get(); }

private:
    static bool grabberEntry(void* self, dr::H263KitFrame& frame, int skip);
    static void packetEntry(void* self, uint8_t* packet, int length);
    static void writerEntry(void* self, const uint8_t* bytes, int length);
    bool grab(dr::H263KitFrame& frame, int skip);
    void onPacket(uint8_t* packet, int length);
    void construct();

    Settings settings_;
    std::unique_ptr<dr::H263Encoder> kit_;
    std::vector<uint8_t> frame_;
    std::vector<uint8_t> scratch_;
    int enabledAnnexes_ = 0;
    int framesGrabbed_ = 0;
    std::atomic<int> intraRequests_{0};
    double lastTimestamp_ = 0.0;
    int lastSkip_ = 0;
    int forcedIntra_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> inSource_{false};  // the grabber waits for the frame source
    bool endOfStream_ = false;
    bool lastFrameDone_ = false;
    int pendingWidth_ = 0;
    int pendingHeight_ = 0;
    bool pending_ = false;
    bool grabbed_ = false;  // a picture was taken: a new size waits for the next one
    int motionRange_ = 16;
    int initResult_ = 0;
    std::recursive_mutex encodeLock_;
    std::mutex settingsLock_;
};
