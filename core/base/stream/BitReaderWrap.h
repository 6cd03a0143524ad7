#pragma once

#include <cstdint>

#include "base/stream/BitReader.h"

// Reads bits from any other Reader, refilled up to four bytes at a time. A short
// refill (the source's last bytes) delivers exactly the bytes read, in order;
// a refill that reads nothing gives END_OF_FILE, and a negative result of the
// source is passed on.
class BitReaderWrap : public BitReader {
public:
    // Adds a reference to the source (null reads nothing); the destructor
    // releases it.
    explicit BitReaderWrap(Reader* source);
    ~BitReaderWrap() override;

    // 0 while bits are cached, otherwise the source's last error.
    int getLastError() override;
    // Forwarded to the source.
    bool hasDuration() override;
    int getDurationMs() override;
    long spareHook1() override;
    long spareHook2() override;

    int readBit() override;
    int readBits(int count) override;
    // With no cached bit the source's own readByte(); otherwise 8 bits.
    int readByte() override;
    // With bits cached, BitReader's byte-by-byte default; with none, the source's
    // readBytes() directly: n >= 1 bytes are returned, 0 gives END_OF_FILE and a
    // negative code is passed on. A code kept by an earlier short read is
    // returned first.
    int readBytes(void* buffer, int size) override;
    int getBitPosition() override { return static_cast<int>(bitPosition_); }
    // Drops the rest of the current byte; the bit position is not changed.
    void alignToByte() override;

private:
    // Reads up to 4 bytes into the cache; 0, END_OF_FILE or the source's code.
    int refill();

    int bitsLeft_ = 0;          // bits of cache_ not yet delivered, 0..32
    uint32_t bitPosition_ = 0;  // bits consumed
    uint32_t cache_ = 0;        // the bytes last read, right-aligned, first byte highest
    Reader* source_;
};
