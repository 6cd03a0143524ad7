#pragma once

#include <cstdint>

// Bounds and big-endian field access for the DNS codec. Callers check with
// fits() before every read or write.
namespace dns_wire {

// Whether n bytes at offset lie inside [0, limit); overflow-safe.
inline bool fits(int offset, int n, int limit) {
    return offset >= 0 && n >= 0 && limit >= 0 && offset <= limit && n <= limit - offset;
}

inline int readU16(const uint8_t* p) {
    return (p[0] << 8) | p[1];
}

inline uint32_t readU32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void writeU16(uint8_t* p, int value) {
    p[0] = static_cast<uint8_t>((value >> 8) & 0xFF);
    p[1] = static_cast<uint8_t>(value & 0xFF);
}

inline void writeU32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

}  // namespace dns_wire
