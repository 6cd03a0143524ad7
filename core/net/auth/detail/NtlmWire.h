#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// Little-endian fields and security buffers of NTLM messages.
//
// A security buffer is 8 bytes: length (16 bits), maximum length (16 bits,
// equal to the length), offset of the bytes from the message start (32 bits).
namespace ntlm_wire {

constexpr unsigned char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr int kMaxBufferLength = 0xFFFF;

// Whether n bytes at offset lie inside [0, limit); overflow-safe.
inline bool fits(int64_t offset, int64_t n, int64_t limit) {
    return offset >= 0 && n >= 0 && offset <= limit && n <= limit - offset;
}

inline uint16_t readU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t readU64(const uint8_t* p) {
    return static_cast<uint64_t>(readU32(p)) | (static_cast<uint64_t>(readU32(p + 4)) << 32);
}
inline void writeU16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void writeU32(uint8_t* p, uint32_t v) {
    writeU16(p, v);
    writeU16(p + 2, v >> 16);
}
inline void writeU64(uint8_t* p, uint64_t v) {
    writeU32(p, static_cast<uint32_t>(v));
    writeU32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Offsets in the authenticate message (type 3): its security buffers and flags,
// then the payload or, when one is sent, an 8-byte version.
namespace authenticate {
constexpr int kLmField = 12;
constexpr int kNtField = 20;
constexpr int kDomainField = 28;
constexpr int kUserField = 36;
constexpr int kWorkstationField = 44;
constexpr int kSessionKeyField = 52;
constexpr int kFlagsField = 60;
constexpr int kVersionField = 64;
}  // namespace authenticate

// Builds a message: a zeroed fixed part of headerSize bytes that starts with
// the signature and the type, then the payload appended buffer by buffer.
class MessageWriter {
public:
    MessageWriter(int headerSize, uint32_t type) : bytes_(static_cast<size_t>(headerSize), 0) {
        std::memcpy(bytes_.data(), kSignature, sizeof(kSignature));
        writeU32(&bytes_[8], type);
    }

    void setU32(int offset, uint32_t value) {
        writeU32(&bytes_[static_cast<size_t>(offset)], value);
    }
    void setBytes(int offset, const void* data, int n) {
        if (n > 0) std::memcpy(&bytes_[static_cast<size_t>(offset)], data, static_cast<size_t>(n));
    }
    // Appends n bytes and describes them in the security buffer at field;
    // false (nothing written) when n does not fit the 16-bit length.
    bool addBuffer(int field, const void* data, int n) {
        if (n < 0 || n > kMaxBufferLength) return false;
        writeBufferField(field, n, static_cast<uint32_t>(bytes_.size()));
        const auto* p = static_cast<const uint8_t*>(data);
        if (n > 0) bytes_.insert(bytes_.end(), p, p + n);
        return true;
    }
    bool addBuffer(int field, const std::vector<uint8_t>& data) {
        return addBuffer(field, data.data(), static_cast<int>(data.size()));
    }
    void writeBufferField(int field, int length, uint32_t offset) {
        writeU16(&bytes_[static_cast<size_t>(field)], static_cast<uint32_t>(length));
        writeU16(&bytes_[static_cast<size_t>(field) + 2], static_cast<uint32_t>(length));
        writeU32(&bytes_[static_cast<size_t>(field) + 4], offset);
    }
    int size() const { return static_cast<int>(bytes_.size()); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace ntlm_wire
