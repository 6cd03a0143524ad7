#include "base/stream/ReaderMem.h"

#include <cstring>

ReaderMem::ReaderMem(const void* data, long size) {
    setData(data, size);
}

void ReaderMem::setData(const void* data, long size) {
    // Without memory there is nothing to read, whatever size was claimed.
    data_ = static_cast<const unsigned char*>(data);
    size_ = (data == nullptr || size < 0) ? 0 : size;
    position_ = 0;
}

long ReaderMem::seek(long offset, int whence) {
    long target;
    switch (whence) {
        case SEEK_FROM_START:
            target = offset;
            break;
        case SEEK_FROM_CURRENT:
            target = position_ + offset;
            break;
        case SEEK_FROM_END:
            target = size_ + offset;
            break;
        default:
            return -1;
    }
    if (target < 0 || target > size_) return -1;
    position_ = target;
    lastError_ = NO_ERROR;
    return target;
}

int ReaderMem::readBytes(void* buffer, int size) {
    if (size <= 0) return 0;
    const long remaining = size_ - position_;
    if (remaining <= 0) {
        // The caller's readByte() turns the 0 into END_OF_FILE.
        setLastError(END_OF_FILE);
        return 0;
    }
    if (buffer == nullptr) return setLastError(INVALID_PARAMS);
    const int count = remaining < size ? static_cast<int>(remaining) : size;
    std::memcpy(buffer, data_ + position_, static_cast<size_t>(count));
    position_ += count;
    return count;
}
