#pragma once

#include <cstdint>

#include "base/container/FifoPacketsQ.h"
#include "base/object/ReferencedObject.h"

class UniLogger;

// The video receive queue between an RTP session and the video decoder: raw
// RTP packets in a byte ring, released a frame at a time at a fixed playout
// delay after an anchor packet's arrival.
//
// A packet without the marker bit leaves as soon as it is asked for; a
// frame's last packet (marker set) is held until
//     base wall time + (its RTP time - base RTP time) + playout delay.
// The anchor (base wall time, base RTP time) is taken from the first packet
// and renewed every 10 s, after a gap of more than 10 s, on an SSRC change
// and after clear() or keepOldestFrame(); a new anchor takes effect when its
// packet reaches the head of the queue. Times and timestamps wrap as unsigned
// 32-bit values.
//
// Reference counted: the video medium handler pushes on the receive side and
// the decoder's reader pops on the decoder thread, both holding a reference.
class PacketsQRTP : public FifoPacketsQ, public ReferencedObject {
public:
    static constexpr int kRtpHeaderSize = 12;
    static constexpr int kDefaultClockRate = 90000;
    // A gap between pushed timestamps above this many ms re-anchors.
    static constexpr uint32_t kMaxGapMs = 10000;
    static constexpr int kReanchorIntervalMs = 10000;
    // rtpDelay above this many ms is taken as 0.
    static constexpr uint32_t kMaxRtpDelayMs = 100000;
    // A wait above this many ms is logged as a warning, not debug.
    static constexpr uint32_t kAwaitWarnMs = 200;

    // The video medium handler's settings: 600 packets, 409600 bytes, locked,
    // the "video.fixedDelay" playout delay (200 ms by default), 90000 Hz.
    static constexpr int kVideoMaxPackets = 600;
    static constexpr int kVideoRingBytes = 409600;
    static constexpr int kVideoDefaultDelayMs = 200;

    // clockRate <= 0 means 90000 Hz.
    PacketsQRTP(int maxPackets, int capacityBytes, bool locked, int playoutDelayMs, int clockRate);

    // False for a packet shorter than an RTP header or one that does not fit.
    bool push(const void* data, int size) override;
    // The head packet's length after copying it to `buffer`; 0 when the queue
    // is empty or the head is a frame's last packet whose time has not come;
    // -1 when `size` is below the head packet's length (the packet is dropped).
    int pop(void* buffer, int size) override;
    // Empties the queue and asks for a new anchor at the next push.
    void clear() override;
    // Keeps only the oldest complete frame (up to and including the first
    // packet with the marker bit) and asks for a new anchor; empties the queue
    // when no packet before the newest one carries the marker bit.
    void keepOldestFrame();

    int getPlayoutDelay() const { return playoutDelayMs_; }
    // The anchor in use (base wall time, base RTP time): a frame of RTP time
    // T leaves at wallMs + (T - rtpTime) / clock + the playout delay. False
    // before the first push.
    bool getAnchor(uint32_t& wallMs, uint32_t& rtpTime) const;
    int getClockRate() const { return clockRate_; }

protected:
    ~PacketsQRTP() override;

    // Milliseconds of the runtime's monotonic clock; tests replace it.
    virtual uint32_t nowMs() const;

private:
    // Called with the queue lock held.
    void takeNewAnchor(uint16_t sequenceNumber, uint32_t rtpTime, uint32_t wallTime, uint32_t ssrc);

    const int playoutDelayMs_;
    const int clockRate_;
    const int ticksPerMs_;
    UniLogger* const logger_;
    uint32_t baseWallTime_ = 0;
    bool first_ = true;
    bool resyncPending_ = false;
    uint16_t resyncSequenceNumber_ = 0;
    uint32_t resyncWallTime_ = 0;
    uint32_t resyncRtpTime_ = 0;
    uint32_t ssrc_ = 0;
    uint32_t baseRtpTime_ = 0;
    uint32_t lastPushedRtpTime_ = 0;
    uint32_t lastPoppedRtpTime_ = 0;
    const int reanchorIntervalMs_ = kReanchorIntervalMs;
    bool resetRequested_ = false;
};
