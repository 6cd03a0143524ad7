#pragma once

#include "base/stream/Writer.h"

// A Writer that also takes single bits and n-bit fields, most significant bit
// first, and keeps a bit position (the H.261 encoder, the H.224 sender).
class BitWriter : public Writer {
public:
    BitWriter() : Writer(KIND_MEM_BITS) {}
    ~BitWriter() override = default;

    // writeBits(value, 8) / 8: 1 when the byte was written.
    int writeByte(unsigned char value) override;
    int writeBytes(const void* data, int size) override = 0;
    bool flush() override = 0;

    // 1 when the bit was written.
    virtual int writeBit(int bit) = 0;
    // Bits count-1 down to 0 of value; the number of bits written (count when
    // all fit). A count of 0 or less writes nothing and returns 0.
    virtual int writeBits(unsigned value, int count) = 0;
    // Writes out the bytes that hold pending bits and moves to the next byte.
    virtual bool flushBytes() = 0;
    virtual int getBitPosition() = 0;
    // (getBitPosition() + 7) / 8.
    virtual int getBytePosition() { return (getBitPosition() + 7) / 8; }
};
