#include "codec/dump/PacketQRV.h"

#include <cstring>

#include "base/stream/ByteOrder.h"

namespace {

constexpr int kOffsetTag = 4;
constexpr int kOffsetCode = 8;
constexpr int kOffsetTime = 12;
constexpr int kOffsetMarker = 16;
constexpr int kOffsetLength = 20;
constexpr int kOffsetTimeV1 = 0;
constexpr int kOffsetMarkerV1 = 4;
constexpr int kOffsetLengthV1 = 8;

bool hasMagic(int version) {
    return version == 2 || version == 3;
}

}  // namespace

PacketQRV::PacketQRV(uint32_t time, uint32_t marker, uint32_t length, int version)
    : Packet(buffer_, static_cast<int>(sizeof(buffer_))),
      version_(version),
      time_(time),
      marker_(marker),
      length_(length > static_cast<uint32_t>(kMaxBodyBytes) ? kMaxBodyBytes : length) {
    std::memset(buffer_, 0, kHeaderBytes);
    writeHeader();
    payload_ = getPayload();
    setLength(length_);
}

unsigned char* PacketQRV::getPayload() {
    return hasMagic(version_) ? buffer_ + kHeaderBytes : buffer_;
}

const char* PacketQRV::getName() const {
    switch (version_) {
        case 1:
            return "QRV1";
        case 2:
            return "QRV2";
        case 3:
            return "QRV3";
        default:
            return "QRV?";
    }
}

void PacketQRV::writeHeader() {
    if (hasMagic(version_)) {
        byte_order::writeU32(buffer_, version_ == 2 ? kMagicV2 : kMagicV3);
        byte_order::writeU32(buffer_ + kOffsetTag, tag_);
        byte_order::writeU32(buffer_ + kOffsetCode, code_);
        byte_order::writeU32(buffer_ + kOffsetTime, time_);
        byte_order::writeU32(buffer_ + kOffsetMarker, marker_);
        byte_order::writeU32(buffer_ + kOffsetLength, length_);
    } else {
        byte_order::writeU32(buffer_ + kOffsetTimeV1, time_);
        byte_order::writeU32(buffer_ + kOffsetMarkerV1, marker_);
        byte_order::writeU32(buffer_ + kOffsetLengthV1, length_);
    }
}

void PacketQRV::setTime(uint32_t time) {
    time_ = time;
    byte_order::writeU32(buffer_ + (hasMagic(version_) ? kOffsetTime : kOffsetTimeV1), time);
}

void PacketQRV::setMarker(uint32_t marker) {
    marker_ = marker;
    byte_order::writeU32(buffer_ + (hasMagic(version_) ? kOffsetMarker : kOffsetMarkerV1), marker);
}

void PacketQRV::setVersion(int version) {
    version_ = version;
    writeHeader();
    payload_ = getPayload();
    setLength(length_);
}

void PacketQRV::setTag(uint32_t tag) {
    if (!hasMagic(version_)) return;
    tag_ = tag;
    byte_order::writeU32(buffer_ + kOffsetTag, tag);
}

void PacketQRV::setCode(uint32_t code) {
    if (!hasMagic(version_)) return;
    code_ = code;
    byte_order::writeU32(buffer_ + kOffsetCode, code);
}

void PacketQRV::setLength(uint32_t length) {
    if (length > static_cast<uint32_t>(kMaxBodyBytes)) length = kMaxBodyBytes;
    length_ = length;
    byte_order::writeU32(buffer_ + (hasMagic(version_) ? kOffsetLength : kOffsetLengthV1), length);
    Packet::setLength((hasMagic(version_) ? kHeaderBytes : 0) + static_cast<int>(length_));
}
