#include "rtp/PacketRtcpSR.h"

#include "rtp/detail/RtpWire.h"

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
    ntpTimestamp_ = rtp_wire::readU64(bytes);
    rtpTimestamp_ = rtp_wire::readU32(bytes + kOffsetRtpTimestamp);
    senderPacketCount_ = rtp_wire::readU32(bytes + kOffsetPacketCount);
    senderOctetCount_ = rtp_wire::readU32(bytes + kOffsetOctetCount);
    return SENDER_INFO_SIZE;
}

int PacketRtcpSR::encodeSenderInfo(unsigned char* bytes, int available) {
    if (bytes == nullptr || available < SENDER_INFO_SIZE) return RESULT_BUF_TOO_SMALL;
    rtp_wire::writeU64(bytes, ntpTimestamp_);
    rtp_wire::writeU32(bytes + kOffsetRtpTimestamp, rtpTimestamp_);
    rtp_wire::writeU32(bytes + kOffsetPacketCount, senderPacketCount_);
    rtp_wire::writeU32(bytes + kOffsetOctetCount, senderOctetCount_);
    return SENDER_INFO_SIZE;
}
