#include "net/auth/CRC32.h"

uint32_t computeCRC32(const void* data, int length) {
    if (data == nullptr || length <= 0) return 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    uint32_t crc = 0xFFFFFFFFu;
    for (int n = 0; n < length; ++n) {
        crc ^= bytes[n];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
