#include "base/file/WriterFile.h"

#include <cstdlib>
#include <cstring>

#include "base/file/ReaderWriterFileDetail.h"

using file_stream_detail::openNamedFile;
using file_stream_detail::quotedName;
using file_stream_detail::seekFile;

WriterFile::WriterFile(const char* fileName, int mode) : Writer(KIND_FILE) {
    const int result = openNamedFile(fileName, mode == MODE_APPEND ? "ab" : "wb", fileName_, file_);
    if (result != NO_ERROR) setLastError(result);
}

WriterFile::~WriterFile() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(fileName_);
}

long WriterFile::seek(long offset, int whence) {
    if (file_ == nullptr) return -1;
    const long position = seekFile(file_, offset, whence);
    if (position < 0) return -1;
    lastError_ = NO_ERROR;
    return position;
}

int WriterFile::writeBytes(const void* data, int size) {
    if (file_ == nullptr) return setLastError(OPEN_ERROR);
    if (size <= 0) return 0;
    if (data == nullptr) return setLastError(INVALID_PARAMS);
    const size_t written = std::fwrite(data, 1, static_cast<size_t>(size), file_);
    if (written == static_cast<size_t>(size)) return size;
    return setLastError(READ_ERROR);
}

bool WriterFile::flush() {
    return file_ == nullptr || std::fflush(file_) == 0;
}

int WriterFile::writeBytesAt(const void* data, int size, int offset) {
    if (file_ == nullptr) return setLastError(OPEN_ERROR);
    const off_t position = ftello(file_);
    if (position < 0 || fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
        return setLastError(INVALID_CONTENT);
    }
    const int result = writeBytes(data, size);
    if (fseeko(file_, position, SEEK_SET) != 0) return setLastError(INVALID_CONTENT);
    return result;
}

UniStr WriterFile::getDescription() {
    return quotedName(fileName_);
}

const char* WriterFile::getFileName() {
    return fileName_;
}

void WriterFile::close() {
    if (file_ == nullptr) return;
    std::fflush(file_);
    std::fclose(file_);
    file_ = nullptr;
}
