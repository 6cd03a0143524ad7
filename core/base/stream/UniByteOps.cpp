#include "base/stream/UniByteOps.h"

namespace {

struct MirrorTable {
    unsigned char entries[256];
    constexpr MirrorTable() : entries() {
        for (unsigned byte = 0; byte < 256; ++byte) {
            unsigned mirrored = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (byte & (1u << bit)) mirrored |= 0x80u >> bit;
            entries[byte] = static_cast<unsigned char>(mirrored);
        }
    }
};

constexpr MirrorTable MIRROR_TABLE;

}  // namespace

void reverseBits(unsigned char* out, const unsigned char* in, unsigned length) {
    if (out == nullptr || in == nullptr) return;
    for (unsigned i = 0; i < length; ++i) out[i] = MIRROR_TABLE.entries[in[i]];
}

void reverseBitsInPlace(unsigned char* data, unsigned length) {
    reverseBits(data, data, length);
}

void addSaturated(unsigned char* dst, const unsigned char* src, unsigned count) {
    if (dst == nullptr || src == nullptr) return;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned sum = unsigned(dst[i]) + src[i];
        dst[i] = static_cast<unsigned char>(sum > 255 ? 255 : sum);
    }
}
