#pragma once

#include <cstdint>

#include "base/text/UniStr.h"
#include "rtp/packet/PacketRtcp.h"

// Application-defined RTCP (packet type 204), the base of this system's own APP
// messages, which a subclass recognises by the name:
//
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |V=2|P| subtype |   PT=204      |             length            |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                           SSRC/CSRC                           |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                          name (ASCII)                         |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                   application-dependent data ...              |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//
// Construction: packet type 204, length word 2, subtype 0, SSRC 0, empty name.
// decode() and encode() answer 12 (the head, SSRC and name); the subclass
// reads and writes the application data after them.
class PacketRtcpAPP : public PacketRtcp {
public:
    static constexpr int HEADER_SIZE = 12;
    static constexpr int NAME_SIZE = 4;

    PacketRtcpAPP(unsigned char* data, int size);

    uint32_t getType() const override { return TYPE_RTCP_APP; }
    // The head's checks and packet type 204.
    bool isValid() const override;
    // data + 12; null when isValid() fails or the capacity is below 12.
    unsigned char* getPayload() override;
    int getPayloadLength() const override { return length_ - HEADER_SIZE; }
    int decode() override;
    int encode() override;

    int getSubtype() const { return subtype_; }
    // Keeps the low 5 bits.
    void setSubtype(int subtype) { subtype_ = subtype & 0x1F; }
    uint32_t getSsrc() const { return ssrc_; }
    void setSsrc(uint32_t ssrc) { ssrc_ = ssrc; }
    // Up to 4 characters; a decoded name stops at its first zero byte.
    const char* getName() const { return name_; }
    // Keeps the first 4 characters.
    void setName(const char* name);
    void setName(const UniStrAbstract& name) { setName(name.c_str()); }

protected:
    // Offsets in the APP head, shared by the subclasses' recognisers.
    static constexpr int OFFSET_PACKET_TYPE = 1;
    static constexpr int OFFSET_SSRC = 4;
    static constexpr int OFFSET_NAME = 8;

    int subtype_ = 0;
    uint32_t ssrc_ = 0;
    char name_[NAME_SIZE + 1] = {};
};
