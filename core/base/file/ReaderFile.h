#pragma once

#include <cstdio>

#include "base/stream/Reader.h"

class UniStrBuf;

// Reads a file through the system's buffered streams. A file that cannot be
// opened leaves the reader usable: reads and seeks report OPEN_ERROR (-2) and
// sizes -1.
class ReaderFile : public Reader {
public:
    static constexpr int MODE_BINARY = 0;  // "rb"
    static constexpr int MODE_TEXT = 1;    // "rt"
    // Bytes of the buffer readLine(UniStrBuf&) reads through, its NUL included:
    // a longer line comes back in several calls.
    static constexpr int LINE_BUFFER_SIZE = 16384;

    ReaderFile(const char* fileName, int mode);
    ~ReaderFile() override;

    bool isSeekable() override { return true; }
    long seek(long offset, int whence) override;
    long getSize() override { return getFileSize(); }
    int readByte() override;
    int readBytes(void* buffer, int size) override;
    // The file name between double quotes.
    UniStr getDescription() override;

    const char* getFileName();
    // The size the system reports for the open file; -1 without one.
    virtual long getFileSize();
    // One line with its line end; with stripLineEnd every trailing CR and LF
    // is removed. False at the end of the file (last error END_OF_FILE), on a
    // failure (READ_ERROR) or without a file; the line is then empty.
    virtual bool readLine(UniStrBuf& line, bool stripLineEnd);
    // As above into buffer, at most size - 1 bytes and a NUL.
    virtual bool readLine(char* buffer, int size, bool stripLineEnd);

private:
    char* fileName_ = nullptr;
    FILE* file_ = nullptr;
};
