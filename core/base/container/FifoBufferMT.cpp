#include "base/container/FifoBufferMT.h"

#include <mutex>

using Guard = std::lock_guard<UniMutex>;

FifoBufferMT::FifoBufferMT(int capacity) : ring_(capacity) {}

bool FifoBufferMT::setCapacity(int capacity) {
    Guard guard(mutex_);
    return ring_.setCapacity(capacity);
}

int FifoBufferMT::getCapacity() const {
    Guard guard(mutex_);
    return ring_.getCapacity();
}

int FifoBufferMT::getFreeSpace() const {
    Guard guard(mutex_);
    return ring_.getFreeSpace();
}

int FifoBufferMT::getUsedSpace() const {
    Guard guard(mutex_);
    return ring_.getUsedSpace();
}

int FifoBufferMT::write(const void* data, int size) {
    Guard guard(mutex_);
    return ring_.write(data, size);
}

int FifoBufferMT::read(void* buffer, int size) {
    Guard guard(mutex_);
    return ring_.read(buffer, size);
}

int FifoBufferMT::peek(void* buffer, int size, int offset) const {
    Guard guard(mutex_);
    return ring_.peek(buffer, size, offset);
}

void FifoBufferMT::clear() {
    Guard guard(mutex_);
    ring_.clear();
}

bool FifoBufferMT::truncate(int keepBytes) {
    Guard guard(mutex_);
    return ring_.truncate(keepBytes);
}
