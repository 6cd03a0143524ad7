#include "base/container/BuffersAllocator.h"

#include <climits>
#include <cstdint>
#include <new>

#include "base/container/UniBuffer.h"
#include "base/logging/UniLogger.h"

namespace {

// Rounds up to a multiple of the chunk alignment; 0 when that leaves 32 bits.
int roundChunkSize(int size) {
    const long long rounded =
        (static_cast<long long>(size) + BuffersAllocator::kChunkAlignment - 1) /
        BuffersAllocator::kChunkAlignment * BuffersAllocator::kChunkAlignment;
    return rounded > INT_MAX ? 0 : static_cast<int>(rounded);
}

}  // namespace

BuffersAllocator::BuffersAllocator(int chunkCount, int chunkSize, UniLogger* logger)
    : chunkCount_(chunkCount),
      chunkSize_(roundChunkSize(chunkSize)),
      logger_(logger),
      free_(chunkCount > 0 ? chunkCount : TUniVector<void*, true, void*&>::kDefaultCapacity) {
    const long long total = static_cast<long long>(chunkCount_) * chunkSize_;
    const bool sizeFits = chunkCount_ > 0 && chunkSize_ > 0 && total <= INT_MAX;
    if (logger_ && total >= INT_MIN && total <= INT_MAX) {
        logger_->info("Creating BuffersAllocator for %d chunks of %d bytes each. Total bytes = %d.",
                      chunkCount_, chunkSize_, static_cast<int>(total));
    }
    if (sizeFits) {
        storage_ = new UniBuffer(static_cast<int>(total));
        handedOut_ = new (std::nothrow) bool[chunkCount_]();
    }
    if (!storage_ || storage_->getLength() != total || !handedOut_ ||
        free_.getCapacity() < chunkCount_) {
        if (logger_) {
            logger_->error("BuffersAllocator could not get a block for %d chunks of %d bytes.",
                           chunkCount, chunkSize);
        }
        uniReleaseAndClear(storage_);
        delete[] handedOut_;
        handedOut_ = nullptr;
        return;
    }
    block_ = storage_->getData();
    for (int i = 0; i < chunkCount_; ++i) free_.add(block_ + static_cast<long>(i) * chunkSize_);
    freeCount_.store(chunkCount_, std::memory_order_relaxed);
}

BuffersAllocator::~BuffersAllocator() {
    const int freeCount = free_.size();
    if (freeCount != chunkCount_ && logger_) {
        logger_->error("Destroying BuffersAllocator with %d/%d chunks still allocated.",
                       chunkCount_ - freeCount, chunkCount_);
    }
    uniReleaseAndClear(storage_);
    delete[] handedOut_;
}

void* BuffersAllocator::allocate() {
    if (freeCount_.load(std::memory_order_relaxed) == 0) return nullptr;
    free_.lock();
    const int top = free_.size() - 1;
    void* chunk = free_.get(top);  // null when another thread emptied the stack
    if (chunk) {
        free_.removeAt(top);
        handedOut_[chunkIndexOf(chunk)] = true;
        freeCount_.store(top, std::memory_order_relaxed);
    }
    free_.unlock();
    return chunk;
}

void BuffersAllocator::release(void* chunk) {
    if (!chunk) return;
    const int index = chunkIndexOf(chunk);
    free_.lock();
    const bool valid = index >= 0 && handedOut_[index];
    if (valid && free_.add(chunk)) {
        handedOut_[index] = false;
        freeCount_.store(free_.size(), std::memory_order_relaxed);
    }
    free_.unlock();
    if (!valid && logger_) {
        logger_->error("BuffersAllocator refused %p: not a chunk of this pool in use.", chunk);
    }
}

int BuffersAllocator::chunkIndexOf(const void* pointer) const {
    if (!block_) return -1;
    const auto address = reinterpret_cast<std::uintptr_t>(pointer);
    const auto start = reinterpret_cast<std::uintptr_t>(block_);
    if (address < start) return -1;
    const std::uintptr_t offset = address - start;
    const auto size = static_cast<std::uintptr_t>(chunkSize_);
    if (offset % size != 0 || offset / size >= static_cast<std::uintptr_t>(chunkCount_)) return -1;
    return static_cast<int>(offset / size);
}
