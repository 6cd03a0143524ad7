#include "rtp/fec/PacketRtp_FEC.h"

#include <cstring>

#include "base/stream/ByteOrder.h"
#include "rtp/shared/RtpDemux.h"

using byte_order::readU16;
using byte_order::readU24;
using byte_order::readU32;
using byte_order::writeU16;
using byte_order::writeU24;
using byte_order::writeU32;

namespace {

// FEC header fields.
constexpr int kOffsetSnBase = 12;
constexpr int kOffsetLengthRecovery = 14;
constexpr int kOffsetPtRecovery = 16;
constexpr int kOffsetMask = 17;
constexpr int kOffsetTsRecovery = 20;
// While a group accumulates, the XOR of the media headers lies where the FEC
// header will be written: byte 12 holds the XOR of byte 0 (V, P, X, CC),
// byte 13 of byte 1 (M, PT), bytes 16-19 of the timestamps.
constexpr int kAccumulatedByte0 = 12;
constexpr int kAccumulatedByte1 = 13;
constexpr int kAccumulatedTimestamp = 16;

constexpr unsigned char kRecoveryBits = 0x3F;  // P, X, CC
constexpr unsigned char kEBit = 0x80;

}  // namespace

PacketRtp_FEC::PacketRtp_FEC(unsigned char* data, int size) : PacketRtp(data, size) {}

bool PacketRtp_FEC::isValid() const {
    return getPayloadLength() >= 0;
}

unsigned char* PacketRtp_FEC::getPayload() {
    if (data_ == nullptr || !byte_order::fits(HEADER_SIZE, 0, size_)) return nullptr;
    return data_ + HEADER_SIZE;
}

int PacketRtp_FEC::getPayloadLength() const {
    return length_ - HEADER_SIZE;
}

int PacketRtp_FEC::decode() {
    if (data_ == nullptr || length_ < HEADER_SIZE) return RESULT_BUF_TOO_SMALL;
    const unsigned char* p = data_;
    const unsigned char b0 = p[0];
    const unsigned char b1 = p[1];
    header_.version = b0 >> 6;
    header_.padding = (b0 & 0x20) != 0;
    header_.extension = false;
    header_.csrcCount = 0;
    header_.marker = (b1 & RtpHeader::MARKER_BIT) != 0;
    header_.payloadType = b1 & 0x7F;
    header_.sequenceNumber = readU16(p + RtpHeader::OFFSET_SEQUENCE);
    header_.timestamp = readU32(p + RtpHeader::OFFSET_TIMESTAMP);
    header_.ssrc = readU32(p + RtpHeader::OFFSET_SSRC);
    header_.extensionProfile = 0;
    header_.extensionLength = 0;
    header_.paddingCount = 0;

    snBase_ = readU16(p + kOffsetSnBase);
    lengthRecovery_ = readU16(p + kOffsetLengthRecovery);
    e_ = (p[kOffsetPtRecovery] & kEBit) != 0;
    ptRecovery_ = p[kOffsetPtRecovery] & 0x7F;
    mask_ = readU24(p + kOffsetMask);
    tsRecovery_ = readU32(p + kOffsetTsRecovery);
    return HEADER_SIZE;
}

int PacketRtp_FEC::encode() {
    return RESULT_UPDATE_ERROR_NOT_SUPPORTED;
}

void PacketRtp_FEC::reset() {
    if (data_ != nullptr && size_ > FIXED_HEADER_SIZE) {
        std::memset(data_ + FIXED_HEADER_SIZE, 0, static_cast<size_t>(size_ - FIXED_HEADER_SIZE));
    }
    length_ = 0;
    lengthRecovery_ = 0;
    snBase_ = -1;
    mask_ = 0;
}

int PacketRtp_FEC::getProtectedCount() const {
    return __builtin_popcount(mask_);
}

bool PacketRtp_FEC::protects(int offset) const {
    return offset >= 0 && offset < MAX_SPAN && (mask_ & (1u << offset)) != 0;
}

int PacketRtp_FEC::addPacket(const PacketRtp& media) {
    const unsigned char* bytes = media.getData();
    const int n = media.getLength();
    if (data_ == nullptr || bytes == nullptr || n < FIXED_HEADER_SIZE) return ADD_TOO_LONG;
    // Media byte i goes to byte 12 + i: the group needs n + 12 bytes.
    const bool fits = n <= size_ - FIXED_HEADER_SIZE;
    const uint16_t sn = media.getSequenceNumber();
    int bit = 0;
    if (snBase_ < 0) {
        if (!fits) return ADD_TOO_LONG;
        snBase_ = sn;
    } else {
        bit = static_cast<uint16_t>(sn - static_cast<uint16_t>(snBase_));
        if (bit >= MAX_SPAN) return ADD_OUTSIDE_SPAN;
        if ((mask_ & (1u << bit)) != 0) return ADD_ALREADY_IN_GROUP;
        if (!fits) return ADD_TOO_LONG;
    }
    mask_ |= 1u << bit;
    if (n + FIXED_HEADER_SIZE > length_) length_ = n + FIXED_HEADER_SIZE;

    unsigned char* target = data_ + FIXED_HEADER_SIZE;
    for (int i = 0; i < n; ++i) target[i] ^= bytes[i];
    lengthRecovery_ ^= static_cast<uint16_t>(n - FIXED_HEADER_SIZE);
    return ADD_OK;
}

bool PacketRtp_FEC::finalize() {
    if (snBase_ < 0 || mask_ == 0 || data_ == nullptr || size_ < HEADER_SIZE) return false;
    unsigned char* p = data_;
    const unsigned char byte0 = p[kAccumulatedByte0];
    const unsigned char byte1 = p[kAccumulatedByte1];
    ptRecovery_ = byte1 & 0x7F;
    tsRecovery_ = readU32(p + kAccumulatedTimestamp);
    e_ = false;

    p[0] = static_cast<unsigned char>(rtp_demux::kVersion2 | (byte0 & kRecoveryBits));
    p[1] =
        static_cast<unsigned char>((byte1 & RtpHeader::MARKER_BIT) | (header_.payloadType & 0x7F));
    writeU16(p + RtpHeader::OFFSET_SEQUENCE, header_.sequenceNumber);
    writeU32(p + RtpHeader::OFFSET_TIMESTAMP, header_.timestamp);
    writeU32(p + RtpHeader::OFFSET_SSRC, header_.ssrc);

    writeU16(p + kOffsetSnBase, static_cast<uint16_t>(snBase_));
    writeU16(p + kOffsetLengthRecovery, lengthRecovery_);
    p[kOffsetPtRecovery] = ptRecovery_;  // E = 0
    writeU24(p + kOffsetMask, mask_);
    writeU32(p + kOffsetTsRecovery, tsRecovery_);
    return true;
}
