#include "base/file/ReaderRes7z.h"

#include <cstdlib>
#include <cstring>

#include "base/stream/ReaderMem.h"

ReaderRes7z::ReaderRes7z(int size) {
    size_ = size > 0 ? size : 0;
    if (size_ > 0) {
        data_ = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(size_), 1));
        if (data_ == nullptr) {
            size_ = 0;
            setLastError(OUT_OF_MEMORY);
        }
    }
    inner_ = new ReaderMem(data_, size_);
}

ReaderRes7z::~ReaderRes7z() {
    uniReleaseAndClear(inner_);
    std::free(data_);
}

bool ReaderRes7z::fill(const void* source, int length) {
    if (length < 0 || length > size_ || (length > 0 && source == nullptr)) return false;
    if (length > 0) std::memcpy(data_, source, static_cast<size_t>(length));
    return true;
}

int ReaderRes7z::readBytes(void* buffer, int size) {
    const int result = inner_->readBytes(buffer, size);
    lastError_ = inner_->getLastError();
    return result;
}

long ReaderRes7z::seek(long offset, int whence) {
    const long result = inner_->seek(offset, whence);
    lastError_ = inner_->getLastError();
    return result;
}
