#include "rtp/packet/RtcpReportBlock.h"

#include <cstdint>

#include "base/stream/ByteOrder.h"
#include "base/stream/Packet.h"

namespace {

constexpr int kOffsetFraction = 4;
constexpr int kOffsetCumulative = 5;
constexpr int kOffsetHighestSeq = 8;
constexpr int kOffsetJitter = 12;
constexpr int kOffsetLastSr = 16;
constexpr int kOffsetDelay = 20;

}  // namespace

int RtcpReportBlock::decode(const unsigned char* bytes, int available) {
    if (bytes == nullptr || available < SIZE) return Packet::RESULT_BUF_TOO_SMALL;
    ssrc_ = byte_order::readU32(bytes);
    fractionLost_ = bytes[kOffsetFraction];
    cumulativeLost_ = static_cast<int32_t>(byte_order::readU24(bytes + kOffsetCumulative));
    extHighestSeqNum_ = byte_order::readU32(bytes + kOffsetHighestSeq);
    jitter_ = byte_order::readU32(bytes + kOffsetJitter);
    lastSr_ = byte_order::readU32(bytes + kOffsetLastSr);
    delaySinceLastSr_ = byte_order::readU32(bytes + kOffsetDelay);
    return SIZE;
}

int RtcpReportBlock::encode(unsigned char* bytes, int available) const {
    if (bytes == nullptr || available < SIZE) return Packet::RESULT_BUF_TOO_SMALL;
    byte_order::writeU32(bytes, ssrc_);
    bytes[kOffsetFraction] = fractionLost_;
    byte_order::writeU24(bytes + kOffsetCumulative, static_cast<uint32_t>(cumulativeLost_));
    byte_order::writeU32(bytes + kOffsetHighestSeq, extHighestSeqNum_);
    byte_order::writeU32(bytes + kOffsetJitter, jitter_);
    byte_order::writeU32(bytes + kOffsetLastSr, lastSr_);
    byte_order::writeU32(bytes + kOffsetDelay, delaySinceLastSr_);
    return SIZE;
}

uint8_t RtcpReportBlock::computeFractionLost(int64_t expected, int64_t received) {
    if (expected <= 0 || expected < received) return 0;
    if (received < 0) received = 0;
    const int64_t lost = expected - received;
    // x 256 cannot overflow below this bound; beyond it the fraction is the same
    // when both counts are scaled down.
    constexpr int64_t kProductBound = INT64_MAX / 256;
    const int64_t fraction =
        lost <= kProductBound ? lost * 256 / expected : lost / (expected / 256);
    return static_cast<uint8_t>(fraction > 255 ? 255 : fraction);
}
