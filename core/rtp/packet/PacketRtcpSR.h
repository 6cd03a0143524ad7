#pragma once

#include <cstdint>

#include "rtp/packet/PacketRtcpRR.h"

// A sender report (RTCP packet type 200): the receiver report with 20 bytes of
// sender info between the SSRC and the report blocks:
//
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |              NTP timestamp, most significant word             |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |             NTP timestamp, least significant word             |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                         RTP timestamp                         |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                     sender's packet count                     |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                      sender's octet count                     |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//
// Construction: packet type 200, length word 6, sender info 0.
class PacketRtcpSR : public PacketRtcpRR {
public:
    static constexpr int SENDER_INFO_SIZE = 20;

    PacketRtcpSR(unsigned char* data, int size);

    uint32_t getType() const override { return TYPE_RTCP_SR; }
    // The head's checks and packet type 200.
    bool isValid() const override;
    // 20, or BUF_TOO_SMALL when fewer than 20 bytes are available.
    int decodeSenderInfo(const unsigned char* bytes, int available) override;
    int encodeSenderInfo(unsigned char* bytes, int available) override;

    uint64_t getNtpTimestamp() const { return ntpTimestamp_; }
    void setNtpTimestamp(uint64_t ntp) { ntpTimestamp_ = ntp; }
    uint32_t getRtpTimestamp() const { return rtpTimestamp_; }
    void setRtpTimestamp(uint32_t timestamp) { rtpTimestamp_ = timestamp; }
    uint32_t getSenderPacketCount() const { return senderPacketCount_; }
    void setSenderPacketCount(uint32_t count) { senderPacketCount_ = count; }
    uint32_t getSenderOctetCount() const { return senderOctetCount_; }
    void setSenderOctetCount(uint32_t count) { senderOctetCount_ = count; }

private:
    uint64_t ntpTimestamp_ = 0;
    uint32_t rtpTimestamp_ = 0;
    uint32_t senderPacketCount_ = 0;
    uint32_t senderOctetCount_ = 0;
};
