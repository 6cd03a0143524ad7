#pragma once

#include <cstdint>

// Big-endian (network order) field access and the bounds check that comes
// before it, for every wire format of the core (RTP, RTCP, DNS, application
// packets, SIP-side binary bodies). Callers check with fits() before every
// read or write; the readers and writers themselves do not check.
namespace byte_order {

// Whether n bytes at offset lie inside [0, limit); overflow-safe.
inline constexpr bool fits(int offset, int n, int limit) {
    return offset >= 0 && n >= 0 && limit >= 0 && offset <= limit && n <= limit - offset;
}

inline uint16_t readU16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t readU24(const uint8_t* p) {
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | uint32_t{p[2]};
}

inline uint32_t readU32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline uint64_t readU64(const uint8_t* p) {
    return (uint64_t{readU32(p)} << 32) | readU32(p + 4);
}

inline void writeU16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

inline void writeU24(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 16);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value);
}

inline void writeU32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

inline void writeU64(uint8_t* p, uint64_t value) {
    writeU32(p, static_cast<uint32_t>(value >> 32));
    writeU32(p + 4, static_cast<uint32_t>(value));
}

// n rounded up to a multiple of 4 (32-bit aligned records such as RTCP packets).
inline constexpr int roundUp4(int n) {
    return (n + 3) & ~3;
}

}  // namespace byte_order
