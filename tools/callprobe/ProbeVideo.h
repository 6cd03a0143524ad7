#pragma once

// The probe's video medium handler: it gives the call's video medium H.264
// (packetization mode 1) and, while the call is connected, sends a moving
// 640 x 360 test pattern at 15 frames a second through the H.264 front-end
// on the medium's RTP session; what arrives is rebuilt into an Annex B stream
// and decoded by DecoderAVH264 on a thread of its own. Both directions pass
// through the core's video engine (ProbeVideoEngine.h): the pattern enters
// as the camera and is sent from line 0's output; decoded pictures enter as
// line 0's remote video and are measured as the main composer holds them,
// and with a snapshot folder one of them is written as PNG every 5 seconds
// ("<side>-<seconds>s.png", the first at the first picture). Every pattern frame
// carries its number as a row of black and white blocks, so each received
// picture is measured against the very frame it was coded from, whatever
// the encoder skipped or the network lost. The receiving side asks for an
// intra picture (fast update) at the first packet, then at most once a
// second until one has been decoded, and again after a gap in the sequence
// numbers. With a device (ProbeVideoDevice.h) the camera or the screen is
// sent in the pattern's place; pictures that carry no frame number are then
// counted as decoded but not measured.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/object/UniRef.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/medium/TlcMediumListener.h"
#include "video/encoder/VideoEncoder.h"

class Capability;
class VideoEncoderH264;

namespace callprobe {

// The size and rate the probe sends, whatever the source.
constexpr int kSendVideoWidth = 640;
constexpr int kSendVideoHeight = 360;
constexpr double kSendVideoFps = 15.0;

// What one side's video carried.
struct VideoReport {
    bool negotiated = false;  // H.264 chosen for sending
    int payloadType = -1;
    int width = 0;
    int height = 0;
    double pacedFps = 0.0;  // the rate the front-end takes source frames at
    int framesTaken = 0;    // source frames the front-end took: coded and sent, or skipped
    int framesSkipped = 0;  // of those, skipped at the rate control's request
    int picturesSent = 0;   // coded pictures sent (access units, by their marker packets)
    int idrSent = 0;        // of those, IDR pictures
    int packetsSent = 0;
    int sendErrors = 0;
    double sentKbps = 0.0;  // RTP bytes sent over the sending time
    int fastUpdatesServed = 0;
    int packetsReceived = 0;
    int sequenceGaps = 0;
    double sentFps = 0.0;      // pictures sent over the sending time
    int framesReceived = 0;    // pictures decoded
    double receivedFps = 0.0;  // pictures decoded over the decoding time
    bool measured = true;      // false: the far end sends a device, nothing is measured
    int framesMatched = 0;     // of those, whose frame number could be read
    double meanPsnrDb = 0.0;   // luma, over the matched pictures
    int fastUpdatesAsked = 0;
    int snapshots = 0;  // PNG snapshots written
};

// Frame n of the moving test pattern, I420 of width x height, its number in
// the top rows: what the probe's cameras show and what each received picture
// is measured against.
void drawPatternFrame(unsigned n, int width, int height, uint8_t* i420);

class ProbeVideoReceiver;
class ProbeVideoEngine;
class ProbeVideoPath;

class ProbeVideo : public TlcMediumListener, public VideoEncoderOwner {
public:
    // source: the frames to send (a device), null for the test pattern; the
    // probe holds a reference to it while it sends.
    // measure false: the far end sends a device, whose pictures are only
    // counted (a flat picture would read as pattern frame 0).
    // snapshotDir: the folder of the received pictures' PNG snapshots, "" for none.
    // line: the call line of the endpoint's media manager (not owned, it
    // outlives the probe's video), null for an engine of the call's own.
    // sourceText: what the line output shows, for the report.
    ProbeVideo(std::string side, int bitRate, FrameProducer* source = nullptr, bool measure = true,
               std::string snapshotDir = "", ProbeVideoPath* line = nullptr,
               std::string sourceText = "");
    ~ProbeVideo() override;
    ProbeVideo(const ProbeVideo&) = delete;
    ProbeVideo& operator=(const ProbeVideo&) = delete;

    // The video medium's input capabilities: H.264, packetization mode 1.
    static void offerCapabilities(TlcMedium* medium);

    void attach(TlcMedium* medium);
    // Sending starts once the call is connected and H.264 is negotiated.
    void start();
    void stop();
    void detach();
    VideoReport report();

    // TlcMediumListener
    void onOutputCapSetChanged(const CapSet* set) override;
    void onRtpPacket(RtpSession* session, PacketRtp& packet, uint32_t arrivalMs) override;
    void onFastUpdateRequest() override;

    // VideoEncoderOwner
    void onEncoderFrame(int enabledAnnexes, bool dropped, int width, int height,
                        int frameType) override;
    int sendRtpPacket(PacketRtp& packet) override;
    uint32_t getRtpTimestampOffset() override { return timestampOffset_; }
    bool isPresentation() override { return false; }

private:
    void startEncoderIfReady();
    void startStarterLocked();
    void stopEncoder();

    const std::string side_;
    const int bitRate_;
    const uint32_t timestampOffset_;
    std::mutex mutex_;
    std::thread starter_;  // starts the decoder's thread and makes the encoder; started under
                           // mutex_ while running_
    UniRef<TlcMedium> medium_;
    UniRef<Capability> output_;  // the negotiated H.264 capability
    VideoEncoderH264* encoder_ = nullptr;
    FrameProducer* const device_;
    FrameProducer* source_ = nullptr;
    const std::string sourceText_;
    // Before the receiver: it outlives the receiver's decoder thread.
    std::unique_ptr<ProbeVideoEngine> ownEngine_;
    ProbeVideoPath* const engine_;
    std::unique_ptr<ProbeVideoReceiver> receiver_;
    bool running_ = false;
    uint16_t sequence_ = 1;
    int framesTaken_ = 0;
    int framesSkipped_ = 0;
    int picturesSent_ = 0;
    int idrSent_ = 0;
    bool idrInUnit_ = false;
    int packetsSent_ = 0;
    int sendErrors_ = 0;
    int64_t bytesSent_ = 0;
    std::chrono::steady_clock::time_point firstSend_{};
    std::chrono::steady_clock::time_point lastSend_{};
    std::atomic<int> fastUpdatesServed_{0};
};

}  // namespace callprobe
