#pragma once

#include <cstdint>

#include "rtp/queue/PacketsQ.h"

class PacketWrapperTX;

// A transmit queue of an RTP session. The session's two transmit queues share
// its ring of 500 transmit wrappers and its buffer pool.
class PacketsQTX : public PacketsQ {
public:
    // Room kept behind every transmitted packet for what the transmit path
    // adds in place (SRTP tag, RTCP prefix).
    static constexpr int kTransmitHeadroom = 100;

    // The ring (kWrapperRingSize wrappers) is borrowed from the session.
    PacketsQTX(UniLogger* logger, BuffersAllocator* allocator, PacketWrapperTX* ring);
    ~PacketsQTX() override;

    // Stores a copy of the packet that `source` describes in a chunk with
    // kTransmitHeadroom bytes to spare: appended when `index` is negative,
    // else inserted at `index` (at most the entry count). False when the
    // queue is full, the packet plus headroom exceeds a chunk, the index is
    // past the end, or the pool or the wrapper ring is exhausted.
    bool add(const PacketWrapper& source, int index);
    // Removes one entry (the one at `index`, or every entry equal to `wrapper`
    // when `index` is negative) and frees its wrapper.
    void remove(PacketWrapper* wrapper, int index);
    // Removes every entry whose due time has passed by at least `maxAgeMs`
    // milliseconds, an entry not sent yet by at least `unsentMaxAgeMs` (-1:
    // `maxAgeMs` too); answers how many of those had not been sent yet (each
    // is logged).
    int purgeOlderThan(int maxAgeMs, int unsentMaxAgeMs = -1);

    PacketWrapper* takeFreeWrapper() override;
    int kind() const override { return KIND_TX; }

    // The ring entry at `index` (0..kWrapperRingSize-1), or null.
    PacketWrapperTX* ringAt(int index) const;
    // True when `wrapper` is one of this queue's ring entries.
    bool ownsWrapper(const PacketWrapper* wrapper) const;

protected:
    // The session's millisecond tick; tests replace it.
    virtual int32_t nowMs() const;

private:
    PacketWrapperTX* const ring_;
    int cursor_ = 0;
};
