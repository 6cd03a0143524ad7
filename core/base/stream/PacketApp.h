#pragma once

#include <cstdint>

#include "base/stream/Packet.h"

// Base of the in-process application packets (notices that travel through the
// RTP packet paths). A fixed 16-byte header, multi-byte values big-endian:
//
//   offset size  content
//    0      1    0x7F
//    1      3    'A' 'P' 'P'
//    4      4    sequence
//    8      4    appName (four characters, e.g. 'R' 'T' 'P' 's')
//   12      1    param
//   13      3    subtype (24 bits)
//
// Derived packets put their own body after the header and call decode()/encode()
// of this class first.
class PacketApp : public Packet {
public:
    static constexpr int HEADER_SIZE = 16;
    static constexpr uint32_t APP_NAME_RTP = 0x52545073;  // "RTPs"
    static constexpr uint32_t SUBTYPE_MAX = 0x00FFFFFF;

    PacketApp(unsigned char* data, int size);

    uint32_t getType() const override { return TYPE_APP; }
    bool isValid() const override;
    unsigned char* getPayload() override;
    int getPayloadLength() const override { return length_ - HEADER_SIZE; }
    int decode() override;
    int encode() override;

    uint32_t getSequence() const { return sequence_; }
    void setSequence(uint32_t sequence) { sequence_ = sequence; }
    uint32_t getAppName() const { return appName_; }
    void setAppName(uint32_t appName) { appName_ = appName; }
    uint8_t getParam() const { return param_; }
    void setParam(uint8_t param) { param_ = param; }
    uint32_t getSubtype() const { return subtype_; }
    // Only 24 bits travel; higher bits are dropped here so that what is stored
    // is what the header can carry.
    void setSubtype(uint32_t subtype) { subtype_ = subtype & SUBTYPE_MAX; }
    const uint8_t* getMagic() const { return magic_; }

private:
    uint8_t magic_[4];
    uint32_t sequence_ = 0;
    uint32_t appName_ = 0;
    uint8_t param_ = 0;
    uint32_t subtype_ = 0;
};
