#include "rtp/packet/PacketRtcpFB.h"

#include "base/stream/ByteOrder.h"

using byte_order::fits;
using byte_order::readU32;
using byte_order::writeU32;

PacketRtcpFB::PacketRtcpFB(unsigned char* data, int size) : PacketRtcp(data, size) {}

void PacketRtcpFB::initMessage(uint8_t packetType, int format) {
    packetType_ = packetType;
    format_ = format;
    lengthWord_ = HEAD_LENGTH_WORD;
}

unsigned char* PacketRtcpFB::getPayload() {
    return payloadAfter(0);
}

unsigned char* PacketRtcpFB::payloadAfter(int skip) {
    if (data_ == nullptr || skip < 0 || !fits(HEADER_SIZE, skip, size_)) return nullptr;
    return data_ + HEADER_SIZE + skip;
}

int PacketRtcpFB::decode() {
    const int head = PacketRtcp::decode();
    if (head < 0) return head;
    if (length_ < HEADER_SIZE) return RESULT_BUF_TOO_SMALL;
    format_ = readCountField(data_);
    packetSenderSsrc_ = readU32(data_ + 4);
    mediaSourceSsrc_ = readU32(data_ + 8);
    return HEADER_SIZE;
}

int PacketRtcpFB::encode() {
    const int head = PacketRtcp::encode();
    if (head < 0) return head;
    if (size_ < HEADER_SIZE) return RESULT_BUF_TOO_SMALL;
    writeCountField(data_, format_);
    writeU32(data_ + 4, packetSenderSsrc_);
    writeU32(data_ + 8, mediaSourceSsrc_);
    return HEADER_SIZE;
}
