#pragma once

#include "base/stream/Reader.h"

// A Reader that also gives single bits and n-bit fields, most significant bit
// first, and keeps a bit position. Codec syntax parsers build their
// variable-length codes (exponential-Golomb and the like) from readBit() and
// readBits().
class BitReader : public Reader {
public:
    BitReader() = default;
    ~BitReader() override = default;

    // readBits(8).
    int readByte() override;
    // readByte() up to size times. At the first negative result: when bytes were
    // already stored the code is kept for the next call, which returns it (so no
    // byte is lost and no error hidden), and the count is returned; otherwise the
    // code is returned.
    int readBytes(void* buffer, int size) override;

    // 0 or 1, or a negative code (END_OF_FILE past the end).
    virtual int readBit() = 0;
    // count bits, the first read becoming the most significant; 0 for a count of
    // 0 or less. A negative result of readBit() is returned at once, and the bits
    // already taken are lost. Counts above 31 keep the last 32 bits, so a 32-bit
    // field with its top bit set reads as a negative int: read such fields in
    // two halves.
    virtual int readBits(int count);
    // Bits consumed (alignToByte() does not count the bits it skips).
    virtual int getBitPosition() = 0;
    // (getBitPosition() + 7) / 8.
    virtual int getBytePosition() { return (getBitPosition() + 7) / 8; }
    // Skips the rest of the current byte; nothing when at a byte's first bit.
    virtual void alignToByte() = 0;
};
