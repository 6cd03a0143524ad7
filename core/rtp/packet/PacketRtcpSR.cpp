#include "rtp/packet/PacketRtcpSR.h"

#include "base/stream/ByteOrder.h"

namespace {

constexpr uint16_t kLengthWordSR = 6;  // head, SSRC and sender info
constexpr int kOffsetRtpTimestamp = 8;
constexpr int kOffsetPacketCount = 12;
constexpr int kOffsetOctetCount = 16;

}  // namespace

PacketRtcpSR::PacketRtcpSR(unsigned char* data, int size)
    : PacketRtcpRR(data, size, PT_SR, kLengthWordSR, SENDER_INFO_SIZE) {}

bool PacketRtcpSR::isValid() const {
    return PacketRtcp::isValid() && packetType_ == PT_SR;
}

int PacketRtcpSR::decodeSenderInfo(const unsigned char* bytes, int available) {
    if (bytes == nullptr || available < SENDER_INFO_SIZE) return RESULT_BUF_TOO_SMALL;
    ntpTimestamp_ = byte_order::readU64(bytes);
    rtpTimestamp_ = byte_order::readU32(bytes + kOffsetRtpTimestamp);
    senderPacketCount_ = byte_order::readU32(bytes + kOffsetPacketCount);
    senderOctetCount_ = byte_order::readU32(bytes + kOffsetOctetCount);
    return SENDER_INFO_SIZE;
}

int PacketRtcpSR::encodeSenderInfo(unsigned char* bytes, int available) {
    if (bytes == nullptr || available < SENDER_INFO_SIZE) return RESULT_BUF_TOO_SMALL;
    byte_order::writeU64(bytes, ntpTimestamp_);
    byte_order::writeU32(bytes + kOffsetRtpTimestamp, rtpTimestamp_);
    byte_order::writeU32(bytes + kOffsetPacketCount, senderPacketCount_);
    byte_order::writeU32(bytes + kOffsetOctetCount, senderOctetCount_);
    return SENDER_INFO_SIZE;
}
