#include "base/stream/Writer.h"

#include <cstdio>

int Writer::writeByte(unsigned char value) {
    return writeBytes(&value, 1);
}

int Writer::writeBytesAt(const void* data, int size, int offset) {
    (void)data;
    (void)size;
    (void)offset;
    return WRITE_AT_NOT_SUPPORTED;
}

UniStr Writer::getDescription() {
    char text[32];
    std::snprintf(text, sizeof text, "%p", static_cast<const void*>(this));
    return UniStr(text);
}
