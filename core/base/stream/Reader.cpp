#include "base/stream/Reader.h"

#include <cstdio>

const char* Reader::getLastErrorName() {
    return uniErrorName(getLastError());
}

int Reader::readByte() {
    unsigned char byte = 0;
    const int result = readBytes(&byte, 1);
    if (result < 0) return result;
    if (result == 0) return setLastError(END_OF_FILE);
    return byte;
}

UniStr Reader::getDescription() {
    char text[32];
    std::snprintf(text, sizeof text, "%p", static_cast<const void*>(this));
    return UniStr(text);
}
