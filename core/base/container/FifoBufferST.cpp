#include "base/container/FifoBufferST.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Two bytes stay unused so that a full ring and an empty ring never share a
// position pair, and because callers size rings with that rule in mind.
constexpr int kReservedBytes = 2;

}  // namespace

FifoBufferST::FifoBufferST(int capacity) {
    setCapacity(capacity);
}

FifoBufferST::~FifoBufferST() {
    delete[] data_;
}

bool FifoBufferST::setCapacity(int capacity) {
    capacity = std::max(capacity, kReservedBytes);
    const int used = getUsedSpace();
    if (used > capacity - kReservedBytes) return false;

    auto* storage = new (std::nothrow) unsigned char[static_cast<size_t>(capacity)];
    if (storage == nullptr) return false;
    // The bytes held move to the start of the new storage, in order, so that
    // old positions never point outside it.
    peek(storage, used, 0);
    delete[] data_;
    data_ = storage;
    capacity_ = capacity;
    readPos_ = 0;
    writePos_ = used;
    return true;
}

int FifoBufferST::getUsedSpace() const {
    if (capacity_ <= 0) return 0;
    return static_cast<int>((static_cast<long long>(capacity_) + writePos_ - readPos_) % capacity_);
}

int FifoBufferST::getFreeSpace() const {
    if (capacity_ <= 0) return 0;
    const long long free =
        (static_cast<long long>(capacity_) + readPos_ - writePos_ - kReservedBytes) % capacity_;
    return static_cast<int>(free < 0 ? free + capacity_ : free);
}

int FifoBufferST::write(const void* data, int size) {
    if (size <= 0 || data == nullptr) return 0;
    const int count = std::min(size, getFreeSpace());
    if (count <= 0) return 0;
    const auto* source = static_cast<const unsigned char*>(data);
    const int first = std::min(count, capacity_ - writePos_);
    std::memcpy(data_ + writePos_, source, static_cast<size_t>(first));
    if (count > first) std::memcpy(data_, source + first, static_cast<size_t>(count - first));
    writePos_ = static_cast<int>((static_cast<long long>(writePos_) + count) % capacity_);
    return count;
}

int FifoBufferST::read(void* buffer, int size) {
    if (size <= 0) return 0;
    const int count = std::min(size, getUsedSpace());
    if (count <= 0) return 0;
    if (buffer != nullptr) peek(buffer, count, 0);
    readPos_ = static_cast<int>((static_cast<long long>(readPos_) + count) % capacity_);
    return count;
}

int FifoBufferST::peek(void* buffer, int size, int offset) const {
    const int used = getUsedSpace();
    if (buffer == nullptr || size <= 0 || offset < 0 || offset >= used) return 0;
    const int count = std::min(size, used - offset);
    const int start = static_cast<int>((static_cast<long long>(readPos_) + offset) % capacity_);
    auto* target = static_cast<unsigned char*>(buffer);
    const int first = std::min(count, capacity_ - start);
    std::memcpy(target, data_ + start, static_cast<size_t>(first));
    if (count > first) std::memcpy(target + first, data_, static_cast<size_t>(count - first));
    return count;
}

void FifoBufferST::clear() {
    readPos_ = 0;
    writePos_ = 0;
}

bool FifoBufferST::truncate(int keepBytes) {
    if (keepBytes < 0 || keepBytes > getUsedSpace()) return false;
    writePos_ = static_cast<int>((static_cast<long long>(readPos_) + keepBytes) % capacity_);
    return true;
}
