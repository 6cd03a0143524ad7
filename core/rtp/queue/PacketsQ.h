#pragma once

#include <atomic>
#include <cstdint>

#include "base/container/TUniVector.h"
#include "base/text/UniStr.h"
#include "base/thread/UniLockableImplRW.h"

class BuffersAllocator;
class PacketWrapper;
class UniLogger;

// The base of an RTP session's receive and transmit queues: an ordered list
// of packet wrappers whose bytes live in fixed-size chunks of the session's
// buffer pool, so that nothing is allocated per packet.
//
// The operations do not lock: the session holds the queue's read-write lock
// (this object is a UniLockableImplRW) around them. The wrappers are claimed
// atomically, so the queues of one direction may share one wrapper ring.
class PacketsQ : public UniLockableImplRW {
public:
    static constexpr int KIND_RX = 0;
    static constexpr int KIND_TX = 1;
    // Entries one queue holds at most, and wrappers in a session's ring of
    // either direction.
    static constexpr int kMaxEntries = 500;
    static constexpr int kWrapperRingSize = 500;
    static constexpr int kInitialEntriesCapacity = 32;

    // Both are borrowed: the session owns them and outlives its queues. The
    // logger may be null (nothing is logged then).
    PacketsQ(UniLogger* logger, BuffersAllocator* allocator);
    ~PacketsQ() override;

    PacketsQ(const PacketsQ&) = delete;
    PacketsQ& operator=(const PacketsQ&) = delete;

    // A chunk of the pool for a packet of `length` bytes, with the chunk size
    // in *chunkSize; null (and 0) when the length exceeds a chunk or the pool
    // is exhausted. Consecutive exhaustions are counted and logged once per 100.
    void* allocBuffer(int length, int* chunkSize);
    // Returns the wrapper's chunk to the pool and clears its buffer pointer.
    void releaseBuffer(PacketWrapper* wrapper);

    // The kind name followed by "[", the entry count and "]", e.g. "PacketsQRX[3]".
    virtual UniStr describe() const;
    // KIND_RX or KIND_TX.
    virtual int kind() const = 0;
    // 0 "PacketsQRX", 1 "PacketsQTX", any other value "PacketsQ??".
    static const char* kindName(int kind);

    // Claims a free wrapper of the queue's ring, or null after a full turn
    // of the ring found none.
    virtual PacketWrapper* takeFreeWrapper() = 0;

    // The entries in queue order, read directly by the session.
    int getCount() const { return entries_.size(); }
    PacketWrapper* getAt(int index) const { return entries_.get(index); }
    const TUniVector<PacketWrapper*>& getEntries() const { return entries_; }

    // Counts this queue's entries into *held as well: one more for each
    // entry added, one less for each entry freed. Queues that pass entries
    // among themselves (detached from one, attached to another) and share
    // one counter tell by it how many entries they hold together, whichever
    // of them holds each. Set before the first add; *held outlives the queue.
    void countHeldIn(std::atomic<int>* held) { held_ = held; }

    int getOutOfBuffersCount() const { return outOfBuffersCount_; }
    UniLogger* getLogger() const { return logger_; }
    BuffersAllocator* getAllocator() const { return allocator_; }

protected:
    // Copies the packet that `source` describes into a fresh chunk and wrapper
    // (`extraBytes` of room behind it) and inserts it at `index` (appends when
    // negative). False, with nothing taken, when the queue is full, the
    // packet is too long, the pool or the wrapper ring is exhausted, or the
    // source holds no bytes.
    bool addCopy(const PacketWrapper& source, int extraBytes, int index);
    // The same for bytes held apart from the wrapper that describes them
    // (fields' own buffer and length are not used): read-only bytes of a
    // reader thread are copied without ever being viewed as writable.
    bool addCopy(const unsigned char* bytes, int length, const PacketWrapper& fields,
                 int extraBytes, int index);
    // Removes the entry at `index` (every entry equal to `wrapper` when index
    // is negative or holds another wrapper) and frees the wrapper: chunk back
    // to the pool, fields reset, claim released. The wrapper's buffer must
    // point at the start of its chunk.
    void removeEntry(PacketWrapper* wrapper, int index);

    // Advances a ring cursor (0 at first, then 1..kWrapperRingSize, wrapping)
    // and claims the first free wrapper found in at most one full turn.
    template <typename Wrapper>
    static Wrapper* claimFromRing(Wrapper* ring, int& cursor) {
        if (!ring) return nullptr;
        for (int tries = 0; tries < kWrapperRingSize; ++tries) {
            cursor = cursor >= kWrapperRingSize ? 1 : cursor + 1;
            Wrapper* candidate = &ring[cursor - 1];
            if (candidate->tryClaim()) return candidate;
        }
        return nullptr;
    }

    // Whether `wrapper` is an element of `ring` (kWrapperRingSize entries).
    template <typename Wrapper>
    static bool isRingEntry(const Wrapper* ring, const PacketWrapper* wrapper) {
        if (!ring || !wrapper) return false;
        const auto address = reinterpret_cast<std::uintptr_t>(wrapper);
        const auto start = reinterpret_cast<std::uintptr_t>(ring);
        if (address < start) return false;
        const std::uintptr_t offset = address - start;
        return offset % sizeof(Wrapper) == 0 &&
               offset / sizeof(Wrapper) < static_cast<std::uintptr_t>(kWrapperRingSize);
    }

    TUniVector<PacketWrapper*> entries_;

private:
    UniLogger* const logger_;
    BuffersAllocator* const allocator_;
    std::atomic<int>* held_ = nullptr;
    int outOfBuffersCount_ = 0;
};
