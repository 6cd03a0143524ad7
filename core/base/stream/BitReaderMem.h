#pragma once

#include <cstdint>

#include "base/stream/BitReader.h"

// Reads bits from a caller's memory block (borrowed, never copied) through one
// cached 32-bit big-endian word: memory is touched once per 32 bits.
//
// The end: with an end set (the byte-count constructor or setEnd) the reader
// never touches a byte at or past it, and the bit after the last byte's last bit
// gives END_OF_FILE, as does every later readBit() until setBuffer(). Without an
// end the reader trusts the caller to stop in time and loads whole words, so the
// memory must then be readable up to the next multiple of 4 bytes; input from
// outside always gets an end. Memory is first touched by the first read, so an
// end set right after construction governs every access.
class BitReaderMem : public BitReader {
public:
    // Reads from data without an end (setEnd may add one), from its first bit.
    explicit BitReaderMem(const unsigned char* data);
    // Reads byteCount bytes from data (a negative count or null data reads
    // nothing).
    BitReaderMem(const unsigned char* data, int byteCount);

    bool isSeekable() override { return false; }
    long seek(long offset, int whence) override { return BitReader::seek(offset, whence); }

    int readBit() override;
    int readBits(int count) override;
    // Bits delivered since construction; setBuffer() does not reset it.
    int getBitPosition() override { return bitsRead_; }
    void alignToByte() override;

    // Restarts at data, at bit startBit (31 = most significant) of its first
    // big-endian word, without an end; a startBit below 31 skips the leading bits
    // of the first word. False, and nothing changed, for a startBit outside 0..31.
    // Null data reads nothing.
    bool setBuffer(const unsigned char* data, int startBit);
    // The data ends byteCount bytes after the start of the buffer (0 for a
    // negative count).
    void setEnd(int byteCount);

private:
    static constexpr uint32_t FIRST_BIT = 0x80000000u;
    static constexpr int NO_END = -1;

    // Loads the word at nextWord_; false, with the reader at its end, when there is
    // none.
    bool loadWord();
    // Where the current word's readable bits stop (see stopMask_).
    uint32_t stopMaskFor(int wordOffset) const;
    // Bits of the current word still readable.
    int bitsAvailable() const;

    int bitsRead_ = 0;
    const unsigned char* start_ = nullptr;
    uint32_t firstMask_ = FIRST_BIT;  // mask of the first bit of the first word
    int nextWord_ = 0;                // byte offset of the word loadWord() reads next
    uint32_t mask_ = 0;               // the bit of cache_ that comes next
    // The word is used up once mask_ <= stopMask_: 0 for a whole word, the bit
    // below the last readable one for a word cut by the end.
    uint32_t stopMask_ = 0;
    uint32_t cache_ = 0;
    int end_ = NO_END;  // bytes readable from start_, or NO_END
    bool atEnd_ = false;
};
