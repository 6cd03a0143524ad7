#include "codec/dump/PacketQRVWriterV3.h"

#include "base/stream/ByteOrder.h"
#include "codec/dump/PacketQRV.h"

PacketQRVWriterV3::PacketQRVWriterV3(Writer* output, uint32_t tag)
    : Writer(KIND_PACKET_DUMP), output_(output), tag_(tag) {
    if (output_ != nullptr) output_->addRef();
}

PacketQRVWriterV3::~PacketQRVWriterV3() {
    uniReleaseAndClear(output_);
}

int PacketQRVWriterV3::writeBytes(const void* data, int size) {
    if (output_ == nullptr) return setLastError(OPEN_ERROR);
    return output_->writeBytes(data, size);
}

int PacketQRVWriterV3::writeRecord(const uint8_t* rtp, unsigned length, uint32_t code,
                                   uint32_t time) {
    if (length > static_cast<unsigned>(PacketQRV::kMaxBodyBytes) ||
        (rtp == nullptr && length > 0)) {
        return setLastError(INVALID_PARAMS);
    }
    uint8_t header[PacketQRV::kHeaderBytes];
    byte_order::writeU32(header, PacketQRV::kMagicV3);
    byte_order::writeU32(header + 4, tag_);
    byte_order::writeU32(header + 8, code);
    byte_order::writeU32(header + 12, time);
    byte_order::writeU32(header + 16, length >= 2 ? (rtp[1] >> 7) & 1u : 0u);
    byte_order::writeU32(header + 20, length);
    const int first = writeBytes(header, sizeof(header));
    if (first < 0) return first;
    if (length == 0) return first;
    const int second = writeBytes(rtp, static_cast<int>(length));
    if (second < 0) return second;
    return first + second;
}

int PacketQRVWriterV3::writePacket(const Packet* packet) {
    if (packet == nullptr) return setLastError(INVALID_PARAMS);
    return writeBytes(packet->getData(), packet->getLength());
}
