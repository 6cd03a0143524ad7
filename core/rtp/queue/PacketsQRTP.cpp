#include "rtp/queue/PacketsQRTP.h"

#include <cstdint>

#include "base/logging/UniLogger.h"
#include "base/stream/ByteOrder.h"
#include "base/time/MillisecondClock.h"
#include "rtp/packet/RtpHeader.h"

namespace {

constexpr int kMarkerOffset = 1;
constexpr int kSsrcOffset = 8;
// What pop needs of the head packet: marker, sequence number and timestamp.
constexpr int kHeadPeekSize = 8;
// A marker packet this many seconds of RTP time past the last popped one is
// a jump, not a frame to wait for.
constexpr uint32_t kJumpSeconds = 10;

}  // namespace

PacketsQRTP::PacketsQRTP(int maxPackets, int capacityBytes, bool locked, int playoutDelayMs,
                         int clockRate)
    : FifoPacketsQ(maxPackets, capacityBytes, locked),
      playoutDelayMs_(playoutDelayMs > 0 ? playoutDelayMs : 0),
      clockRate_(clockRate > 0 ? clockRate : kDefaultClockRate),
      // At least one tick per ms, so that a clock below 1 kHz cannot divide by zero.
      ticksPerMs_(clockRate_ >= 1000 ? clockRate_ / 1000 : 1),
      logger_(UniLogger::getLogger("PacketsQRTP")) {}

PacketsQRTP::~PacketsQRTP() = default;

uint32_t PacketsQRTP::nowMs() const {
    return MillisecondClock::monotonicNowMs();
}

bool PacketsQRTP::push(const void* data, int size) {
    if (!data || size < kRtpHeaderSize) return false;
    const auto* packet = static_cast<const unsigned char*>(data);
    QueueLock lock(*this);
    const uint32_t now = nowMs();
    const uint32_t rtpTime = byte_order::readU32(packet + RtpHeader::OFFSET_TIMESTAMP);
    const uint16_t sequenceNumber = byte_order::readU16(packet + RtpHeader::OFFSET_SEQUENCE);
    const uint32_t ssrc = byte_order::readU32(packet + kSsrcOffset);

    // A step backwards wraps to a huge gap, which re-anchors like a long pause.
    uint32_t gap = (rtpTime - lastPushedRtpTime_) / static_cast<uint32_t>(ticksPerMs_);
    lastPushedRtpTime_ = rtpTime;
    if (first_) {
        first_ = false;
        baseRtpTime_ = rtpTime;
        baseWallTime_ = now;
        ssrc_ = ssrc;
        gap = 0;
    }
    if (!FifoPacketsQ::push(data, size)) return false;

    bool anchor = gap > kMaxGapMs || ssrc != ssrc_ || resetRequested_;
    if (!resyncPending_ && now - baseWallTime_ > static_cast<uint32_t>(reanchorIntervalMs_)) {
        anchor = true;
    }
    if (anchor) takeNewAnchor(sequenceNumber, rtpTime, now, ssrc);
    return true;
}

bool PacketsQRTP::getAnchor(uint32_t& wallMs, uint32_t& rtpTime) const {
    QueueLock lock(*this);
    if (first_) return false;
    wallMs = baseWallTime_;
    rtpTime = baseRtpTime_;
    return true;
}

void PacketsQRTP::takeNewAnchor(uint16_t sequenceNumber, uint32_t rtpTime, uint32_t wallTime,
                                uint32_t ssrc) {
    resyncPending_ = true;
    resetRequested_ = false;
    resyncSequenceNumber_ = sequenceNumber;
    resyncRtpTime_ = rtpTime;
    resyncWallTime_ = wallTime;
    ssrc_ = ssrc;
}

int PacketsQRTP::pop(void* buffer, int size) {
    QueueLock lock(*this);
    if (first_) return 0;
    unsigned char head[kHeadPeekSize];
    if (peek(head, kHeadPeekSize) < kHeadPeekSize) return 0;
    const bool marker = (head[kMarkerOffset] & RtpHeader::MARKER_BIT) != 0;
    const uint16_t sequenceNumber = byte_order::readU16(head + RtpHeader::OFFSET_SEQUENCE);
    const uint32_t rtpTime = byte_order::readU32(head + RtpHeader::OFFSET_TIMESTAMP);

    if (resyncPending_ && sequenceNumber == resyncSequenceNumber_) {
        baseRtpTime_ = resyncRtpTime_;
        baseWallTime_ = resyncWallTime_;
        resyncPending_ = false;
    }
    const uint32_t now = nowMs();
    const uint32_t elapsed = now - baseWallTime_;
    uint32_t rtpDelay = (rtpTime - baseRtpTime_) / static_cast<uint32_t>(ticksPerMs_);
    if (rtpDelay > kMaxRtpDelayMs) rtpDelay = 0;
    const uint32_t releaseAfter = rtpDelay + static_cast<uint32_t>(playoutDelayMs_);

    const bool noJump =
        rtpTime - lastPoppedRtpTime_ < kJumpSeconds * static_cast<uint32_t>(clockRate_);
    if (marker && noJump && releaseAfter > elapsed) {
        const uint32_t remaining = releaseAfter - elapsed;
        const int level =
            remaining <= kAwaitWarnMs ? UniLogger::LEVEL_DEBUG : UniLogger::LEVEL_WARN;
        if (logger_->isEnabledFor(level)) {
            const char* format =
                "RTP AWAITING SN %d delayNow=%u ms, delayRTP=%u ms, delta=%u ms numPackets=%d.";
            if (level == UniLogger::LEVEL_DEBUG) {
                logger_->debug(format, sequenceNumber, elapsed, rtpDelay, remaining, getCount());
            } else {
                logger_->warn(format, sequenceNumber, elapsed, rtpDelay, remaining, getCount());
            }
        }
        return 0;
    }
    const int length = FifoPacketsQ::pop(buffer, size);
    if (length < 0) {
        // The caller's buffer cannot take the head packet: it is lost.
        dropNext();
        return -1;
    }
    if (length > 0) lastPoppedRtpTime_ = rtpTime;
    return length;
}

void PacketsQRTP::clear() {
    QueueLock lock(*this);
    FifoPacketsQ::clear();
    resetRequested_ = true;
}

void PacketsQRTP::keepOldestFrame() {
    QueueLock lock(*this);
    const int count = getCount();
    const int used = ring().getUsedSpace();
    int offset = 0;
    // The newest packet closing the first frame would keep everything: that
    // case, like a queue without a marker, empties the queue.
    for (int n = 1; n < count; ++n) {
        int32_t length = 0;
        unsigned char flags = 0;
        if (ring().peek(&length, LENGTH_PREFIX_SIZE, offset) < LENGTH_PREFIX_SIZE ||
            length <= kMarkerOffset || length > used - offset - LENGTH_PREFIX_SIZE ||
            ring().peek(&flags, 1, offset + LENGTH_PREFIX_SIZE + kMarkerOffset) < 1) {
            break;
        }
        offset += LENGTH_PREFIX_SIZE + length;
        if (flags & RtpHeader::MARKER_BIT) {
            ring().truncate(offset);
            setCount(n);
            resetRequested_ = true;
            return;
        }
    }
    clear();
}
