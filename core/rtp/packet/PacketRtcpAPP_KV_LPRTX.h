#pragma once

#include <cstdint>

#include "rtp/packet/PacketRtcpAPP_KV.h"

// The KV loss report (message type 8): count lost RTP packets from the first
// sequence number on, sent instead of a generic NACK to a peer that speaks the
// KV family but did not negotiate NACK feedback. Body after the KV header:
//
//   offset width content
//   20     4     first sequence number
//   24     4     count
class PacketRtcpAPP_KV_LPRTX : public PacketRtcpAPP_KV {
public:
    static constexpr int SIZE = 28;

    // Message type 8, length word 6, first sequence number 0, count 0.
    PacketRtcpAPP_KV_LPRTX(unsigned char* data, int size);

    uint32_t getType() const override { return TYPE_RTCP_APP_KV_LPRTX; }
    // KV header valid, first sequence number not negative, count at least 1.
    bool isValid() const override;
    unsigned char* getPayload() override { return nullptr; }
    int getPayloadLength() const override { return 0; }
    // KV header; BUF_TOO_SMALL below 28 bytes of data; returns 28.
    int decode() override;
    // KV header; BUF_TOO_SMALL below 28 bytes of capacity; returns 28.
    int encode() override;

    int getFirstSequenceNumber() const { return firstSequenceNumber_; }
    void setFirstSequenceNumber(int first) { firstSequenceNumber_ = first; }
    int getCount() const { return count_; }
    void setCount(int count) { count_ = count; }

private:
    int firstSequenceNumber_ = 0;
    int count_ = 0;
};
