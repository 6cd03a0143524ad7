#include "base/container/UniBuffer.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "base/object/UniMemory.h"

UniBuffer::UniBuffer(int size) {
    if (size <= 0) return;
    block_ = static_cast<unsigned char*>(uniMalloc(static_cast<unsigned>(size)));
    if (!block_) return;
    data_ = block_;
    length_ = size;
}

UniBuffer::UniBuffer(const void* data, int length) {
    if (length <= 0 || !data) return;
    block_ = static_cast<unsigned char*>(uniMalloc(static_cast<unsigned>(length)));
    if (!block_) return;
    std::memcpy(block_, data, static_cast<size_t>(length));
    data_ = block_;
    length_ = length;
}

UniBuffer::~UniBuffer() {
    if (block_) uniFree(block_);
}

bool UniBuffer::resize(int size) {
    if (size == length_) return true;
    if (size < 0) return false;
    if (size == 0) {
        uniFree(block_);
        block_ = data_ = nullptr;
        length_ = 0;
        return true;
    }
    auto* block = static_cast<unsigned char*>(uniRealloc(block_, static_cast<unsigned>(size)));
    if (!block) return false;
    block_ = data_ = block;
    length_ = size;
    return true;
}

int UniBuffer::ensureSize(int size) {
    if (size > length_) resize(size);
    return length_;
}

void UniBuffer::fill(unsigned char value) {
    if (length_ > 0) std::memset(data_, value, static_cast<size_t>(length_));
}

int UniBuffer::copyFrom(const UniBuffer& source) {
    if (&source == this) return length_;
    return copyIn(source.data_, source.length_);
}

int UniBuffer::copyIn(const void* source, int n) {
    const int count = std::min(n, length_);
    if (count <= 0 || !source) return 0;
    std::memmove(data_, source, static_cast<size_t>(count));
    return count;
}

int UniBuffer::copyOut(void* destination, int n) const {
    const int count = std::min(n, length_);
    if (count <= 0 || !destination) return 0;
    std::memcpy(destination, data_, static_cast<size_t>(count));
    return count;
}

bool UniBuffer::append(const void* bytes, int n) {
    if (n == 0) return true;
    if (n < 0 || !bytes || n > INT_MAX - length_) return false;
    const int oldLength = length_;
    // The source may lie inside this buffer, whose block the resize may move.
    const auto address = reinterpret_cast<std::uintptr_t>(bytes);
    const auto start = reinterpret_cast<std::uintptr_t>(data_);
    const bool inside = data_ && address >= start && address < start + oldLength;
    const std::uintptr_t offset = inside ? address - start : 0;
    if (!resize(oldLength + n)) return false;
    const void* source = inside ? data_ + offset : bytes;
    std::memmove(data_ + oldLength, source, static_cast<size_t>(n));
    return true;
}

bool UniBuffer::append(unsigned char byte) {
    return append(&byte, 1);
}
