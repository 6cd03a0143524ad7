#pragma once

#include "rtp/queue/PacketsQ.h"

class PacketWrapperRX;

// A receive queue of an RTP session. The session's five receive queues share
// its ring of 500 receive wrappers and its buffer pool.
class PacketsQRX : public PacketsQ {
public:
    // The ring (kWrapperRingSize wrappers) is borrowed from the session.
    PacketsQRX(UniLogger* logger, BuffersAllocator* allocator, PacketWrapperRX* ring);
    ~PacketsQRX() override;

    // Appends a copy of the packet that `source` describes (its fields and
    // bytes). False when the queue holds kMaxEntries entries ("Queue
    // saturation"), the packet is longer than a chunk, or the pool or the
    // wrapper ring is exhausted; the caller drops the packet.
    bool add(const PacketWrapper& source);
    // Appends a copy of `length` read-only bytes with the fields of `fields`.
    bool add(const unsigned char* bytes, int length, const PacketWrapper& fields);
    // Removes one entry (the one at `index`, or every entry equal to `wrapper`
    // when `index` is negative) and frees its wrapper. A wrapper rebuilt by
    // FEC has its buffer 12 bytes into its chunk; the chunk start is returned.
    void remove(PacketWrapper* wrapper, int index);

    PacketWrapper* takeFreeWrapper() override;
    int kind() const override { return KIND_RX; }

    // The ring entry at `index` (0..kWrapperRingSize-1), or null.
    PacketWrapperRX* ringAt(int index) const;
    // True when `wrapper` is one of this queue's ring entries.
    bool ownsWrapper(const PacketWrapper* wrapper) const;

private:
    PacketWrapperRX* const ring_;
    int cursor_ = 0;
};
