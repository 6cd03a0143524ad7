#pragma once

#include "base/container/FifoBuffer.h"

// The unlocked byte ring: one thread at a time. Copies are at most two block
// copies per call and nothing is allocated after setCapacity().
class FifoBufferST : public FifoBuffer {
public:
    explicit FifoBufferST(int capacity);
    ~FifoBufferST() override;

    FifoBufferST(const FifoBufferST&) = delete;
    FifoBufferST& operator=(const FifoBufferST&) = delete;

    bool setCapacity(int capacity) override;
    int getCapacity() const override { return capacity_; }
    int getFreeSpace() const override;
    int getUsedSpace() const override;
    int write(const void* data, int size) override;
    int read(void* buffer, int size) override;
    int peek(void* buffer, int size, int offset) const override;
    void clear() override;

    // Keeps the oldest keepBytes bytes and forgets the newer ones (moves the
    // write position back), so that a queue can be cut after a given record.
    // False, and nothing changed, when keepBytes is outside 0..used space.
    bool truncate(int keepBytes);

private:
    int capacity_ = 0;
    unsigned char* data_ = nullptr;
    int writePos_ = 0;
    int readPos_ = 0;
};
