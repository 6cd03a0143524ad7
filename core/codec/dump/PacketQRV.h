#pragma once

#include <cstdint>

#include "base/stream/Packet.h"

// One record of a packet dump file. All fields are big-endian; codes and
// tags are four characters whose first is the most significant byte.
//
// QRV1 (12-byte header, a bare RTP payload):
//   +0 time (ms, u32) | +4 marker (u32) | +8 length L (u32) | +12 body (L bytes)
// QRV2 / QRV3 (24-byte header, a whole RTP packet):
//   +0 magic "QRV2"/"QRV3" | +4 tag | +8 codec code (0: unknown) | +12 time (ms)
//   | +16 marker | +20 length L | +24 body (L bytes)
//
// The record lives in an inline buffer of 24 + 16384 bytes: bodies above
// kMaxBodyBytes cannot be held. A QRV1 record's body is read to the start of
// the buffer, over its header. The packet's length (getLength()) is what its
// buffer holds as a file would: header and body for QRV2/QRV3, the body alone
// for QRV1.
class PacketQRV : public Packet {
public:
    static constexpr int kHeaderBytesV1 = 12;
    static constexpr int kHeaderBytes = 24;
    static constexpr int kMaxBodyBytes = 16384;
    static constexpr uint32_t kMagicV2 = 0x51525632;  // "QRV2"
    static constexpr uint32_t kMagicV3 = 0x51525633;  // "QRV3"

    // Four-character code from its text ("H264" -> 0x48323634).
    static constexpr uint32_t fourCC(const char (&text)[5]) {
        return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
               static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
    }

    // Writes the matching header; a length above kMaxBodyBytes is clamped.
    PacketQRV(uint32_t time, uint32_t marker, uint32_t length, int version);

    uint32_t getType() const override { return TYPE_QRV; }
    bool isValid() const override { return true; }
    // Behind the 24-byte header for QRV2/QRV3, the buffer's start for QRV1.
    unsigned char* getPayload() override;
    int getPayloadLength() const override { return static_cast<int>(length_); }

    // "QRV1", "QRV2", "QRV3", "QRV?" for anything else.
    const char* getName() const;
    uint32_t getTime() const { return time_; }
    uint32_t getMarker() const { return marker_; }
    uint32_t getLength() const { return length_; }
    int getVersion() const { return version_; }
    uint32_t getTag() const { return tag_; }
    uint32_t getCode() const { return code_; }

    // Each setter stores the value and rewrites its header field.
    void setTime(uint32_t time);
    void setMarker(uint32_t marker);
    // 2 and 3 write the magic.
    void setVersion(int version);
    // Nothing on a QRV1 record.
    void setTag(uint32_t tag);
    void setCode(uint32_t code);
    void setLength(uint32_t length);

private:
    void writeHeader();

    int version_;
    uint32_t time_;
    uint32_t marker_;
    uint32_t length_;
    uint32_t tag_ = 0;
    uint32_t code_ = 0;
    unsigned char buffer_[kHeaderBytes + kMaxBodyBytes];
};
