#pragma once

#include <cstdint>

#include "rtp/packet/PacketRtp.h"

// A parity FEC packet (RFC 2733 section 6) over a caller's buffer: an RTP
// header, a 12-byte FEC header and the XOR of the protected media packets
// from their byte 12 on. All fields are big-endian:
//
//   offset width content
//    0     12    RTP header: V=2, P/X/CC = XOR of the protected packets' bits,
//                M = XOR of their markers, the FEC payload type, the FEC
//                packet's own sequence number, timestamp, media SSRC
//   12     2     SN base: the lowest protected sequence number
//   14     2     length recovery: XOR of (media length - 12)
//   16     1     bit 7 E (0 here), bits 6-0 PT recovery
//   17     3     mask: bit i set = SN base + i is protected (the sender in KV
//                mode writes the window instead; the receiver converts it)
//   20     4     TS recovery
//   24     -     XOR of the protected packets from their byte 12 on
//
// In an FEC packet X and CC are recovery bits: decode() takes them as 0 so
// that the payload starts right after the fixed header (the buffer keeps
// them). A group is accumulated with addPacket() into a zeroed buffer and
// written out by finalize(); nothing here allocates.
class PacketRtp_FEC : public PacketRtp {
public:
    static constexpr int FEC_HEADER_SIZE = 12;
    static constexpr int HEADER_SIZE = FIXED_HEADER_SIZE + FEC_HEADER_SIZE;  // 24
    // Sequence numbers one FEC packet can cover from its SN base on.
    static constexpr int MAX_SPAN = 24;
    static constexpr uint32_t MASK_BITS = 0xFFFFFF;

    // Results of addPacket().
    static constexpr int ADD_OK = 0;
    static constexpr int ADD_ALREADY_IN_GROUP = 1;
    static constexpr int ADD_OUTSIDE_SPAN = 2;
    static constexpr int ADD_TOO_LONG = 3;

    // Over a caller's buffer, no group open (SN base -1); the length starts
    // equal to the capacity, so a buffer meant for accumulation is reset() first.
    PacketRtp_FEC(unsigned char* data, int size);

    uint32_t getType() const override { return TYPE_RTP_FEC; }
    // The payload length is not negative (version and payload type unchecked).
    bool isValid() const override;
    // After the FEC header; null when that lies outside the buffer.
    unsigned char* getPayload() override;
    int getPayloadLength() const override;
    // The fixed RTP header with X and CC taken as 0, then the FEC header:
    // BUF_TOO_SMALL when fewer than 24 bytes of data. Returns 24.
    int decode() override;
    // FEC packets are written by finalize(): UPDATE_ERROR_NOT_SUPPORTED.
    int encode() override;

    // Empties the accumulator: buffer zeroed from byte 12 on, length 0,
    // length recovery 0, no group (SN base -1), mask 0.
    void reset();
    // XORs a media packet into the group (ADD_* results); the first packet
    // opens the group at its sequence number. A packet shorter than an RTP
    // header cannot be protected and is refused as ADD_TOO_LONG.
    int addPacket(const PacketRtp& media);
    // Writes the RTP and FEC headers of the accumulated group into the buffer;
    // false when no group was started or the mask is empty.
    bool finalize();

    int getSnBase() const { return snBase_; }
    void setSnBase(int snBase) { snBase_ = snBase; }
    uint16_t getLengthRecovery() const { return lengthRecovery_; }
    uint8_t getPtRecovery() const { return ptRecovery_; }
    uint32_t getTsRecovery() const { return tsRecovery_; }
    uint32_t getMask() const { return mask_; }
    // Keeps the low 24 bits.
    void setMask(uint32_t mask) { mask_ = mask & MASK_BITS; }
    bool getE() const { return e_; }
    // Protected packets: the number of mask bits.
    int getProtectedCount() const;
    // Whether SN base + offset is protected (offset 0..23).
    bool protects(int offset) const;

private:
    int32_t snBase_ = -1;
    uint16_t lengthRecovery_ = 0;
    uint8_t ptRecovery_ = 0;
    uint32_t tsRecovery_ = 0;
    uint32_t mask_ = 0;
    bool e_ = false;
};
