#pragma once

#include <cstdint>

#include "base/container/FifoPacketsQ.h"
#include "base/text/UniStr.h"

class MeasureRepo;
class PacketRtp;
class PacketsQRTP;
class UniLogger;

// The frame assembly of a video handler's received RTP: packets gather in a
// frame queue until their frame is complete (the marker bit, or a packet with
// another timestamp), and only whole frames move into the decoder's packet
// queue, as the RTP packets they arrived as (header and all: the decoder's
// stream reader parses them). A sequence gap loses the frame being
// assembled; unless the gap is the one packet that ended the previous frame,
// packets are then dropped until the damaged frame is over:
//
//   while discarding        marker set: the damaged frame ends here (dropped)
//                           no marker, in sequence, a new timestamp: a new
//                           frame begins here (kept)
//                           anything else: dropped
//
// A frame that cannot be handed over whole (the decoder queue lacks room for
// it, a packet larger than the move buffer, the frame queue full) empties the
// decoder queue, so the decoder never sees half a frame, and the frame's
// remaining packets are discarded. Every loss asks the handler for a fast
// update: the sender refreshes with a key frame, nothing is repaired here.
//
// The video handler owns one, calls it on the RTP receive thread with the
// medium mutex held and does the fast-update request itself: nothing here
// locks, runs a thread or touches the medium. Lines go to logger, each
// starting with prefix (the handler's description).
class MediumVideoFrameAssembly {
public:
    // The frame queue.
    static constexpr int kFramePackets = 600;
    static constexpr int kFrameBytes = 204800;
    // Packets move through this buffer; a larger one cannot be handed over.
    static constexpr int kCopyBufferBytes = 16384;

    struct Outcome {
        bool fastUpdate = false;  // the handler calls requestFastUpdate (once per packet at most)
        bool decoderQueueEmptied = false;
        bool dropped = false;  // the packet reached neither the frame queue nor the decoder queue
    };

    MediumVideoFrameAssembly(UniLogger* logger, const char* prefix);

    // One received packet: gap detection, discarding, assembly, and the move
    // of a complete frame into decoderQueue.
    Outcome onPacket(const PacketRtp& packet, PacketsQRTP& decoderQueue);
    // Direction without RX: empties the frame being assembled.
    void clearFrame();
    // Direction without TX: the next packet starts sequence tracking again.
    void restartSequence();
    // The four numeric samples of both queues' contents, named with the line
    // index, when repo samples at all.
    void sample(MeasureRepo* repo, int lineIndex, const PacketsQRTP& decoderQueue) const;

    bool isDiscarding() const { return discarding_; }
    // Packets of the frame being assembled, and the bytes they take in the
    // frame queue (each with the queue's 4-byte length).
    int framePackets() const { return frameQ_.getCount(); }
    int frameBytes() const { return frameQ_.getUsedSpace(); }
    // -1 before the first packet and after restartSequence.
    int32_t lastSequence() const { return lastRxSequence_; }
    // The timestamp of the frame being assembled (of the last one pushed).
    uint32_t lastTimestamp() const { return lastRxTimestamp_; }

private:
    enum class Where { BEFORE, AFTER };

    // Into the frame queue; on success the frame's timestamp is the packet's.
    // A full queue loses the whole frame: false.
    bool pushFramePacket(const PacketRtp& packet, Where where);
    // Moves the frame queue into the decoder queue whole; false (the frame
    // lost) when it cannot.
    bool moveFrame(PacketsQRTP& decoderQueue);
    void emptyFrame();

    UniLogger* logger_;
    UniStr prefix_;
    FifoPacketsQ frameQ_{kFramePackets, kFrameBytes, false};
    // The longest packet in the frame queue: a frame with a packet that the
    // move buffer cannot take is refused before any of it moves.
    int longestFramePacket_ = 0;
    bool discarding_ = false;
    int32_t lastRxSequence_ = -1;
    uint32_t lastRxTimestamp_ = 0;
    // The timestamp of the packet received last, kept or not.
    uint32_t previousTimestamp_ = 0;
    // The packet before this one ended a frame.
    bool previousMarker_ = false;
    unsigned char copyBuffer_[kCopyBufferBytes];
};
