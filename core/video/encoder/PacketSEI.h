#pragma once

#include <cstdint>

#include "base/stream/Packet.h"

// One H.264 SEI message (payload type and size coded as runs of 0xFF bytes
// worth 255 each and a final byte below 255, then the payload) over a
// caller's buffer.
class PacketSEI : public Packet {
public:
    PacketSEI(unsigned char* data, int size);

    uint32_t getType() const override { return TYPE_SEI; }
    bool isValid() const override;
    unsigned char* getPayload() override;
    int getPayloadLength() const override { return payloadSize; }
    int decode() override;
    int encode() override;
    // Sets the payload size and the packet length; answers the bytes of the
    // payload-type code.
    virtual int setPayloadLength(int n);

    // Bytes of the header for the current type and size.
    int headerLength() const;

    int payloadType = -1;
    int payloadSize = -1;
};

// The system's own SEI message: user data registered by ITU-T T.35 with the
// four marker bytes 59 00 51 42 and a four-byte tag, followed by the user
// data (a short text for the tag kTagVara).
class PacketSEI_Tavesh : public PacketSEI {
public:
    static constexpr uint32_t kTagVara = 0x434F4E4Au;
    static constexpr int kUserDataRegistered = 4;
    static constexpr int kPrefixBytes = 8;

    PacketSEI_Tavesh(unsigned char* data, int size);

    uint32_t getType() const override { return TYPE_SEI_TAVESH; }
    bool isValid() const override;
    unsigned char* getPayload() override;
    int getPayloadLength() const override { return payloadSize - kPrefixBytes; }
    int decode() override;
    int encode() override;
    int setPayloadLength(int n) override;

    uint32_t tag = 0;
};
