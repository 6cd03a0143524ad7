#pragma once

// Bits and lengths of a WebSocket frame header, shared by its reader and writer:
//   byte 0: FIN | RSV1-3 | opcode (4 bits)
//   byte 1: MASK | payload length (7 bits: 0-125, 126 = 16-bit length follows,
//           127 = 64-bit length follows), then the masking key (4 bytes) if MASK.
namespace ws_frame {

inline constexpr int kFinBit = 0x80;
inline constexpr int kMaskBit = 0x80;
inline constexpr int kLength16 = 126;
inline constexpr int kLength64 = 127;
inline constexpr int kMaskLength = 4;

}  // namespace ws_frame
