#pragma once

#include <cstdint>

// The decoded fields of an RTP header (RFC 3550 section 5.1; the wire diagram
// is above PacketRtp). A received packet's header is decoded once, from
// read-only bytes, where it enters the session, and travels with the packet:
// sequence tracking, SRTP, FEC and delivery read these fields, never the
// bytes again.
//
//   offset  size  field
//   0       1     V(2) P(1) X(1) CC(4)
//   1       1     M(1) PT(7)
//   2       2     sequence number
//   4       4     timestamp
//   8       4     SSRC
//   12      4xCC  CSRC list
//   then    4+4n  X set: profile (16), length n in 32-bit words (16), words
//   last    1     P set: the padding count
struct RtpHeader {
    static constexpr int FIXED_SIZE = 12;
    static constexpr int EXTENSION_HEAD_SIZE = 4;
    static constexpr int MAX_CSRC = 15;
    static constexpr uint8_t PAYLOAD_TYPE_NOT_SET = 128;

    static constexpr int OFFSET_FLAGS = 0;
    static constexpr int OFFSET_MARKER_AND_TYPE = 1;
    static constexpr int OFFSET_SEQUENCE = 2;
    static constexpr int OFFSET_TIMESTAMP = 4;
    static constexpr int OFFSET_SSRC = 8;
    static constexpr int OFFSET_CSRC = 12;

    static constexpr unsigned char PADDING_BIT = 0x20;
    static constexpr unsigned char EXTENSION_BIT = 0x10;
    static constexpr unsigned char CSRC_COUNT_MASK = 0x0F;
    static constexpr unsigned char MARKER_BIT = 0x80;
    static constexpr unsigned char PAYLOAD_TYPE_MASK = 0x7F;
    static constexpr int VERSION_SHIFT = 6;

    int version = 2;
    bool padding = false;
    bool extension = false;
    int csrcCount = 0;
    bool marker = false;
    uint8_t payloadType = PAYLOAD_TYPE_NOT_SET;
    uint16_t sequenceNumber = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    uint32_t csrc[MAX_CSRC] = {};
    uint16_t extensionProfile = 0;
    // Bytes of the whole extension with its 4-byte head (0 without X). An int:
    // a length word near 0xFFFF gives more than 16 bits of bytes.
    int extensionLength = 0;
    int paddingCount = 0;

    // 12 + 4 x CC.
    int headerLength() const { return FIXED_SIZE + 4 * csrcCount; }
    // A packet of packetLength bytes less header, CSRCs and extension
    // (padding still counted).
    int payloadLength(int packetLength) const {
        return packetLength - headerLength() - extensionLength;
    }

    // Decodes the first length bytes of data: the header length 12 + 4 x CC,
    // or a packet result (Packet::RESULT_BUF_TOO_SMALL when the fixed header,
    // the CSRC list or the extension head runs past length, RESULT_MALFORMED
    // when the extension does). Shorter than the fixed header touches nothing;
    // fields read before a later failure keep their values.
    int decode(const unsigned char* data, int length);
    // The padding count is the packet's last byte, which SRTP encrypts: it is
    // read again once the packet is plain.
    void readPaddingCount(const unsigned char* data, int length);
};
