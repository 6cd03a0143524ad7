#include "rtp/packet/PacketRtcpAPP_KV.h"

#include "base/stream/ByteOrder.h"

using byte_order::readU16;
using byte_order::writeU16;

namespace {

constexpr uint16_t kKvLengthWord = 4;  // 20 bytes: APP head and KV header
constexpr int kKvFlagsOffset = 12;
constexpr int kMessageTypeOffset = 14;
constexpr int kTransactionOffset = 16;
constexpr unsigned char kResponseBit = 0x10;
constexpr unsigned char kResponseRequestedBit = 0x08;
constexpr int kVersionShift = 5;

}  // namespace

PacketRtcpAPP_KV::PacketRtcpAPP_KV(unsigned char* data, int size) : PacketRtcpAPP(data, size) {
    setName("KV");
    setSubtype(0);
    lengthWord_ = kKvLengthWord;
}

bool PacketRtcpAPP_KV::isKvMessage(const unsigned char* data, int remaining) {
    return data != nullptr && remaining >= HEADER_SIZE && data[OFFSET_PACKET_TYPE] == PT_APP &&
           data[OFFSET_NAME] == 'K' && data[OFFSET_NAME + 1] == 'V' && data[OFFSET_NAME + 2] == 0;
}

bool PacketRtcpAPP_KV::isValid() const {
    return PacketRtcpAPP::isValid() && messageType_ <= MAX_MESSAGE_TYPE;
}

unsigned char* PacketRtcpAPP_KV::getPayload() {
    if (!isValid() || data_ == nullptr || size_ < HEADER_SIZE) return nullptr;
    return data_ + HEADER_SIZE;
}

int PacketRtcpAPP_KV::decode() {
    const int head = PacketRtcpAPP::decode();
    if (head < 0) return head;
    if (length_ < HEADER_SIZE) return RESULT_BUF_TOO_SMALL;
    const unsigned char flags = data_[kKvFlagsOffset];
    kvVersion_ = flags >> kVersionShift;
    response_ = (flags & kResponseBit) != 0;
    responseRequested_ = (flags & kResponseRequestedBit) != 0;
    messageType_ = readU16(data_ + kMessageTypeOffset);
    transactionId_ = readU16(data_ + kTransactionOffset);
    return HEADER_SIZE;
}

int PacketRtcpAPP_KV::encode() {
    const int head = PacketRtcpAPP::encode();
    if (head < 0) return head;
    if (size_ < HEADER_SIZE) return RESULT_BUF_TOO_SMALL;
    unsigned char flags = static_cast<unsigned char>(data_[kKvFlagsOffset] & 0x07);
    flags |= static_cast<unsigned char>((kvVersion_ & 0x07) << kVersionShift);
    if (response_) flags |= kResponseBit;
    if (responseRequested_) flags |= kResponseRequestedBit;
    data_[kKvFlagsOffset] = flags;
    writeU16(data_ + kMessageTypeOffset, messageType_);
    writeU16(data_ + kTransactionOffset, transactionId_);
    return HEADER_SIZE;
}
