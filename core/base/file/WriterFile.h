#pragma once

#include <cstdio>

#include "base/stream/Writer.h"

// Writes a file through the system's buffered streams, replacing it or
// appending to it. A file that cannot be opened leaves the writer usable:
// writes report OPEN_ERROR (-2), seeks -1.
class WriterFile : public Writer {
public:
    static constexpr int MODE_TRUNCATE = 0;  // "wb"
    static constexpr int MODE_APPEND = 1;    // "ab"

    WriterFile(const char* fileName, int mode);
    ~WriterFile() override;

    bool isSeekable() override { return true; }
    long seek(long offset, int whence) override;
    int writeBytes(const void* data, int size) override;
    bool flush() override;
    bool supportsWriteAt() override { return true; }
    // Writes at offset from the start and returns to the current position;
    // INVALID_CONTENT (-7) when a move in the file fails.
    int writeBytesAt(const void* data, int size, int offset) override;
    // The file name between double quotes.
    UniStr getDescription() override;

    virtual const char* getFileName();
    // Flushes and closes; later writes report OPEN_ERROR.
    virtual void close();

private:
    char* fileName_ = nullptr;
    FILE* file_ = nullptr;
};
