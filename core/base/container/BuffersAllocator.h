#pragma once

#include <atomic>

#include "base/container/TUniVector.h"

class UniBuffer;
class UniLogger;

// A fixed pool of equal chunks carved out of one block, so that code on the
// media path takes and returns packet buffers without the general allocator.
// Chunk sizes are rounded up to a multiple of 32 bytes and chunk i starts at
// block + i * chunkSize, so every chunk keeps the block's alignment.
//
// Free chunks sit on a locked stack: the chunk released last is the next one
// handed out, which keeps the working set small. allocate() and release() may
// be called from any thread; the stack's mutex is the only lock.
class BuffersAllocator {
public:
    static constexpr int kChunkAlignment = 32;

    // The logger is borrowed and may be null (then nothing is logged). A pool
    // whose block cannot be had (no memory, no chunk, a size beyond 32 bits)
    // logs an error and hands out nothing.
    BuffersAllocator(int chunkCount, int chunkSize, UniLogger* logger);
    // Reports chunks still out; they become invalid with the block.
    virtual ~BuffersAllocator();

    BuffersAllocator(const BuffersAllocator&) = delete;
    BuffersAllocator& operator=(const BuffersAllocator&) = delete;

    // A free chunk of getChunkSize() bytes, or null when none is free.
    void* allocate();
    // Puts a chunk back; null is ignored. A pointer that is not a chunk of
    // this pool, or a chunk that is already free, is refused (and logged), so
    // that a caller's mistake can never hand one chunk to two users.
    void release(void* chunk);

    int getChunkCount() const { return chunkCount_; }
    int getChunkSize() const { return chunkSize_; }
    int getFreeCount() const { return freeCount_.load(std::memory_order_relaxed); }

private:
    // The index of the chunk that starts at pointer, or -1.
    int chunkIndexOf(const void* pointer) const;

    const int chunkCount_;
    const int chunkSize_;
    UniLogger* const logger_;
    UniBuffer* storage_ = nullptr;
    unsigned char* block_ = nullptr;
    TUniVector<void*, true, void*&> free_;
    // Mirrors free_.size(), so that allocate() on an empty pool needs no lock.
    std::atomic<int> freeCount_{0};
    // One flag per chunk, set while the chunk is out; guarded by free_'s lock.
    bool* handedOut_ = nullptr;
};
