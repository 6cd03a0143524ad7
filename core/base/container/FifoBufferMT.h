#pragma once

#include "base/container/FifoBufferST.h"
#include "base/thread/UniMutex.h"

// The locked byte ring: every operation holds the ring's recursive mutex for
// its whole duration, so producers and consumers on different threads may
// share it.
class FifoBufferMT : public FifoBuffer {
public:
    explicit FifoBufferMT(int capacity);

    bool setCapacity(int capacity) override;
    int getCapacity() const override;
    int getFreeSpace() const override;
    int getUsedSpace() const override;
    int write(const void* data, int size) override;
    int read(void* buffer, int size) override;
    int peek(void* buffer, int size, int offset) const override;
    void clear() override;

    // See FifoBufferST::truncate.
    bool truncate(int keepBytes);

private:
    mutable UniMutex mutex_;  // created before the ring it guards
    FifoBufferST ring_;
};
