#pragma once

#include <cstdint>
#include <vector>

#include "rtp/packet/PacketRtcpFB.h"

// Picture loss indication (RFC 4585 section 6.3.1), PT 206 FMT 1: the head
// alone, optionally followed by raw FCI bytes that the caller supplies.
class PacketRtcpFB_PLI : public PacketRtcpFB {
public:
    // PT 206, FMT 1, length word 2, no extra bytes.
    PacketRtcpFB_PLI(unsigned char* data, int size);

    uint32_t getType() const override { return TYPE_RTCP_FB_PLI; }
    // RTCP head valid and FMT 1.
    bool isValid() const override;
    // Reads the head only.
    int decode() override;
    // Head and the extra bytes; BUF_TOO_SMALL when the capacity cannot hold them.
    int encode() override;

    // Drops the extra bytes held (and their words from the length word); with
    // bytes not null keeps a copy of length rounded down to a multiple of 4 and
    // adds its words.
    void setExtra(const unsigned char* bytes, int length);
    const unsigned char* getExtra() const { return extra_.empty() ? nullptr : extra_.data(); }
    int getExtraLength() const { return static_cast<int>(extra_.size()); }

private:
    std::vector<unsigned char> extra_;
};
