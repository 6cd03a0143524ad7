#include "media/handler/MediumVideoFrameAssembly.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "base/logging/UniLogger.h"
#include "log/stats/MeasureRepo.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/queue/PacketsQRTP.h"

MediumVideoFrameAssembly::MediumVideoFrameAssembly(UniLogger* logger, const char* prefix)
    : logger_(logger), prefix_(prefix) {}

MediumVideoFrameAssembly::Outcome MediumVideoFrameAssembly::onPacket(const PacketRtp& packet,
                                                                     PacketsQRTP& decoderQueue) {
    const char* prefix = prefix_.c_str();
    Outcome outcome;
    const int sequence = packet.getSequenceNumber();
    const uint32_t timestamp = packet.getTimestamp();
    const bool marker = packet.getMarker();

    const int lastGood = lastRxSequence_;
    const int delta =
        lastGood < 0 ? 1 : static_cast<int16_t>(static_cast<uint16_t>(sequence - lastGood));
    lastRxSequence_ = sequence;
    // A new frame begins in sequence only where the packet before it, kept
    // or not, carried another timestamp: after a gap that took a frame's
    // first packet, the rest of that frame must not pass for a new one.
    const bool startsFrameInSequence = delta == 1 && timestamp != previousTimestamp_;
    const bool frameEndedBefore = previousMarker_;
    // One packet missing between a packet without the marker and one of a
    // new timestamp: the missing one was the frame before's last (its
    // marker), and this one starts a frame whole.
    const bool startsFrameAfterLostMarker =
        delta == 2 && timestamp != previousTimestamp_ && !frameEndedBefore;
    previousTimestamp_ = timestamp;
    previousMarker_ = marker;
    if (delta != 1) outcome.fastUpdate = true;

    if (discarding_) {
        if (marker) {
            discarding_ = false;
            logger_->debug(
                "%s: Frame change detected (RTP marker found). Next packets will be accepted.",
                prefix);
            outcome.dropped = true;
            return outcome;
        }
        if (!(startsFrameInSequence || startsFrameAfterLostMarker) ||
            timestamp == lastRxTimestamp_) {
            outcome.dropped = true;
            return outcome;
        }
        logger_->debug(
            "%s: Frame change detected (different RTP TS found). Start accepting packets.", prefix);
        discarding_ = false;
    }

    if (delta != 1) {
        logger_->warn("%s: Gap in sequence number: current=%d, last good=%d.", prefix, sequence,
                      lastGood);
        emptyFrame();
        // Only the last packet of the frame before is missing: this one,
        // which starts the next frame, is whole. When the frame before
        // ended with its marker, the missing packet was this frame's first:
        // kept, the frame reached the decoder damaged, and a decoder that
        // ends a picture at the next one's start code spoilt the picture
        // before as well.
        if (delta != 2 || timestamp == lastRxTimestamp_ || frameEndedBefore) {
            logger_->debug("%s: Packets will be discarded up to the next end of frame.", prefix);
            discarding_ = true;
            outcome.dropped = true;
            return outcome;
        }
    }

    const bool sameFrame = marker || timestamp == lastRxTimestamp_;
    const bool frameComplete = marker || timestamp != lastRxTimestamp_;
    bool failed = false;
    bool kept = false;
    if (sameFrame) {
        kept = pushFramePacket(packet, Where::BEFORE);
        failed = !kept;
    }
    if (frameComplete && !failed && !moveFrame(decoderQueue)) {
        failed = true;
        kept = false;
    }
    if (!sameFrame) {
        kept = pushFramePacket(packet, Where::AFTER);
        if (!kept) failed = true;
    }
    if (failed) {
        logger_->warn("%s: Emptying decoder queue.", prefix);
        decoderQueue.clear();
        // What the frame queue still holds belongs to a frame now being
        // discarded: handed over later it would be half a frame.
        emptyFrame();
        kept = false;
        discarding_ = true;
        outcome.decoderQueueEmptied = true;
        outcome.fastUpdate = true;
    }
    outcome.dropped = !kept;
    return outcome;
}

bool MediumVideoFrameAssembly::pushFramePacket(const PacketRtp& packet, Where where) {
    const int length = packet.getLength();
    if (!frameQ_.push(packet.getData(), length)) {
        logger_->warn("%s: Current frame RTP queue saturation. Dropping frame (%s frame copy).",
                      prefix_.c_str(), where == Where::BEFORE ? "before" : "after");
        emptyFrame();
        return false;
    }
    longestFramePacket_ = std::max(longestFramePacket_, length);
    lastRxTimestamp_ = packet.getTimestamp();
    return true;
}

bool MediumVideoFrameAssembly::moveFrame(PacketsQRTP& decoderQueue) {
    const char* prefix = prefix_.c_str();
    // Both queues keep a packet as the same record (its length, then its
    // bytes), so the frame queue's used bytes are what the frame takes in
    // the decoder queue. The decoder only ever frees room meanwhile.
    const int maxPackets = decoderQueue.getMaxPackets();
    const int freePlaces = maxPackets > 0 ? maxPackets - decoderQueue.getCount() : INT_MAX;
    if (frameQ_.getUsedSpace() > decoderQueue.getFreeSpace() || frameQ_.getCount() > freePlaces) {
        logger_->warn("%s: Decoder queue saturation. Dropping frame.", prefix);
        emptyFrame();
        return false;
    }
    // Refused before anything moves: moved packets may be decoded at once.
    if (longestFramePacket_ > kCopyBufferBytes) {
        logger_->error("%s: Decoder packet buffer not large enough. Emptying frame packets queue.",
                       prefix);
        emptyFrame();
        return false;
    }
    while (frameQ_.getCount() > 0) {
        const int length = frameQ_.pop(copyBuffer_, kCopyBufferBytes);
        if (length <= 0) {
            logger_->error(
                "%s: Decoder packet buffer not large enough. Emptying frame packets queue.",
                prefix);
            emptyFrame();
            return false;
        }
        if (!decoderQueue.push(copyBuffer_, length)) {
            logger_->warn("%s: Decoder queue saturation. Dropping input video packets.", prefix);
            emptyFrame();
            return false;
        }
    }
    longestFramePacket_ = 0;
    return true;
}

void MediumVideoFrameAssembly::emptyFrame() {
    frameQ_.clear();
    longestFramePacket_ = 0;
}

void MediumVideoFrameAssembly::clearFrame() {
    emptyFrame();
}

void MediumVideoFrameAssembly::restartSequence() {
    lastRxSequence_ = -1;
}

void MediumVideoFrameAssembly::sample(MeasureRepo* repo, int lineIndex,
                                      const PacketsQRTP& decoderQueue) const {
    if (repo == nullptr || !repo->isEnabled()) return;
    const struct {
        const char* suffix;
        int value;
    } samples[] = {
        {"curFramePacketsQ.contentSize", frameQ_.getUsedSpace()},
        {"curFramePacketsQ.packetNum", frameQ_.getCount()},
        {"inPacketsQ.contentSize", decoderQueue.getUsedSpace()},
        {"inPacketsQ.packetNum", decoderQueue.getCount()},
    };
    char name[96];
    for (const auto& one : samples) {
        std::snprintf(name, sizeof name, "video.rx.line.%d.%s", lineIndex, one.suffix);
        repo->pushValue(name, one.value);
    }
}
