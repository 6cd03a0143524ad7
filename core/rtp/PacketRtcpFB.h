#pragma once

#include <cstdint>

#include "rtp/PacketRtcp.h"

// The common head of the RTCP feedback messages (RFC 4585 section 6.1):
//
//    0                   1                   2                   3
//    0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |V=2|P|   FMT   |       PT      |          length               |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                  SSRC of packet sender                        |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                  SSRC of media source                         |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   :            Feedback Control Information (FCI)                 :
//
// PT is 205 (transport layer) or 206 (payload specific); the subclasses set it
// together with their FMT. A received packet that no subclass claims stays a
// plain PacketRtcpFB. Nothing here logs.
class PacketRtcpFB : public PacketRtcp {
public:
    static constexpr int HEADER_SIZE = 12;
    static constexpr int FMT_NOT_SET = -1;
    // Formats of packet type 205 (transport layer feedback).
    static constexpr int FMT_NACK = 1;
    static constexpr int FMT_TMMBR = 3;
    static constexpr int FMT_TPLR = 7;
    // Formats of packet type 206 (payload-specific feedback).
    static constexpr int FMT_PLI = 1;
    static constexpr int FMT_FIR = 4;
    static constexpr int FMT_AFB = 15;  // application layer feedback (VRFO)

    // Packet type left "not set" (255) and FMT -1; the subclasses set both.
    PacketRtcpFB(unsigned char* data, int size);

    uint32_t getType() const override { return TYPE_RTCP_FB; }
    // data + 12; null when the capacity is below 12.
    unsigned char* getPayload() override;
    int getPayloadLength() const override { return length_ - HEADER_SIZE; }
    // RTCP head, then 12 bytes of data (else BUF_TOO_SMALL): FMT and the two SSRCs.
    int decode() override;
    // RTCP head, then 12 bytes of capacity (else BUF_TOO_SMALL): FMT and the SSRCs.
    int encode() override;

    int getFormat() const { return format_; }
    void setFormat(int format) { format_ = format; }
    uint32_t getPacketSenderSsrc() const { return packetSenderSsrc_; }
    void setPacketSenderSsrc(uint32_t ssrc) { packetSenderSsrc_ = ssrc; }
    uint32_t getMediaSourceSsrc() const { return mediaSourceSsrc_; }
    void setMediaSourceSsrc(uint32_t ssrc) { mediaSourceSsrc_ = ssrc; }

protected:
    // The length word of a feedback packet without FCI: head and two SSRCs.
    static constexpr uint16_t HEAD_LENGTH_WORD = 2;

    // Sets the packet type, the format and the length word of an empty message.
    void initMessage(uint8_t packetType, int format);
    // The payload after the head and skip FCI bytes, null when that leaves the
    // capacity (or skip is negative).
    unsigned char* payloadAfter(int skip);

    int format_ = FMT_NOT_SET;
    uint32_t packetSenderSsrc_ = 0;
    uint32_t mediaSourceSsrc_ = 0;
};
