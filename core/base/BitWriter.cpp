#include "base/BitWriter.h"

int BitWriter::writeByte(unsigned char value) {
    return writeBits(value, 8) / 8;
}
