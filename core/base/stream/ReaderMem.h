#pragma once

#include "base/stream/Reader.h"

// Reads a caller's memory block without copying it: the memory must outlive
// the reader (or the next setData()).
class ReaderMem : public Reader {
public:
    ReaderMem() = default;
    ReaderMem(const void* data, long size);

    // Replaces the block and rewinds to its start.
    void setData(const void* data, long size);

    bool isSeekable() override { return true; }
    // Targets outside 0..size give -1 and keep the position.
    long seek(long offset, int whence) override;
    long getSize() override { return size_; }
    // At the end: 0 with the last error END_OF_FILE.
    int readBytes(void* buffer, int size) override;

    long getPosition() const { return position_; }

private:
    const unsigned char* data_ = nullptr;
    long size_ = 0;
    long position_ = 0;
};
