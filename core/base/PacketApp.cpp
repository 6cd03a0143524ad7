#include "base/PacketApp.h"

#include <cstring>

namespace {

constexpr uint8_t kMagic[4] = {0x7F, 'A', 'P', 'P'};

uint32_t readBE32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint32_t readBE24(const unsigned char* p) {
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

void writeBE32(unsigned char* p, uint32_t value) {
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

void writeBE24(unsigned char* p, uint32_t value) {
    p[0] = static_cast<unsigned char>(value >> 16);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value);
}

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
    sequence_ = readBE32(data_ + kOffsetSequence);
    appName_ = readBE32(data_ + kOffsetAppName);
    param_ = data_[kOffsetParam];
    subtype_ = readBE24(data_ + kOffsetSubtype);
    return HEADER_SIZE;
}

int PacketApp::encode() {
    if (!isValid()) return RESULT_INVALID;
    if (size_ < HEADER_SIZE || data_ == nullptr) return RESULT_BUF_TOO_SMALL;
    std::memcpy(data_, magic_, sizeof magic_);
    writeBE32(data_ + kOffsetSequence, sequence_);
    writeBE32(data_ + kOffsetAppName, appName_);
    data_[kOffsetParam] = param_;
    writeBE24(data_ + kOffsetSubtype, subtype_);
    return HEADER_SIZE;
}
