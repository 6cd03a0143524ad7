#include "base/container/FifoPacketsQ.h"

#include <algorithm>
#include <climits>
#include <cstdint>

FifoPacketsQ::FifoPacketsQ(int maxPackets, int capacityBytes, bool locked)
    : maxPackets_(maxPackets),
      ring_(capacityBytes),
      mutex_(locked ? std::make_unique<UniMutex>() : nullptr) {}

FifoPacketsQ::~FifoPacketsQ() = default;

bool FifoPacketsQ::push(const void* data, int size) {
    if (size <= 0 || data == nullptr) return false;
    QueueLock lock(*this);
    if (maxPackets_ > 0 && count_ >= maxPackets_) return false;
    if (ring_.getFreeSpace() < static_cast<long long>(size) + LENGTH_PREFIX_SIZE) return false;
    const int32_t length = size;
    if (ring_.write(&length, LENGTH_PREFIX_SIZE) != LENGTH_PREFIX_SIZE) return false;
    ring_.write(data, size);
    ++count_;
    return true;
}

int FifoPacketsQ::pop(void* buffer, int size) {
    QueueLock lock(*this);
    int32_t length = 0;
    if (ring_.peek(&length, LENGTH_PREFIX_SIZE, 0) < LENGTH_PREFIX_SIZE) return 0;
    if (length <= 0) return length;
    if (size < length) return -1;
    ring_.read(nullptr, LENGTH_PREFIX_SIZE);
    ring_.read(buffer, length);
    --count_;
    return length;
}

void FifoPacketsQ::clear() {
    QueueLock lock(*this);
    count_ = 0;
    ring_.clear();
}

bool FifoPacketsQ::reset(int maxPackets) {
    QueueLock lock(*this);
    clear();
    maxPackets_ = maxPackets;
    return true;
}

bool FifoPacketsQ::setCapacity(int bytes) {
    QueueLock lock(*this);
    return ring_.setCapacity(bytes);
}

int FifoPacketsQ::getCapacity() const {
    QueueLock lock(*this);
    return ring_.getCapacity();
}

int FifoPacketsQ::getFreeSpace() const {
    QueueLock lock(*this);
    return ring_.getFreeSpace();
}

int FifoPacketsQ::getUsedSpace() const {
    QueueLock lock(*this);
    return ring_.getUsedSpace();
}

int FifoPacketsQ::getCount() const {
    QueueLock lock(*this);
    return count_;
}

int FifoPacketsQ::getMaxPackets() const {
    QueueLock lock(*this);
    return maxPackets_;
}

int FifoPacketsQ::peekNextLength() const {
    QueueLock lock(*this);
    int32_t length = 0;
    if (ring_.peek(&length, LENGTH_PREFIX_SIZE, 0) < LENGTH_PREFIX_SIZE) return 0;
    return length;
}

int FifoPacketsQ::peek(void* buffer, int size) const {
    QueueLock lock(*this);
    int32_t length = 0;
    if (ring_.peek(&length, LENGTH_PREFIX_SIZE, 0) < LENGTH_PREFIX_SIZE || length <= 0) return 0;
    return ring_.peek(buffer, std::min<int>(size, length), LENGTH_PREFIX_SIZE);
}

bool FifoPacketsQ::dropNext() {
    return pop(nullptr, INT_MAX) >= 0;
}
