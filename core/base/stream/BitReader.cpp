#include "base/stream/BitReader.h"

#include <cstdint>

#include "base/stream/ReadBytesDetail.h"

int BitReader::readByte() {
    return readBits(8);
}

int BitReader::readBits(int count) {
    if (count <= 0) return 0;
    uint32_t value = 0;  // unsigned: counts above 31 shift the first bits out
    for (int i = 0; i < count; ++i) {
        const int bit = readBit();
        if (bit < 0) return bit;
        value = value << 1 | static_cast<uint32_t>(bit);
    }
    return static_cast<int>(value);
}

int BitReader::readBytes(void* buffer, int size) {
    // lastError_ holds a code that an earlier short read kept back.
    return read_bytes_detail::readByteByByte(
        buffer, size, lastError_, [this] { return readByte(); }, [](int) { return true; });
}
