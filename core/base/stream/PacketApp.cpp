#include "base/stream/PacketApp.h"

#include <cstring>

#include "base/stream/ByteOrder.h"

namespace {

constexpr uint8_t kMagic[4] = {0x7F, 'A', 'P', 'P'};

// Header offsets (see the table in PacketApp.h).
constexpr int kOffsetSequence = 4;
constexpr int kOffsetAppName = 8;
constexpr int kOffsetParam = 12;
constexpr int kOffsetSubtype = 13;

}  // namespace

PacketApp::PacketApp(unsigned char* data, int size) : Packet(data, size) {
    std::memcpy(magic_, kMagic, sizeof magic_);
}

bool PacketApp::isValid() const {
    return std::memcmp(magic_, kMagic, sizeof magic_) == 0;
}

unsigned char* PacketApp::getPayload() {
    return size_ >= HEADER_SIZE ? data_ + HEADER_SIZE : nullptr;
}

int PacketApp::decode() {
    if (length_ < HEADER_SIZE || data_ == nullptr) return RESULT_BUF_TOO_SMALL;
    // The magic is kept as found: isValid() judges it, decoding does not.
    std::memcpy(magic_, data_, sizeof magic_);
    sequence_ = byte_order::readU32(data_ + kOffsetSequence);
    appName_ = byte_order::readU32(data_ + kOffsetAppName);
    param_ = data_[kOffsetParam];
    subtype_ = byte_order::readU24(data_ + kOffsetSubtype);
    return HEADER_SIZE;
}

int PacketApp::encode() {
    if (!isValid()) return RESULT_INVALID;
    if (size_ < HEADER_SIZE || data_ == nullptr) return RESULT_BUF_TOO_SMALL;
    std::memcpy(data_, magic_, sizeof magic_);
    byte_order::writeU32(data_ + kOffsetSequence, sequence_);
    byte_order::writeU32(data_ + kOffsetAppName, appName_);
    data_[kOffsetParam] = param_;
    byte_order::writeU24(data_ + kOffsetSubtype, subtype_);
    return HEADER_SIZE;
}
