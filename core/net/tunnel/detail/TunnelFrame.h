#pragma once

#include <cstdint>

namespace uni_detail {

// The frame of a tunnel stream:
//
//   0      1      2      3      4 ...
//   +------+------+------+------+---------------+
//   | 0x00 | kind | length (BE) | payload ...   |
//   +------+------+------+------+---------------+
//
// kind 0x00 is the setup message, 0x01 data. The receiver does not look at
// bytes 0 and 1.
constexpr int kTunnelFrameHeaderSize = 4;
constexpr int kTunnelFrameMaxSize = 65535;
constexpr int kTunnelFrameMaxPayload = kTunnelFrameMaxSize - kTunnelFrameHeaderSize;
constexpr uint8_t kTunnelFrameKindSetup = 0x00;
constexpr uint8_t kTunnelFrameKindData = 0x01;

// Writes the 4 header bytes; payloadLength must be at most
// kTunnelFrameMaxPayload.
inline void writeTunnelFrameHeader(uint8_t* out, uint8_t kind, int payloadLength) {
    out[0] = 0x00;
    out[1] = kind;
    out[2] = static_cast<uint8_t>((payloadLength >> 8) & 0xFF);
    out[3] = static_cast<uint8_t>(payloadLength & 0xFF);
}

// The payload length that a 4-byte header announces.
inline int tunnelFramePayloadLength(const uint8_t* header) {
    return (header[2] << 8) | header[3];
}

}  // namespace uni_detail
