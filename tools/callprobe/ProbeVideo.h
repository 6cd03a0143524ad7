#pragma once

// The probe's video: the call's video and presentation media are carried by
// the core's video handlers (MediumHandlerV, MediumHandlerH239) on the
// endpoint's media manager, as the application carries them; this file holds
// what the probe adds around them. Each handler is the core's own with its
// reports counted as they pass (frames the encoder took and skipped,
// pictures and packets sent, fast updates asked and served, packets and
// whole frames received, pictures decoded), and each picture the decoder
// thread publishes is measured as the main composer "VCOMP_MAIN" then holds
// it: the file camera shows the numbered test pattern, so each received
// picture is compared with the very frame it was coded from, drawn at the
// camera's size and scaled to the size received (the encoding step decides
// it) as the line output scales it. With a snapshot folder one picture is written as PNG every 5
// seconds
// ("<side>-<seconds>s.png", the first at the first picture). Pictures that
// carry no frame number (a real camera, the screen, the presentation) are
// counted, not measured. How late the decoder thread publishes each picture
// after its frame's last packet arrived is kept too.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/event/EvEventListener.h"
#include "base/event/EvEventProducer.h"
#include "base/object/UniRef.h"
#include "base/time/MillisecondClock.h"
#include "composer/software/SoftwarePlacement.h"

class MediaCallLine;
class MediumHandlerOwner;
class MediumHandlerV;
class MediumVideoLines;
class TlcMedium;
class UniImgBuffer;

namespace callprobe {

// The file camera's size and rate unless told otherwise, and the rate the
// screen is grabbed at.
constexpr int kSendVideoWidth = 640;
constexpr int kSendVideoHeight = 360;
constexpr double kSendVideoFps = 15.0;

// Frame n of the moving test pattern, I420 of width x height, its number in
// the top rows: what the probe's file cameras show.
void drawPatternFrame(unsigned n, int width, int height, uint8_t* i420);
// Where a patternWidth x patternHeight camera picture lands in a width x
// height picture, stretched over it or (keepShape) fitted whole and centred
// as the composers place it: the camera scaled to scaledWidth x
// scaledHeight, of which drawWidth x drawHeight from (srcX, srcY) lands at
// (dstX, dstY); all 0 when nothing lands.
using PatternPlace = SoftwarePlacement;
PatternPlace placePattern(int patternWidth, int patternHeight, int width, int height,
                          bool keepShape);
// The frame number a luma plane (stride bytes a row) shows where the place
// puts the pattern; -1 when it does not read.
int readPatternNumber(const uint8_t* luma, int stride, const PatternPlace& place, int patternWidth,
                      int patternHeight);
// The pattern's luma plane at patternWidth x patternHeight, scaled to the
// place's scaled size as the composers scale (empty when it cannot be).
void scaledPatternLuma(unsigned n, int patternWidth, int patternHeight, const PatternPlace& place,
                       std::vector<uint8_t>* luma);

// One stream's figures (people video or presentation).
struct VideoReport {
    bool negotiated = false;  // an output capability was chosen
    std::string codec;        // "H264", "H263", "H261", "" before
    int payloadType = -1;
    int sentWidth = 0;  // the encoding step's size now
    int sentHeight = 0;
    int step = 0;            // the effective encoding step (1 to 11), 0 before
    int rateStep = 0;        // the bit rate's step limit
    int cpuStep = 0;         // the processor load's step limit
    double frameRate = 0.0;  // the encoder's frame rate
    int bitRateKbps = 0;     // the encoder's bit rate
    int framesTaken = 0;     // frames the encoder took: coded and sent, or skipped
    int framesSkipped = 0;   // of those, skipped by the codec
    int picturesSent = 0;    // coded pictures sent (by their marker packets)
    int packetsSent = 0;
    int sendErrors = 0;
    double sentKbps = 0.0;  // RTP bytes sent over the sending time
    double sentFps = 0.0;   // pictures sent over the sending time
    int fastUpdatesServed = 0;
    int fastUpdatesAsked = 0;
    int packetsReceived = 0;
    int framesArrived = 0;     // whole frames received (marker packets)
    int framesReceived = 0;    // pictures decoded and published
    int beforeFirstIntra = 0;  // of those, decoded before any intra picture: nothing to refer to
    int framesFailed = 0;      // frames the decoder could not decode
    double receivedFps = 0.0;  // pictures decoded over the time the stream arrived
    int width = 0;             // the last picture received
    int height = 0;
    std::vector<std::string> sizesReceived;  // each size as it came, "WxH"
    bool measured = true;                    // false: pictures that carry no frame number
    int framesMatched = 0;                   // pictures whose frame number could be read
    double meanPsnrDb = 0.0;                 // luma, over the matched pictures
    double meanPublishMs = 0.0;              // frame's last packet to its picture's publication
    double maxPublishMs = 0.0;
    int snapshots = 0;  // PNG snapshots written
};

// What the probe asks of a call's video.
struct VideoChoices {
    int bitRate = 500000;                // 0: no video
    int codecType = 0;                   // Capability::TYPE_H264, _H263 or _H261 only; 0: all three
    bool presentation = false;           // the call offers the second stream (the presentation)
    bool present = false;                // this side presents on it (its screen)
    bool measure = true;                 // false: the far end sends a device, nothing is measured
    std::string snapshotDir;             // received pictures as PNG every 5 s, "" for none
    int patternWidth = kSendVideoWidth;  // the far camera's pattern size
    int patternHeight = kSendVideoHeight;
    double clockRate = 1.0;  // how fast the handlers' clock runs against real time
};

// The processor-load events of a producer (the process's load monitor)
// handed on to this gate's own listeners only once it is opened. A people
// video handler adds itself as the load's listener in its constructor; the
// probe's handler derives from it, and until the derived part is built the
// monitor's thread must not call into the object. Its maker opens the gate
// once the handler is whole; what happened before then is seen by the
// listeners' thread (the open flag is released and acquired).
//
// Threads: the source's events on its thread; open on the maker's.
class ProbeLoadGate : public EvEventProducer, public EvEventListener {
public:
    explicit ProbeLoadGate(EvEventProducer* source);
    // Leaves the source, waiting for a delivery in progress.
    ~ProbeLoadGate() override;
    ProbeLoadGate(const ProbeLoadGate&) = delete;
    ProbeLoadGate& operator=(const ProbeLoadGate&) = delete;

    void open() { open_.store(true, std::memory_order_release); }
    void onEvent(EvEvent* event) override;

private:
    EvEventProducer* const source_;
    std::atomic<bool> open_{false};
};

// A clock that runs `rate` times as fast as the monotonic clock from its
// making on: the handlers' 28 s bit-rate ramp passes in a short call.
class ProbeScaledClock : public MillisecondClock {
public:
    explicit ProbeScaledClock(double rate);
    uint32_t nowMs() const override;

private:
    const double rate_;
    const uint32_t startMs_;
};

class ProbeVideoFigures;

// The probe's bit rate on each video stream of a call (people video and
// presentation alike), set again whenever a stream starts or stops sending:
// the calls layer's call handler then shares the call's rate between the
// streams, where the probe sends each at its own rate.
// Threads: the handlers' call threads apply it; the probe's adds and clears.
class ProbeVideoRate {
public:
    explicit ProbeVideoRate(int bitRate);
    ~ProbeVideoRate();
    ProbeVideoRate(const ProbeVideoRate&) = delete;
    ProbeVideoRate& operator=(const ProbeVideoRate&) = delete;
    void add(const UniRef<MediumHandlerV>& handler);
    // Every handler's encoder at the rate.
    void apply();
    // Lets the handlers go: nothing is applied after it.
    void clear();

private:
    const int bitRate_;
    std::mutex mutex_;
    std::vector<UniRef<MediumHandlerV>> handlers_;  // under mutex_
};

// What a video handler of the probe's works with: the manager's services,
// its clock and the figures it counts into. The handler holds them as long
// as it lives, since its call handler may keep it after the probe's call
// has gone (its decoder thread still publishes through them then).
struct ProbeVideoHandlerParts {
    std::shared_ptr<MediumVideoLines> lines;
    std::shared_ptr<MillisecondClock> clock;
    std::shared_ptr<ProbeVideoFigures> figures;
};

// A video handler of the probe's (people video, or the presentation with
// presentation true) on the medium: the core's handler whose reports are
// counted into the parts' figures, and whose published people pictures are
// read back from `line`'s main composer. With a rate, each change of the
// medium's direction applies it once the owner has shared the output rate
// anew.
UniRef<MediumHandlerV> makeProbeVideoHandler(TlcMedium* medium, MediumHandlerOwner* owner,
                                             ProbeVideoHandlerParts parts, MediaCallLine* line,
                                             bool presentation,
                                             std::weak_ptr<ProbeVideoRate> rate = {});

// The counts of one stream, fed by its handler's threads and read by the
// probe's: every member locks or is atomic.
class ProbeVideoFigures {
public:
    ProbeVideoFigures(std::string side, const VideoChoices& choices, bool presentation);

    // ---- the handler's threads ----
    void encoderFrame(bool dropped);
    void packetSent(int result, int bytes, bool marker);
    void packetReceived(bool marker);
    void fastUpdateAsked() { fastUpdatesAsked_.fetch_add(1); }
    void fastUpdateServed() { fastUpdatesServed_.fetch_add(1); }
    // A decoded picture was published (or failed): the main composer's
    // picture (null: none to read) is measured. intra: the decoder took it
    // for an intra picture.
    void decoded(bool failed, bool intra, int width, int height, UniImgBuffer* shown);

    // Everything but what the handler itself answers (codec, step, rates).
    VideoReport report();

private:
    void snapshot(UniImgBuffer* shown, std::chrono::steady_clock::time_point now);
    // The luma PSNR of a picture against the pattern frame whose number it
    // shows where the place puts it (that number into number); -1 when the
    // number does not read.
    double patternPsnr(const uint8_t* picture, int stride, const PatternPlace& place, int* number);

    const std::string side_;
    const bool measure_;
    const std::string snapshotDir_;
    const int patternWidth_;
    const int patternHeight_;
    std::atomic<int> fastUpdatesAsked_{0};
    std::atomic<int> fastUpdatesServed_{0};
    std::mutex mutex_;
    int framesTaken_ = 0;
    int framesSkipped_ = 0;
    int picturesSent_ = 0;
    int packetsSent_ = 0;
    int sendErrors_ = 0;
    int64_t bytesSent_ = 0;
    std::chrono::steady_clock::time_point firstSend_{};
    std::chrono::steady_clock::time_point lastSend_{};
    int packetsReceived_ = 0;
    std::chrono::steady_clock::time_point firstReceived_{};
    std::chrono::steady_clock::time_point lastReceived_{};
    int framesArrived_ = 0;
    // The arrival times of whole frames not yet published (bounded).
    std::deque<std::chrono::steady_clock::time_point> arrivals_;
    double publishSumMs_ = 0.0;
    double publishMaxMs_ = 0.0;
    int published_ = 0;
    int framesReceived_ = 0;
    int beforeFirstIntra_ = 0;
    bool intraSeen_ = false;
    int framesFailed_ = 0;
    std::chrono::steady_clock::time_point firstDecoded_{};
    std::chrono::steady_clock::time_point lastDecoded_{};
    int width_ = 0;
    int height_ = 0;
    std::vector<std::string> sizes_;
    std::vector<uint8_t> reference_;
    // How the camera lands in pictures of placeWidth_ x placeHeight_.
    PatternPlace place_;
    int placeWidth_ = 0;
    int placeHeight_ = 0;
    int framesMatched_ = 0;
    double psnrSum_ = 0.0;
    int snapshots_ = 0;
};

}  // namespace callprobe
