#include "rtp/packet/PacketRtp.h"

#include "base/stream/ByteOrder.h"

namespace {

constexpr int kOffsetSequence = 2;
constexpr int kOffsetTimestamp = 4;
constexpr int kOffsetSsrc = 8;

// Clock rates of the static payload types 0..34 (RFC 3551 tables 4 and 5);
// -1 where the number is unassigned or reserved.
constexpr int kStaticClockRates[] = {
    8000,   // 0 PCMU
    -1,     // 1 reserved
    -1,     // 2 reserved
    8000,   // 3 GSM
    8000,   // 4 G723
    8000,   // 5 DVI4
    16000,  // 6 DVI4
    8000,   // 7 LPC
    8000,   // 8 PCMA
    8000,   // 9 G722 (8000 by RFC 3551, though sampled at 16000)
    44100,  // 10 L16 stereo
    44100,  // 11 L16 mono
    8000,   // 12 QCELP
    8000,   // 13 CN
    90000,  // 14 MPA
    8000,   // 15 G728
    11025,  // 16 DVI4
    22050,  // 17 DVI4
    8000,   // 18 G729
    -1,     // 19 reserved
    -1,     // 20 unassigned
    -1,     // 21 unassigned
    -1,     // 22 unassigned
    -1,     // 23 unassigned
    -1,     // 24 unassigned
    90000,  // 25 CelB
    90000,  // 26 JPEG
    -1,     // 27 unassigned
    90000,  // 28 nv
    -1,     // 29 unassigned
    -1,     // 30 unassigned
    90000,  // 31 H261
    90000,  // 32 MPV
    90000,  // 33 MP2T
    90000,  // 34 H263
};

constexpr int kStaticTypeCount = static_cast<int>(sizeof kStaticClockRates / sizeof(int));

}  // namespace

PacketRtp::PacketRtp(unsigned char* data, int size) : Packet(data, size) {}

bool PacketRtp::isValid() const {
    return version_ == 2 && payloadType_ < PAYLOAD_TYPE_NOT_SET && getPayloadLength() >= 0;
}

unsigned char* PacketRtp::getPayload() {
    const int offset = getHeaderLength() + extensionLength_;
    if (data_ == nullptr || !byte_order::fits(offset, 0, size_)) return nullptr;
    return data_ + offset;
}

int PacketRtp::getPayloadLength() const {
    return length_ - getHeaderLength() - extensionLength_;
}

void PacketRtp::setCsrcCount(int count) {
    csrcCount_ = count < 0 ? 0 : (count > MAX_CSRC ? MAX_CSRC : count);
}

uint32_t PacketRtp::getCsrc(int index) const {
    return (index >= 0 && index < csrcCount_) ? csrc_[index] : 0;
}

bool PacketRtp::setCsrc(int index, uint32_t csrc) {
    if (index < 0 || index >= MAX_CSRC) return false;
    csrc_[index] = csrc;
    return true;
}

int PacketRtp::decode() {
    const int length = length_;
    if (data_ == nullptr || length < FIXED_HEADER_SIZE) return RESULT_BUF_TOO_SMALL;

    const unsigned char* p = data_;
    // Read once: stores into the members could alias the byte buffer and
    // would make the compiler fetch the bytes again for every field.
    const unsigned char b0 = p[0];
    const unsigned char b1 = p[1];
    version_ = b0 >> 6;
    padding_ = (b0 & 0x20) != 0;
    extension_ = (b0 & 0x10) != 0;
    csrcCount_ = b0 & 0x0F;
    marker_ = (b1 & 0x80) != 0;
    payloadType_ = b1 & 0x7F;
    sequenceNumber_ = byte_order::readU16(p + kOffsetSequence);
    timestamp_ = byte_order::readU32(p + kOffsetTimestamp);
    ssrc_ = byte_order::readU32(p + kOffsetSsrc);
    extensionProfile_ = 0;
    extensionLength_ = 0;
    paddingCount_ = 0;

    const int headerLength = getHeaderLength();
    if (length < headerLength) return RESULT_BUF_TOO_SMALL;
    for (int i = 0; i < csrcCount_; ++i) {
        csrc_[i] = byte_order::readU32(p + FIXED_HEADER_SIZE + 4 * i);
    }

    if (extension_) {
        if (length < headerLength + EXTENSION_HEAD_SIZE) return RESULT_BUF_TOO_SMALL;
        const int words = byte_order::readU16(p + headerLength + 2);
        const int extensionBytes = words * 4 + EXTENSION_HEAD_SIZE;
        if (length < headerLength + extensionBytes) return RESULT_MALFORMED;
        extensionProfile_ = byte_order::readU16(p + headerLength);
        extensionLength_ = extensionBytes;
    }

    if (padding_) paddingCount_ = p[length - 1];
    return headerLength;
}

int PacketRtp::encode() {
    if (!isValid()) return RESULT_INVALID;
    if (data_ == nullptr || size_ < FIXED_HEADER_SIZE) return RESULT_BUF_TOO_SMALL;

    unsigned char* p = data_;
    p[0] = static_cast<unsigned char>(((version_ & 0x03) << 6) | (padding_ ? 0x20 : 0) |
                                      (extension_ ? 0x10 : 0) | (csrcCount_ & 0x0F));
    p[1] = static_cast<unsigned char>((marker_ ? 0x80 : 0) | (payloadType_ & 0x7F));
    byte_order::writeU16(p + kOffsetSequence, sequenceNumber_);
    byte_order::writeU32(p + kOffsetTimestamp, timestamp_);
    byte_order::writeU32(p + kOffsetSsrc, ssrc_);

    const int headerLength = getHeaderLength();
    if (size_ < headerLength) return RESULT_BUF_TOO_SMALL;
    for (int i = 0; i < csrcCount_; ++i) {
        byte_order::writeU32(p + FIXED_HEADER_SIZE + 4 * i, csrc_[i]);
    }

    // isValid() holds the length at or above the header, so byte L-1 exists.
    if (padding_) p[length_ - 1] = static_cast<unsigned char>(paddingCount_);
    return headerLength;
}

int PacketRtp::clockRateOfPayloadType(int payloadType) {
    if (payloadType < 0 || payloadType >= kStaticTypeCount) return -1;
    return kStaticClockRates[payloadType];
}

int PacketRtp::peekPayloadType(const unsigned char* data, int length) {
    if (data == nullptr || length < 2) return -1;
    return data[1] & 0x7F;
}

uint16_t PacketRtp::peekSequenceNumber(const unsigned char* data, int length) {
    if (data == nullptr || length < kOffsetSequence + 2) return 0;
    return byte_order::readU16(data + kOffsetSequence);
}

uint32_t PacketRtp::peekTimestamp(const unsigned char* data, int length) {
    if (data == nullptr || length < kOffsetTimestamp + 4) return 0;
    return byte_order::readU32(data + kOffsetTimestamp);
}

uint32_t PacketRtp::peekSsrc(const unsigned char* data, int length) {
    if (data == nullptr || length < kOffsetSsrc + 4) return 0;
    return byte_order::readU32(data + kOffsetSsrc);
}
