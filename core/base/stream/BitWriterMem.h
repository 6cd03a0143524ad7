#pragma once

#include <cstdint>

#include "base/stream/BitWriter.h"

// Writes bits into a caller's memory block (borrowed) through one 32-bit
// big-endian word, stored whenever it fills, on flush() and on destruction.
//
// Starting at bit startBit (31 = the buffer's first bit) of the first word, the
// bits above startBit keep what the buffer held and are written back with it.
// A stored word is always whole, so without a capacity the buffer must hold up to
// 3 bytes beyond the last byte that receives bits. With a capacity the writer
// never touches a byte at or past it: a bit that would land there is refused
// (writeBit() returns 0, the last error becomes OUT_OF_MEMORY) and the words
// stored near the end are cut to the capacity.
class BitWriterMem : public BitWriter {
public:
    static constexpr int NO_CAPACITY = -1;

    // A startBit outside 0..31 or null data gives a writer that refuses every bit
    // (last error INVALID_PARAMS).
    BitWriterMem(unsigned char* data, int startBit);
    BitWriterMem(unsigned char* data, int startBit, int capacity);
    // Stores the pending word when bits are pending.
    ~BitWriterMem() override;

    // writeByte() for each byte; the sum of their results.
    int writeBytes(const void* data, int size) override;
    // Stores the pending word whole (cut to the capacity) and moves to the next
    // word; true. Nothing to store when no bit is pending.
    bool flush() override;

    int writeBit(int bit) override;
    // Bits of value above bit 31 count as 0.
    int writeBits(unsigned value, int count) override;
    // Stores only the bytes of the pending word that hold written bits (1 to 4,
    // most significant first) and moves past them; true.
    bool flushBytes() override;
    int getBitPosition() override { return bitsWritten_; }

    // flush() when bits are pending, then restarts as the constructor does (the
    // bit position is kept; the new buffer has no capacity unless given one).
    // False, and nothing changed, for a startBit outside 0..31 or null data.
    bool setBuffer(unsigned char* data, int startBit);
    bool setBuffer(unsigned char* data, int startBit, int capacity);
    void resetBitPosition() { bitsWritten_ = 0; }

private:
    static constexpr uint32_t FIRST_BIT = 0x80000000u;

    void start(unsigned char* data, int startBit, int capacity);
    // Bits that may still be written into the pending word (all of them without
    // a capacity).
    int roomInWord() const;
    // Stores the first byteCount bytes of the pending word (cut to the capacity)
    // and advances by byteCount.
    void storeWord(int byteCount);

    int bitsWritten_ = 0;
    unsigned char* start_ = nullptr;
    int startBit_ = 31;
    uint32_t mask_ = FIRST_BIT;  // the bit the next bit sets; FIRST_BIT: nothing pending
    int cur_ = 0;                // byte offset of the pending word
    uint32_t cache_ = 0;
    int capacity_ = NO_CAPACITY;
};
