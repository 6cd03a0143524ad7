#pragma once

#include <cstdint>

#include "base/stream/Packet.h"
#include "rtp/packet/RtpHeader.h"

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
    static constexpr int FIXED_HEADER_SIZE = RtpHeader::FIXED_SIZE;
    static constexpr int EXTENSION_HEAD_SIZE = RtpHeader::EXTENSION_HEAD_SIZE;
    static constexpr int MAX_CSRC = RtpHeader::MAX_CSRC;
    static constexpr uint8_t PAYLOAD_TYPE_NOT_SET = RtpHeader::PAYLOAD_TYPE_NOT_SET;

    // Over a caller's buffer; its length starts equal to the capacity.
    PacketRtp(unsigned char* data, int size);
    // Over a caller's buffer of size bytes holding a packet of length bytes
    // whose header was decoded already: the fields are taken as they are,
    // nothing is read again.
    PacketRtp(unsigned char* data, int size, int length, const RtpHeader& decoded);

    uint32_t getType() const override { return TYPE_RTP; }
    // Version 2, a payload type below 128, and a payload length not negative.
    bool isValid() const override;
    // data + header + CSRCs + extension; null when that lies outside the buffer.
    unsigned char* getPayload() override;
    // Packet length less header, CSRCs and extension (padding still counted).
    int getPayloadLength() const override;
    int decode() override;
    int encode() override;

    int getVersion() const { return header_.version; }
    void setVersion(int version) { header_.version = version; }
    bool getPadding() const { return header_.padding; }
    void setPadding(bool padding) { header_.padding = padding; }
    bool getExtension() const { return header_.extension; }
    void setExtension(bool extension) { header_.extension = extension; }
    int getCsrcCount() const { return header_.csrcCount; }
    // Clamped to 0..15.
    void setCsrcCount(int count);
    bool getMarker() const { return header_.marker; }
    void setMarker(bool marker) { header_.marker = marker; }
    uint8_t getPayloadType() const { return header_.payloadType; }
    void setPayloadType(uint8_t payloadType) { header_.payloadType = payloadType; }
    uint16_t getSequenceNumber() const { return header_.sequenceNumber; }
    void setSequenceNumber(uint16_t sequenceNumber) { header_.sequenceNumber = sequenceNumber; }
    uint32_t getTimestamp() const { return header_.timestamp; }
    void setTimestamp(uint32_t timestamp) { header_.timestamp = timestamp; }
    uint32_t getSsrc() const { return header_.ssrc; }
    void setSsrc(uint32_t ssrc) { header_.ssrc = ssrc; }
    // The CSRC at index; 0 outside 0 .. CC-1.
    uint32_t getCsrc(int index) const;
    // False (nothing kept) outside 0..14; the CSRC count is set separately.
    bool setCsrc(int index, uint32_t csrc);
    uint16_t getExtensionProfile() const { return header_.extensionProfile; }
    void setExtensionProfile(uint16_t profile) { header_.extensionProfile = profile; }
    // Bytes of the whole header extension, its 4-byte head included (0 without X).
    int getExtensionLength() const { return header_.extensionLength; }
    void setExtensionLength(int bytes) { header_.extensionLength = bytes < 0 ? 0 : bytes; }
    int getPaddingCount() const { return header_.paddingCount; }
    void setPaddingCount(int count) { header_.paddingCount = count; }
    // 12 + 4 x CC.
    int getHeaderLength() const { return header_.headerLength(); }

    // Clock rate of the static payload types 0..34 (RFC 3551 tables 4 and 5);
    // -1 for the unassigned or reserved numbers and for anything above 34.
    static int clockRateOfPayloadType(int payloadType);

    // The decoded fields, as a received packet carries them on.
    const RtpHeader& getHeader() const { return header_; }

    // Raw readers of the fixed header without a packet object. Each needs the
    // field inside length bytes; a shorter packet answers -1 (payload type) or 0.
    static int peekPayloadType(const unsigned char* data, int length);
    static uint16_t peekSequenceNumber(const unsigned char* data, int length);
    static uint32_t peekTimestamp(const unsigned char* data, int length);
    static uint32_t peekSsrc(const unsigned char* data, int length);

protected:
    RtpHeader header_;
};
