#pragma once

#include <memory>

#include "base/container/FifoBufferST.h"
#include "base/thread/UniMutex.h"

// A queue of whole packets in one byte ring: each record is a 4-byte length in
// the machine's byte order (the ring never leaves the process) followed by the
// packet's bytes. A full queue refuses a packet, it never evicts an older one;
// the caller counts or logs the loss.
//
// Created with a mutex, every operation holds it for its whole duration.
// Derived queues (the RTP packet queues) may take the same lock around several
// steps with QueueLock and cut the queue through ring(), truncate and setCount.
class FifoPacketsQ {
public:
    static constexpr int LENGTH_PREFIX_SIZE = 4;

    // maxPackets 0 means no limit on the packet count.
    FifoPacketsQ(int maxPackets, int capacityBytes, bool locked);
    virtual ~FifoPacketsQ();

    FifoPacketsQ(const FifoPacketsQ&) = delete;
    FifoPacketsQ& operator=(const FifoPacketsQ&) = delete;

    // False for size <= 0, when the count limit is reached or when fewer than
    // size + 4 bytes are free.
    virtual bool push(const void* data, int size);
    // The oldest packet's length after copying it out (a null buffer discards
    // it); 0 when empty; -1, the packet kept, when size is below its length.
    virtual int pop(void* buffer, int size);
    virtual void clear();

    // Empties the queue and sets a new packet limit; true.
    bool reset(int maxPackets);
    // The ring's setCapacity; stored packets are kept (false when they do not fit).
    bool setCapacity(int bytes);
    int getCapacity() const;
    int getFreeSpace() const;
    int getUsedSpace() const;
    int getCount() const;
    int getMaxPackets() const;
    // Length of the oldest packet, 0 when empty.
    int peekNextLength() const;
    // Copies the first min(size, length) bytes of the oldest packet; 0 when empty.
    int peek(void* buffer, int size) const;
    // Discards the oldest packet; true unless pop failed (an empty queue is true).
    bool dropNext();

protected:
    // Holds the queue's mutex, when it has one, for a scope.
    class QueueLock {
    public:
        explicit QueueLock(const FifoPacketsQ& queue) : mutex_(queue.mutex_.get()) {
            if (mutex_) mutex_->lock();
        }
        ~QueueLock() {
            if (mutex_) mutex_->unlock();
        }
        QueueLock(const QueueLock&) = delete;
        QueueLock& operator=(const QueueLock&) = delete;

    private:
        UniMutex* mutex_;
    };

    // For derived queues, under QueueLock.
    FifoBufferST& ring() { return ring_; }
    const FifoBufferST& ring() const { return ring_; }
    void setCount(int count) { count_ = count; }

private:
    int maxPackets_;
    FifoBufferST ring_;
    int count_ = 0;
    std::unique_ptr<UniMutex> mutex_;
};
