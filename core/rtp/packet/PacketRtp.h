#pragma once

#include <cstdint>

#include "base/stream/Packet.h"

// An RTP packet (RFC 3550 section 5.1) viewed over a caller's buffer. All
// multi-byte fields are big-endian on the wire:
//
//    0                   1                   2                   3
//    0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |V=2|P|X|  CC   |M|     PT      |       sequence number         |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                           timestamp                           |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                             SSRC                              |
//   +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
//   |                 CSRC list (CC x 32 bits)                      |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   | X set: profile (16)           | length in 32-bit words (16)   |
//   |        extension words ...                                    |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   | payload ...                   | P set: padding, last byte = n |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//
// decode() and encode() return the header size 12 + 4 x CC (the extension is
// not counted). encode() writes the fixed header, the CSRCs and the padding
// count only: the extension, the payload and the padding bytes must already be
// in the buffer, so a decoded packet can be re-encoded in place (new SSRC or
// sequence number). Nothing here allocates.
class PacketRtp : public Packet {
public:
    static constexpr int FIXED_HEADER_SIZE = 12;
    static constexpr int EXTENSION_HEAD_SIZE = 4;
    static constexpr int MAX_CSRC = 15;
    static constexpr uint8_t PAYLOAD_TYPE_NOT_SET = 128;

    // Over a caller's buffer; its length starts equal to the capacity.
    PacketRtp(unsigned char* data, int size);

    uint32_t getType() const override { return TYPE_RTP; }
    // Version 2, a payload type below 128, and a payload length not negative.
    bool isValid() const override;
    // data + header + CSRCs + extension; null when that lies outside the buffer.
    unsigned char* getPayload() override;
    // Packet length less header, CSRCs and extension (padding still counted).
    int getPayloadLength() const override;
    int decode() override;
    int encode() override;

    int getVersion() const { return version_; }
    void setVersion(int version) { version_ = version; }
    bool getPadding() const { return padding_; }
    void setPadding(bool padding) { padding_ = padding; }
    bool getExtension() const { return extension_; }
    void setExtension(bool extension) { extension_ = extension; }
    int getCsrcCount() const { return csrcCount_; }
    // Clamped to 0..15.
    void setCsrcCount(int count);
    bool getMarker() const { return marker_; }
    void setMarker(bool marker) { marker_ = marker; }
    uint8_t getPayloadType() const { return payloadType_; }
    void setPayloadType(uint8_t payloadType) { payloadType_ = payloadType; }
    uint16_t getSequenceNumber() const { return sequenceNumber_; }
    void setSequenceNumber(uint16_t sequenceNumber) { sequenceNumber_ = sequenceNumber; }
    uint32_t getTimestamp() const { return timestamp_; }
    void setTimestamp(uint32_t timestamp) { timestamp_ = timestamp; }
    uint32_t getSsrc() const { return ssrc_; }
    void setSsrc(uint32_t ssrc) { ssrc_ = ssrc; }
    // The CSRC at index; 0 outside 0 .. CC-1.
    uint32_t getCsrc(int index) const;
    // False (nothing kept) outside 0..14; the CSRC count is set separately.
    bool setCsrc(int index, uint32_t csrc);
    uint16_t getExtensionProfile() const { return extensionProfile_; }
    void setExtensionProfile(uint16_t profile) { extensionProfile_ = profile; }
    // Bytes of the whole header extension, its 4-byte head included (0 without X).
    int getExtensionLength() const { return extensionLength_; }
    void setExtensionLength(int bytes) { extensionLength_ = bytes < 0 ? 0 : bytes; }
    int getPaddingCount() const { return paddingCount_; }
    void setPaddingCount(int count) { paddingCount_ = count; }
    // 12 + 4 x CC.
    int getHeaderLength() const { return FIXED_HEADER_SIZE + 4 * csrcCount_; }

    // Clock rate of the static payload types 0..34 (RFC 3551 tables 4 and 5);
    // -1 for the unassigned or reserved numbers and for anything above 34.
    static int clockRateOfPayloadType(int payloadType);

    // Raw readers of the fixed header without a packet object. Each needs the
    // field inside length bytes; a shorter packet answers -1 (payload type) or 0.
    static int peekPayloadType(const unsigned char* data, int length);
    static uint16_t peekSequenceNumber(const unsigned char* data, int length);
    static uint32_t peekTimestamp(const unsigned char* data, int length);
    static uint32_t peekSsrc(const unsigned char* data, int length);

protected:
    int version_ = 2;
    bool padding_ = false;
    bool extension_ = false;
    int csrcCount_ = 0;
    bool marker_ = false;
    uint8_t payloadType_ = PAYLOAD_TYPE_NOT_SET;
    uint16_t sequenceNumber_ = 0;
    uint32_t timestamp_ = 0;
    uint32_t ssrc_ = 0;
    uint32_t csrc_[MAX_CSRC] = {};
    uint16_t extensionProfile_ = 0;
    // Kept as an int: a length word near 0xFFFF gives more than 16 bits of bytes.
    int extensionLength_ = 0;
    int paddingCount_ = 0;
};
