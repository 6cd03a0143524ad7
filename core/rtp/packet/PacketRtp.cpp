#include "rtp/packet/PacketRtp.h"

#include "base/stream/ByteOrder.h"

namespace {

constexpr int kOffsetSequence = RtpHeader::OFFSET_SEQUENCE;
constexpr int kOffsetTimestamp = RtpHeader::OFFSET_TIMESTAMP;
constexpr int kOffsetSsrc = RtpHeader::OFFSET_SSRC;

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
    return header_.version == 2 && header_.payloadType < PAYLOAD_TYPE_NOT_SET &&
           getPayloadLength() >= 0;
}

unsigned char* PacketRtp::getPayload() {
    const int offset = getHeaderLength() + header_.extensionLength;
    if (data_ == nullptr || !byte_order::fits(offset, 0, size_)) return nullptr;
    return data_ + offset;
}

int PacketRtp::getPayloadLength() const {
    return length_ - getHeaderLength() - header_.extensionLength;
}

void PacketRtp::setCsrcCount(int count) {
    header_.csrcCount = count < 0 ? 0 : (count > MAX_CSRC ? MAX_CSRC : count);
}

uint32_t PacketRtp::getCsrc(int index) const {
    return (index >= 0 && index < header_.csrcCount) ? header_.csrc[index] : 0;
}

bool PacketRtp::setCsrc(int index, uint32_t csrc) {
    if (index < 0 || index >= MAX_CSRC) return false;
    header_.csrc[index] = csrc;
    return true;
}

int RtpHeader::decode(const unsigned char* p, int length) {
    if (p == nullptr || length < FIXED_SIZE) return Packet::RESULT_BUF_TOO_SMALL;

    // Read once: stores into the fields could alias the byte buffer and
    // would make the compiler fetch the bytes again for every field.
    const unsigned char b0 = p[OFFSET_FLAGS];
    const unsigned char b1 = p[OFFSET_MARKER_AND_TYPE];
    version = b0 >> VERSION_SHIFT;
    padding = (b0 & PADDING_BIT) != 0;
    extension = (b0 & EXTENSION_BIT) != 0;
    csrcCount = b0 & CSRC_COUNT_MASK;
    marker = (b1 & MARKER_BIT) != 0;
    payloadType = b1 & PAYLOAD_TYPE_MASK;
    sequenceNumber = byte_order::readU16(p + OFFSET_SEQUENCE);
    timestamp = byte_order::readU32(p + OFFSET_TIMESTAMP);
    ssrc = byte_order::readU32(p + OFFSET_SSRC);
    extensionProfile = 0;
    extensionLength = 0;
    paddingCount = 0;

    const int fixedAndCsrcs = headerLength();
    if (length < fixedAndCsrcs) return Packet::RESULT_BUF_TOO_SMALL;
    for (int i = 0; i < csrcCount; ++i) {
        csrc[i] = byte_order::readU32(p + OFFSET_CSRC + 4 * i);
    }

    if (extension) {
        if (length < fixedAndCsrcs + EXTENSION_HEAD_SIZE) return Packet::RESULT_BUF_TOO_SMALL;
        // The length word follows the 16-bit profile.
        const int words = byte_order::readU16(p + fixedAndCsrcs + 2);
        const int extensionBytes = words * 4 + EXTENSION_HEAD_SIZE;
        if (length < fixedAndCsrcs + extensionBytes) return Packet::RESULT_MALFORMED;
        extensionProfile = byte_order::readU16(p + fixedAndCsrcs);
        extensionLength = extensionBytes;
    }

    readPaddingCount(p, length);
    return fixedAndCsrcs;
}

void RtpHeader::readPaddingCount(const unsigned char* p, int length) {
    paddingCount = padding && p != nullptr && length > 0 ? p[length - 1] : 0;
}

PacketRtp::PacketRtp(unsigned char* data, int size, int length, const RtpHeader& decoded)
    : Packet(data, size), header_(decoded) {
    setLength(length);
}

int PacketRtp::decode() {
    if (data_ == nullptr) return RESULT_BUF_TOO_SMALL;
    return header_.decode(data_, length_);
}

int PacketRtp::encode() {
    if (!isValid()) return RESULT_INVALID;
    if (data_ == nullptr || size_ < FIXED_HEADER_SIZE) return RESULT_BUF_TOO_SMALL;

    unsigned char* p = data_;
    p[0] =
        static_cast<unsigned char>(((header_.version & 0x03) << 6) | (header_.padding ? 0x20 : 0) |
                                   (header_.extension ? 0x10 : 0) | (header_.csrcCount & 0x0F));
    p[1] = static_cast<unsigned char>((header_.marker ? 0x80 : 0) | (header_.payloadType & 0x7F));
    byte_order::writeU16(p + kOffsetSequence, header_.sequenceNumber);
    byte_order::writeU32(p + kOffsetTimestamp, header_.timestamp);
    byte_order::writeU32(p + kOffsetSsrc, header_.ssrc);

    const int headerLength = getHeaderLength();
    if (size_ < headerLength) return RESULT_BUF_TOO_SMALL;
    for (int i = 0; i < header_.csrcCount; ++i) {
        byte_order::writeU32(p + FIXED_HEADER_SIZE + 4 * i, header_.csrc[i]);
    }

    // isValid() holds the length at or above the header, so byte L-1 exists.
    if (header_.padding) p[length_ - 1] = static_cast<unsigned char>(header_.paddingCount);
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
