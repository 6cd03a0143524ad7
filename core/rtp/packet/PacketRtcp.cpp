#include "rtp/packet/PacketRtcp.h"

#include "base/stream/ByteOrder.h"

PacketRtcp::PacketRtcp(unsigned char* data, int size) : Packet(data, size) {}

bool PacketRtcp::isValid() const {
    return version_ == 2 && length_ >= getDeclaredSize();
}

unsigned char* PacketRtcp::getPayload() {
    return (data_ != nullptr && size_ >= HEADER_SIZE) ? data_ + HEADER_SIZE : nullptr;
}

int PacketRtcp::decode() {
    if (data_ == nullptr || length_ < HEADER_SIZE) return RESULT_BUF_TOO_SMALL;
    version_ = data_[0] >> 6;
    padding_ = (data_[0] & 0x20) != 0;
    packetType_ = data_[1];
    lengthWord_ = byte_order::readU16(data_ + 2);
    return HEADER_SIZE;
}

int PacketRtcp::encode() {
    if (!isValid()) return RESULT_INVALID;
    if (data_ == nullptr || size_ < HEADER_SIZE) return RESULT_BUF_TOO_SMALL;
    // The low 5 bits of byte 0 stay: the subclass writes its count there.
    data_[0] = static_cast<unsigned char>(((version_ & 0x03) << 6) | (padding_ ? 0x20 : 0) |
                                          (data_[0] & 0x1F));
    data_[1] = packetType_;
    byte_order::writeU16(data_ + 2, lengthWord_);
    return HEADER_SIZE;
}

void PacketRtcp::addToLengthWord(int words) {
    const int value = lengthWord_ + words;
    lengthWord_ = static_cast<uint16_t>(value < 0 ? 0 : (value > 0xFFFF ? 0xFFFF : value));
}
