#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtp/packet/PacketRtp.h"

// Small builders and readers of RTP and RTCP bytes for the session tests.
namespace rtp_test {

// An RTP packet with a payload of payloadLength bytes (each the low byte of
// the sequence number, so that deliveries can be checked).
inline std::vector<unsigned char> makeRtp(uint16_t sequenceNumber, uint32_t timestamp,
                                          uint32_t ssrc, uint8_t payloadType = 0,
                                          int payloadLength = 160, bool marker = false) {
    std::vector<unsigned char> bytes(static_cast<size_t>(12 + payloadLength),
                                     static_cast<unsigned char>(sequenceNumber));
    PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
    rtp.setPayloadType(payloadType);
    rtp.setSequenceNumber(sequenceNumber);
    rtp.setTimestamp(timestamp);
    rtp.setSsrc(ssrc);
    rtp.setMarker(marker);
    rtp.encode();
    return bytes;
}

// One sub-packet of an RTCP compound.
struct RtcpPart {
    uint8_t packetType;
    int format;  // the 5-bit count/format field
    int offset;
    int size;
};

// The sub-packets of a compound by their length words; stops at the first
// one that does not fit.
inline std::vector<RtcpPart> splitCompound(const std::vector<unsigned char>& bytes) {
    std::vector<RtcpPart> parts;
    size_t offset = 0;
    while (offset + 4 <= bytes.size()) {
        const int size = ((bytes[offset + 2] << 8) | bytes[offset + 3]) * 4 + 4;
        if (offset + static_cast<size_t>(size) > bytes.size()) break;
        parts.push_back({bytes[offset + 1], bytes[offset] & 0x1F, static_cast<int>(offset), size});
        offset += static_cast<size_t>(size);
    }
    return parts;
}

inline uint16_t readU16(const std::vector<unsigned char>& bytes, int offset) {
    return static_cast<uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

inline uint32_t readU32(const std::vector<unsigned char>& bytes, int offset) {
    return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) |
           (uint32_t{bytes[offset + 2]} << 8) | bytes[offset + 3];
}

}  // namespace rtp_test
