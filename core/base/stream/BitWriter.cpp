#include "base/stream/BitWriter.h"

int BitWriter::writeByte(unsigned char value) {
    return writeBits(value, 8) / 8;
}
