#pragma once

#include <cstdint>

// One reception report block of an SR or RR (RFC 3550 section 6.4.1), 24 bytes
// on the wire, big-endian:
//
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                 SSRC of the reported source                   |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   | fraction lost |       cumulative number of packets lost       |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |           extended highest sequence number received           |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                      interarrival jitter                      |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                         last SR (LSR)                         |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                   delay since last SR (DLSR)                  |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
class RtcpReportBlock {
public:
    static constexpr int SIZE = 24;

    RtcpReportBlock() = default;
    RtcpReportBlock(const RtcpReportBlock&) = default;
    RtcpReportBlock& operator=(const RtcpReportBlock&) = default;
    virtual ~RtcpReportBlock() = default;

    uint32_t getSsrc() const { return ssrc_; }
    void setSsrc(uint32_t ssrc) { ssrc_ = ssrc; }
    uint8_t getFractionLost() const { return fractionLost_; }
    void setFractionLost(uint8_t fraction) { fractionLost_ = fraction; }
    // 24 bits on the wire: decode reads them as an unsigned number, encode
    // writes the low 24 bits.
    int32_t getCumulativeLost() const { return cumulativeLost_; }
    void setCumulativeLost(int32_t lost) { cumulativeLost_ = lost; }
    uint32_t getExtHighestSeqNum() const { return extHighestSeqNum_; }
    void setExtHighestSeqNum(uint32_t seq) { extHighestSeqNum_ = seq; }
    uint32_t getJitter() const { return jitter_; }
    void setJitter(uint32_t jitter) { jitter_ = jitter; }
    uint32_t getLastSr() const { return lastSr_; }
    void setLastSr(uint32_t lastSr) { lastSr_ = lastSr; }
    uint32_t getDelaySinceLastSr() const { return delaySinceLastSr_; }
    void setDelaySinceLastSr(uint32_t delay) { delaySinceLastSr_ = delay; }

    // 24, or BUF_TOO_SMALL (-3) when fewer than 24 bytes are available.
    int decode(const unsigned char* bytes, int available);
    int encode(unsigned char* bytes, int available) const;

    // (expected - received) x 256 / expected, as the 8-bit fraction; 0 when
    // expected is 0 or smaller than received. Everything lost gives 255, the
    // largest fraction the field holds (256 would wrap to "nothing lost").
    static uint8_t computeFractionLost(int64_t expected, int64_t received);

private:
    uint32_t ssrc_ = 0;
    uint8_t fractionLost_ = 0;
    int32_t cumulativeLost_ = 0;
    uint32_t extHighestSeqNum_ = 0;
    uint32_t jitter_ = 0;
    uint32_t lastSr_ = 0;
    uint32_t delaySinceLastSr_ = 0;
};
