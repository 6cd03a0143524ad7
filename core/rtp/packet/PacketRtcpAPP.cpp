#include "rtp/packet/PacketRtcpAPP.h"

#include <cstring>

#include "base/stream/ByteOrder.h"

namespace {

constexpr uint16_t kLengthWordAPP = 2;  // head, SSRC and name

}  // namespace

PacketRtcpAPP::PacketRtcpAPP(unsigned char* data, int size) : PacketRtcp(data, size) {
    packetType_ = PT_APP;
    lengthWord_ = kLengthWordAPP;
}

bool PacketRtcpAPP::isValid() const {
    return PacketRtcp::isValid() && packetType_ == PT_APP;
}

unsigned char* PacketRtcpAPP::getPayload() {
    if (!isValid() || data_ == nullptr || size_ < HEADER_SIZE) return nullptr;
    return data_ + HEADER_SIZE;
}

int PacketRtcpAPP::decode() {
    const int head = PacketRtcp::decode();
    if (head < 0) return head;
    if (length_ < HEADER_SIZE) return RESULT_BUF_TOO_SMALL;
    subtype_ = readCountField(data_);
    ssrc_ = byte_order::readU32(data_ + OFFSET_SSRC);
    std::memcpy(name_, data_ + OFFSET_NAME, NAME_SIZE);
    name_[NAME_SIZE] = '\0';
    return HEADER_SIZE;
}

int PacketRtcpAPP::encode() {
    const int head = PacketRtcp::encode();
    if (head < 0) return head;
    if (size_ < HEADER_SIZE) return RESULT_BUF_TOO_SMALL;
    writeCountField(data_, subtype_);
    byte_order::writeU32(data_ + OFFSET_SSRC, ssrc_);
    // Only ASCII travels in the name; short names are filled with zeros.
    const size_t nameLength = std::strlen(name_);
    for (int i = 0; i < NAME_SIZE; ++i) {
        const auto c = static_cast<unsigned char>(name_[i]);
        data_[OFFSET_NAME + i] =
            (static_cast<size_t>(i) < nameLength && c < 0x80) ? c : static_cast<unsigned char>(0);
    }
    return HEADER_SIZE;
}

void PacketRtcpAPP::setName(const char* name) {
    std::memset(name_, 0, sizeof name_);
    if (name == nullptr) return;
    for (int i = 0; i < NAME_SIZE && name[i] != '\0'; ++i) name_[i] = name[i];
}
