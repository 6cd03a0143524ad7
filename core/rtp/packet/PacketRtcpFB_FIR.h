#pragma once

#include <cstdint>

#include "rtp/packet/PacketRtcpFB.h"

// Full intra request (RFC 5104 section 4.3.1), PT 206 FMT 4. FCI entries:
//
//    0                   1                   2                   3
//    0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                              SSRC                             |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   | Seq nr.       |    Reserved (zero)                            |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
class PacketRtcpFB_FIR : public PacketRtcpFB {
public:
    static constexpr int MAX_ENTRIES = 32;
    static constexpr int ENTRY_SIZE = 8;
    static constexpr uint8_t NO_SEQUENCE_NUMBER = 255;  // getSequenceNumber() outside

    // PT 206, FMT 4, length word 2, no entry.
    PacketRtcpFB_FIR(unsigned char* data, int size);

    uint32_t getType() const override { return TYPE_RTCP_FB_FIR; }
    // RTCP head valid, packet type 206 and FMT 4.
    bool isValid() const override;
    // After the head and the entries.
    unsigned char* getPayload() override;
    int getPayloadLength() const override;
    // Head, then checked in this order: data below 4W + 4 BUF_TOO_SMALL, W < 3
    // or odd MALFORMED, W > 67 UPDATE_ERROR_NOT_SUPPORTED (a refused packet
    // holds no entry); then (W - 2) / 2 entries. Returns 4W + 4.
    int decode() override;
    // Head and entries (reserved bytes zero); BUF_TOO_SMALL when short.
    int encode() override;

    // False when 32 entries are held; else appends and adds two words.
    bool addEntry(uint32_t ssrc, uint8_t sequenceNumber);

    int getEntryCount() const { return count_; }
    uint32_t getSsrc(int index) const;           // 0 outside 0..count-1
    uint8_t getSequenceNumber(int index) const;  // NO_SEQUENCE_NUMBER outside

private:
    uint32_t ssrcs_[MAX_ENTRIES] = {};
    uint8_t sequenceNumbers_[MAX_ENTRIES] = {};
    int count_ = 0;
};
