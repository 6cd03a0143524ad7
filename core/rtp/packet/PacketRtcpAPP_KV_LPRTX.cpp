#include "rtp/packet/PacketRtcpAPP_KV_LPRTX.h"

#include "base/stream/ByteOrder.h"

using byte_order::readU32;
using byte_order::writeU32;

namespace {

constexpr uint16_t kLprtxLengthWord = 6;  // 28 bytes
constexpr int kFirstOffset = 20;
constexpr int kCountOffset = 24;

}  // namespace

PacketRtcpAPP_KV_LPRTX::PacketRtcpAPP_KV_LPRTX(unsigned char* data, int size)
    : PacketRtcpAPP_KV(data, size) {
    messageType_ = MSG_LPRTX;
    lengthWord_ = kLprtxLengthWord;
}

bool PacketRtcpAPP_KV_LPRTX::isValid() const {
    return PacketRtcpAPP_KV::isValid() && firstSequenceNumber_ >= 0 && count_ >= 1;
}

int PacketRtcpAPP_KV_LPRTX::decode() {
    const int header = PacketRtcpAPP_KV::decode();
    if (header < 0) return header;
    if (length_ < SIZE) return RESULT_BUF_TOO_SMALL;
    firstSequenceNumber_ = static_cast<int>(readU32(data_ + kFirstOffset));
    count_ = static_cast<int>(readU32(data_ + kCountOffset));
    return SIZE;
}

int PacketRtcpAPP_KV_LPRTX::encode() {
    const int header = PacketRtcpAPP_KV::encode();
    if (header < 0) return header;
    if (size_ < SIZE) return RESULT_BUF_TOO_SMALL;
    writeU32(data_ + kFirstOffset, static_cast<uint32_t>(firstSequenceNumber_));
    writeU32(data_ + kCountOffset, static_cast<uint32_t>(count_));
    return SIZE;
}
