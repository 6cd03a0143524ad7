#include "base/BitReader.h"

#include <cstdint>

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
    if (lastError_ != NO_ERROR) {
        // A code that an earlier short read kept back.
        const int code = lastError_;
        lastError_ = NO_ERROR;
        return code;
    }
    if (size <= 0) return 0;
    if (buffer == nullptr) return INVALID_PARAMS;
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    for (int count = 0; count < size; ++count) {
        const int value = readByte();
        if (value < 0) {
            if (count == 0) return value;
            lastError_ = value;
            return count;
        }
        bytes[count] = static_cast<unsigned char>(value);
    }
    return size;
}
