#pragma once

#include <cstdint>

#include "rtp/packet/PacketRtcpFB.h"

// Temporary maximum media bit-rate request (RFC 5104 section 4.2.1), PT 205
// FMT 3. FCI entries:
//
//    0                   1                   2                   3
//    0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                              SSRC                             |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   | MxTBR Exp |  MxTBR Mantissa                 |Measured Overhead|
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//
// The bit rate is mantissa x 2^exponent bit/s. A peer may send any 6-bit
// exponent with any 17-bit mantissa, a value of up to 80 bits; getBitRate()
// computes it wide and saturates (see there).
class PacketRtcpFB_TMMBR : public PacketRtcpFB {
public:
    static constexpr int MAX_ENTRIES = 32;
    static constexpr int ENTRY_SIZE = 8;
    static constexpr int MANTISSA_BITS = 17;
    static constexpr uint32_t MAX_OVERHEAD = 0x1FF;  // 9 bits on the wire
    // getBitRate() outside the entries, and the saturated value of a rate that
    // does not fit 32 bits: both mean "no usable limit".
    static constexpr uint32_t MAX_BIT_RATE = 0xFFFFFFFF;

    // PT 205, FMT 3, length word 2, no entry.
    PacketRtcpFB_TMMBR(unsigned char* data, int size);

    uint32_t getType() const override { return TYPE_RTCP_FB_TMMBR; }
    // RTCP head valid, packet type 205 and FMT 3.
    bool isValid() const override;
    // After the head and the entries.
    unsigned char* getPayload() override;
    int getPayloadLength() const override;
    // Head, then length word W checked in this order: W < 3 or odd MALFORMED,
    // W > 67 UPDATE_ERROR_NOT_SUPPORTED, data below 4W + 4 BUF_TOO_SMALL (a
    // refused packet holds no entry); then (W - 2) / 2 entries. Returns 4W + 4.
    int decode() override;
    // Head and entries; BUF_TOO_SMALL when the capacity cannot hold them.
    int encode() override;

    // False when 32 entries are held. Else the exponent is the number of right
    // shifts that bring bitRate below 2^17 and the mantissa the shifted value
    // (the low bits shifted out are lost); overhead keeps its low 9 bits.
    // Appends and adds two words.
    bool addEntry(uint32_t ssrc, uint32_t bitRate, int overhead);

    int getEntryCount() const { return count_; }
    uint32_t getSsrc(int index) const;  // 0 outside 0..count-1
    // mantissa << exponent, computed in 64 bits. Saturation rule: a result of
    // 2^32 - 1 or more, including any exponent above 32 with a non-zero mantissa,
    // answers MAX_BIT_RATE; a zero mantissa answers 0. MAX_BIT_RATE outside
    // 0..count-1.
    uint32_t getBitRate(int index) const;
    int getOverhead(int index) const;  // -1 outside 0..count-1
    int getExponent(int index) const;  // -1 outside 0..count-1
    int getMantissa(int index) const;  // -1 outside 0..count-1

private:
    uint32_t ssrcs_[MAX_ENTRIES] = {};
    int exponents_[MAX_ENTRIES] = {};
    int mantissas_[MAX_ENTRIES] = {};
    int overheads_[MAX_ENTRIES] = {};
    int count_ = 0;
};
