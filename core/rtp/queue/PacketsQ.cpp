#include "rtp/queue/PacketsQ.h"

#include <cstring>

#include "base/container/BuffersAllocator.h"
#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "rtp/queue/PacketWrapper.h"

namespace {

// Exhaustion of the pool is logged on the 1st, 101st, 201st ... failure in a row.
constexpr int kOutOfBuffersLogEvery = 100;

}  // namespace

PacketsQ::PacketsQ(UniLogger* logger, BuffersAllocator* allocator)
    : entries_(kInitialEntriesCapacity), logger_(logger), allocator_(allocator) {}

PacketsQ::~PacketsQ() {
    if (outOfBuffersCount_ > 0 && logger_) {
        logger_->error("%p Destroying, Out of buffers count=%d.", static_cast<void*>(this),
                       outOfBuffersCount_);
    }
}

const char* PacketsQ::kindName(int kind) {
    switch (kind) {
        case KIND_RX:
            return "PacketsQRX";
        case KIND_TX:
            return "PacketsQTX";
        default:
            return "PacketsQ??";
    }
}

UniStr PacketsQ::describe() const {
    UniStrBuf text;
    text.appendFormat("%s[%d]", kindName(kind()), entries_.size());
    return UniStr(text.c_str());
}

void* PacketsQ::allocBuffer(int length, int* chunkSize) {
    if (chunkSize) *chunkSize = 0;
    const int available = allocator_ ? allocator_->getChunkSize() : 0;
    if (length > available || length < 0) {
        if (logger_) {
            logger_->error("%s: Cannot allocate packet. Length (%d) exceeds chunk size (%d).",
                           describe().c_str(), length, available);
        }
        return nullptr;
    }
    void* chunk = allocator_->allocate();
    if (chunk) {
        outOfBuffersCount_ = 0;
        if (chunkSize) *chunkSize = available;
        return chunk;
    }
    const int before = outOfBuffersCount_++;
    if (before % kOutOfBuffersLogEvery == 0 && logger_) {
        logger_->error("%s: %p Cannot allocate packet. Out of buffers (tot=%d).",
                       describe().c_str(), static_cast<void*>(this), outOfBuffersCount_);
    }
    return nullptr;
}

void PacketsQ::releaseBuffer(PacketWrapper* wrapper) {
    if (!wrapper) return;
    if (allocator_) allocator_->release(wrapper->buffer_);
    wrapper->buffer_ = nullptr;
}

bool PacketsQ::addCopy(const PacketWrapper& source, int extraBytes, int index) {
    return addCopy(source.buffer_, source.length_, source, extraBytes, index);
}

bool PacketsQ::addCopy(const unsigned char* bytes, int length, const PacketWrapper& fields,
                       int extraBytes, int index) {
    if (entries_.size() >= kMaxEntries) {
        if (logger_) logger_->error("%s: Cannot add packet. Queue saturation.", describe().c_str());
        return false;
    }
    if (index > entries_.size()) {
        if (logger_) {
            logger_->error("%s: Cannot add packet. Index %d is past the end.", describe().c_str(),
                           index);
        }
        return false;
    }
    if (!bytes || length <= 0) {
        if (logger_) {
            logger_->error("%s: Cannot add packet. Source holds no bytes (length %d).",
                           describe().c_str(), length);
        }
        return false;
    }
    int chunkSize = 0;
    auto* chunk = static_cast<unsigned char*>(allocBuffer(length + extraBytes, &chunkSize));
    if (!chunk) return false;
    PacketWrapper* wrapper = takeFreeWrapper();
    if (!wrapper) {
        allocator_->release(chunk);
        if (logger_) logger_->error("%s: Cannot add packet. No free wrapper.", describe().c_str());
        return false;
    }
    wrapper->copyFrom(fields);
    wrapper->buffer_ = chunk;
    wrapper->length_ = length;
    wrapper->capacity_ = chunkSize;
    std::memcpy(chunk, bytes, static_cast<size_t>(length));
    const bool stored = index < 0 ? entries_.add(wrapper) : entries_.insertAt(wrapper, index);
    if (!stored) {
        // The entries vector could not grow: undo, nothing is half-queued.
        releaseBuffer(wrapper);
        wrapper->reset();
        wrapper->release();
        if (logger_) logger_->error("%s: Cannot add packet. No memory.", describe().c_str());
    } else if (held_) {
        held_->fetch_add(1, std::memory_order_relaxed);
    }
    return stored;
}

void PacketsQ::removeEntry(PacketWrapper* wrapper, int index) {
    if (index >= 0 && index < entries_.size() && entries_.get(index) == wrapper) {
        entries_.removeAt(index);
    } else {
        entries_.removeAll(wrapper);
    }
    // A wrapper nobody holds is already free: releasing it again would hand
    // it to two users at once.
    if (wrapper->getClaimCount() == 0) {
        if (logger_) {
            logger_->error("%s: %p Cannot remove packet. Wrapper is not claimed.",
                           describe().c_str(), static_cast<void*>(wrapper));
        }
        return;
    }
    releaseBuffer(wrapper);
    wrapper->reset();
    wrapper->release();
    if (held_) held_->fetch_sub(1, std::memory_order_relaxed);
}
