#pragma once

#include "base/stream/Reader.h"

class ReaderMem;

// A whole archive entry held in memory: the reader that ArcHandler7zC hands
// out. It owns the bytes and reads them through a ReaderMem.
class ReaderRes7z : public Reader {
public:
    // Room for size bytes (zeroed); a negative size is taken as 0.
    explicit ReaderRes7z(int size);
    ~ReaderRes7z() override;

    // Copies length bytes to the start of the data; false when they don't fit.
    bool fill(const void* source, int length);

    int readBytes(void* buffer, int size) override;
    long seek(long offset, int whence) override;
    bool isSeekable() override { return true; }

    const unsigned char* getData() const { return data_; }
    int getLength() const { return size_; }

private:
    unsigned char* data_ = nullptr;
    int size_ = 0;
    ReaderMem* inner_ = nullptr;
};
