#pragma once

#include <cstdint>

#include "base/stream/Packet.h"

// The common head of every RTCP packet (RFC 3550 section 6.4), over a caller's
// buffer. Multi-byte fields are big-endian:
//
//    0                   1                   2                   3
//    0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |V=2|P| count/FMT|  packet type  |  length (32-bit words - 1)    |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//
// The 5-bit field after P belongs to the subclass (report count, APP subtype,
// feedback format): the head's encode() leaves it as it is and the subclass
// writes it. Subclass constructors set the packet type and the length word;
// their add/set operations keep the length word in step. Nothing here logs.
class PacketRtcp : public Packet {
public:
    static constexpr int HEADER_SIZE = 4;
    static constexpr uint8_t PACKET_TYPE_NOT_SET = 255;
    // RTCP packet types.
    static constexpr uint8_t PT_SR = 200;
    static constexpr uint8_t PT_RR = 201;
    static constexpr uint8_t PT_SDES = 202;
    static constexpr uint8_t PT_BYE = 203;
    static constexpr uint8_t PT_APP = 204;
    static constexpr uint8_t PT_RTPFB = 205;
    static constexpr uint8_t PT_PSFB = 206;
    // The most that the 5-bit count field carries.
    static constexpr int MAX_COUNT = 31;

    PacketRtcp(unsigned char* data, int size);

    uint32_t getType() const override { return TYPE_RTCP; }
    // Version 2 and a data length of at least the declared size.
    bool isValid() const override;
    // data + 4; null when the capacity is below 4.
    unsigned char* getPayload() override;
    int getPayloadLength() const override { return length_ - HEADER_SIZE; }
    // 4, or BUF_TOO_SMALL below 4 bytes of data.
    int decode() override;
    // INVALID when isValid() fails, BUF_TOO_SMALL below 4 bytes of capacity, else 4.
    int encode() override;

    int getVersion() const { return version_; }
    void setVersion(int version) { version_ = version; }
    bool getPadding() const { return padding_; }
    void setPadding(bool padding) { padding_ = padding; }
    uint8_t getPacketType() const { return packetType_; }
    void setPacketType(uint8_t packetType) { packetType_ = packetType; }
    // The RFC 3550 length word: packet size in 32-bit words minus one.
    uint16_t getLengthWord() const { return lengthWord_; }
    void setLengthWord(uint16_t lengthWord) { lengthWord_ = lengthWord; }
    // The packet size the length word declares: length word x 4 + 4.
    int getDeclaredSize() const { return lengthWord_ * 4 + HEADER_SIZE; }

    // The low 5 bits of byte 0 of an RTCP head (count, subtype or format);
    // the caller has checked that byte 0 exists.
    static int readCountField(const unsigned char* data) { return data[0] & 0x1F; }
    static void writeCountField(unsigned char* data, int value) {
        data[0] = static_cast<unsigned char>((data[0] & 0xE0) | (value & 0x1F));
    }

protected:
    // Adds (or with a negative delta removes) words from the length word,
    // saturating at 0 and 0xFFFF.
    void addToLengthWord(int words);

    int version_ = 2;
    bool padding_ = false;
    uint8_t packetType_ = PACKET_TYPE_NOT_SET;
    uint16_t lengthWord_ = 0;
};
