#include "base/stream/UniCrc.h"

namespace {

// Reflected form of the polynomial 0x1021: bits are processed least
// significant first, as HDLC sends them.
constexpr uint16_t REFLECTED_POLYNOMIAL = 0x8408;

struct Crc16Table {
    uint16_t entries[256];
    constexpr Crc16Table() : entries() {
        for (unsigned byte = 0; byte < 256; ++byte) {
            uint16_t crc = static_cast<uint16_t>(byte);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ REFLECTED_POLYNOMIAL)
                                : static_cast<uint16_t>(crc >> 1);
            entries[byte] = crc;
        }
    }
};

constexpr Crc16Table CRC16_TABLE;

}  // namespace

uint16_t computeCRC16(const void* data, int length) {
    uint16_t crc = CRC16_INITIAL;
    if (data == nullptr || length <= 0) return crc;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (int i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ CRC16_TABLE.entries[(crc ^ bytes[i]) & 0xFF]);
    return crc;
}
