#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/object/ReferencedObject.h"
#include "base/object/Runnable.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "media/video/VideoDecoderReaderListener.h"

class BitReader;
class BitReaderWrap;
class CapturerVideoDecoder;
class DecoderVideo;
class PacketsQRTP;
class Reader;
class UniLogger;
class UniThread;
struct CfgParams;
class VideoDecoderOwner;
class VideoDecoderReader;

// Where a decoder thread gets its codecs, the hardware H.264 probe and its
// idle sleeps from. The standard one makes the real decoders and asks the
// process-wide probe; tests put fakes in its place.
class VideoDecoderFactory {
public:
    virtual ~VideoDecoderFactory() = default;

    // 0 when hardware H.264 decoding is supported, else the probe's code.
    virtual int probeHardwareH264();
    // Each a new decoder with its creation reference for the caller.
    virtual DecoderVideo* createHardwareH264(Reader* reader);
    virtual DecoderVideo* createSoftwareH264(Reader* reader, int inputBufferSize);
    virtual DecoderVideo* createH261(BitReader* reader);
    virtual DecoderVideo* createH263(Reader* reader);
    virtual void sleepMs(int ms);

    static VideoDecoderFactory& standard();
};

// The decoder thread of one received video stream: reads the stream's bytes
// through a VideoDecoderReader over its packet queue, keeps one decoder per
// codec and switches between them when the sender changes codec, decodes into
// one frame buffer of the largest picture seen so far (it grows when a larger
// one comes; a decoder that cannot tell its picture's size before writing
// gets the largest picture's buffer), and hands every picture to
// its CapturerVideoDecoder, which the primary call publishes as the line's
// video source. Resolution changes, per-frame reports, fast-update requests
// and conference metadata go to the owner.
//
// The H.264 decoder follows the configuration's preferences: the hardware
// decoder after a successful probe, else the software decoder; a hardware
// decoder that gives up is never tried again by this object.
//
// Threads: run() on the object's own thread, which alone reads the stream
// and writes the frame buffer; stop, setXRayMode, setPrimary and
// showBlackFrame may come from the handler's threads. A black frame is
// painted and published by the decoder thread between two decodes.
class VideoDecoder : public VideoDecoderReaderListener,
                     public virtual ReferencedObject,
                     public Runnable {
public:
    // Bits of the H.264 decoder mask.
    static constexpr int MASK_DEBUG = 1;
    static constexpr int MASK_SOFTWARE = 2;
    static constexpr int MASK_THIRD_KIND = 4;
    static constexpr int MASK_HARDWARE = 16;
    // What createH264Decoder made.
    static constexpr int KIND_NONE = 0;
    static constexpr int KIND_SOFTWARE = 3;
    static constexpr int KIND_HARDWARE = 16;

    // The largest picture any decoder writes: the frame buffer's limit.
    static constexpr int kMaxWidth = 3840;
    static constexpr int kMaxHeight = 2176;
    static constexpr int kFrameBufferBytes = kMaxWidth * kMaxHeight * 3 / 2;
    static constexpr int kSoftwareInputBufferBytes = 2097152;
    // The frame-type bits that mark an intra picture (a key frame), as the
    // media count them.
    static constexpr int kIntraFrameTypes = 1 | 2 | 4;
    // The size of a black frame before any picture was decoded.
    static constexpr int kBlackWidth = 352;
    static constexpr int kBlackHeight = 288;

    // queue: the stream's packets (referenced by the reader). owner: not
    // referenced, outlives the decoder. factory: null for the standard one;
    // otherwise it outlives the decoder. Starts the thread.
    VideoDecoder(PacketsQRTP* queue, VideoDecoderOwner* owner,
                 VideoDecoderFactory* factory = nullptr);

    // The reader's listener, on the decoder thread.
    void onCodecClass(int codecClass) override;
    void onFrameEnd(bool keyUnitSeen) override;
    // Not referenced.
    virtual DecoderVideo* getCurrentDecoder();
    // "VideoDecoder[" + line + "]".
    virtual UniStr toString();
    void run() override;
    // Sets the stop request of the loop and of the reader.
    virtual void stop(bool stop);
    // The thread's own stop request is the loop's too.
    void setStopRequested(bool requested) override;

    // Asks the thread to stop and waits for it.
    void stopThread();
    bool isThreadRunning();
    // Both x-ray displays off, then display 0 on for bit 0 and display 1 for
    // bit 1; only with a current decoder. The mode in force.
    int setXRayMode(int mode);
    // Only for the primary call: empties the packet queue and has the decoder
    // thread publish a black picture of the last size (352 x 288 before any)
    // between two decodes.
    void showBlackFrame();
    void setPrimary(bool primary) { isPrimary_.store(primary); }
    // The mask's decoder (algorithm of the preferences): what it made.
    int createH264Decoder(int mask);

    // Each shared, or null.
    UniRef<DecoderVideo> getCurrentDecoderRef();
    UniRef<DecoderVideo> getDecoderH261();
    UniRef<DecoderVideo> getDecoderH263();
    UniRef<DecoderVideo> getDecoderH264();
    UniRef<DecoderVideo> getDecoderVP8();
    // Not referenced; null for a line index below 0.
    CapturerVideoDecoder* getOutput() { return output_.get(); }
    VideoDecoderReader* getReader() { return reader_.get(); }
    int getH264Mask() const { return h264Mask_.load(); }
    int getH264Kind() const { return h264Kind_.load(); }
    int getKeyFramesSeen() const { return keyFramesSeen_.load(); }
    // The frame buffer's size now (the decoder thread changes it).
    int getFrameBufferBytesForTesting() const { return frameBytes_.load(); }

    // The H.264 mask of a configuration.
    static int h264MaskOf(const CfgParams& cfg);

protected:
    ~VideoDecoder() override;

private:
    // The slot of a capability class (0: the H.263 slot for any other).
    UniRef<DecoderVideo>& slotFor(int codecClass, int* normalized);
    void selectFor(int codecClass);
    void publish(int width, int height, double pixelRatio);
    void paintBlackFrame();
    // Takes the thread back from a black-frame request: the reader may read again.
    void resumeReader();
    // No current decoder: the idle turn of the loop (creates the H.264
    // decoder again every 30 turns).
    void idleTurn(int& countdown, int& warnCountdown);
    // A hardware H.264 decoder gave up: it is dropped for good.
    void dropHardwareH264();
    // The old decoder met the switch marker: the new one reads from now on.
    void finishSwitch();
    void handleSei(DecoderVideo* decoder);
    void handlePicture(DecoderVideo* decoder, int frameType);
    // The frame buffer with room for `bytes` (grown, keeping what it held,
    // when smaller); the decoder thread alone calls it.
    uint8_t* frameFor(int bytes);
    // The decoder in slot, shared, read under decodersMutex_.
    UniRef<DecoderVideo> refOf(const UniRef<DecoderVideo>& slot);

    std::atomic<bool> stopRequested_{false};
    VideoDecoderOwner* handler_;
    VideoDecoderFactory* factory_;
    UniLogger* logger_;
    std::unique_ptr<uint8_t[]> frame_;
    std::atomic<int> frameBytes_{0};  // written by the decoder thread alone
    int xRayMode_ = 0;
    std::atomic<int> keyFramesSeen_{0};
    // Since when frames end with no key picture decoded; the decoder thread's alone.
    std::optional<std::chrono::steady_clock::time_point> keyWaitStart_;
    bool askedForMissedKey_ = false;
    bool isPresentation_;
    int lineIndex_;
    // Guards the decoder slots: the decoder thread changes them, the
    // handler's threads read them (x-ray mode, reference getters).
    std::mutex decodersMutex_;
    DecoderVideo* currentDecoder_ = nullptr;  // one of the slots below, not counted
    UniRef<DecoderVideo> decoderH261_;
    UniRef<DecoderVideo> decoderH263_;
    UniRef<DecoderVideo> decoderH264_;
    UniRef<DecoderVideo> decoderVP8_;
    UniRef<BitReaderWrap> bitReader_;
    UniRef<VideoDecoderReader> reader_;
    std::atomic<int> h264Mask_{0};
    std::atomic<int> h264Kind_{KIND_NONE};
    int lastWidth_ = 0;
    int lastHeight_ = 0;
    UniRef<UniThread> thread_;
    UniRef<CapturerVideoDecoder> output_;
    std::atomic<bool> isPrimary_{false};
    // The decoder that was current when the sender changed codec: it still
    // decodes the bytes it read ahead until it meets the switch marker. Not
    // referenced; the decoder thread alone uses it.
    DecoderVideo* draining_ = nullptr;
    // Set by showBlackFrame, served by the decoder thread.
    std::atomic<bool> blackFrameRequested_{false};
};
