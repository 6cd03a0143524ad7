#include "base/file/ReaderFile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "base/file/ReaderWriterFileDetail.h"
#include "base/text/UniStrBuf.h"

using file_stream_detail::openNamedFile;
using file_stream_detail::quotedName;
using file_stream_detail::seekFile;

ReaderFile::ReaderFile(const char* fileName, int mode) {
    const int result = openNamedFile(fileName, mode == MODE_TEXT ? "rt" : "rb", fileName_, file_);
    if (result != NO_ERROR) setLastError(result);
}

ReaderFile::~ReaderFile() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(fileName_);
}

long ReaderFile::seek(long offset, int whence) {
    if (file_ == nullptr) return setLastError(OPEN_ERROR);
    const long position = seekFile(file_, offset, whence);
    if (position < 0) return setLastError(READ_ERROR);
    lastError_ = NO_ERROR;
    return position;
}

long ReaderFile::getFileSize() {
    if (file_ == nullptr) return -1;
    struct stat status;
    if (fstat(fileno(file_), &status) != 0) return -1;
    return static_cast<long>(status.st_size);
}

int ReaderFile::readByte() {
    if (file_ == nullptr) return setLastError(OPEN_ERROR);
    const int c = std::fgetc(file_);
    if (c != EOF) return c;
    return setLastError(std::feof(file_) ? END_OF_FILE : READ_ERROR);
}

int ReaderFile::readBytes(void* buffer, int size) {
    if (file_ == nullptr) return setLastError(OPEN_ERROR);
    if (size <= 0) return 0;
    if (buffer == nullptr) return setLastError(INVALID_PARAMS);
    const size_t count = std::fread(buffer, 1, static_cast<size_t>(size), file_);
    if (count > 0) return static_cast<int>(count);
    return setLastError(std::feof(file_) ? END_OF_FILE : READ_ERROR);
}

UniStr ReaderFile::getDescription() {
    return quotedName(fileName_);
}

const char* ReaderFile::getFileName() {
    return fileName_;
}

bool ReaderFile::readLine(char* buffer, int size, bool stripLineEnd) {
    if (file_ == nullptr) {
        setLastError(OPEN_ERROR);
        return false;
    }
    if (buffer == nullptr || size < 2) {
        // No room for one byte of text: nothing can be read.
        if (buffer != nullptr && size == 1) buffer[0] = '\0';
        setLastError(INVALID_PARAMS);
        return false;
    }
    if (std::fgets(buffer, size, file_) == nullptr) {
        buffer[0] = '\0';
        setLastError(std::feof(file_) ? END_OF_FILE : READ_ERROR);
        return false;
    }
    if (stripLineEnd) {
        size_t n = std::strlen(buffer);
        while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n')) buffer[--n] = '\0';
    }
    return true;
}

bool ReaderFile::readLine(UniStrBuf& line, bool stripLineEnd) {
    char buffer[LINE_BUFFER_SIZE];
    if (!readLine(buffer, sizeof buffer, stripLineEnd)) {
        line.clear();
        return false;
    }
    line = buffer;
    return true;
}
