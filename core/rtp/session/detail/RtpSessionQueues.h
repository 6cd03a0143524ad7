#pragma once

#include <cstdint>

#include "rtp/queue/PacketWrapper.h"
#include "rtp/queue/PacketsQRX.h"
#include "rtp/queue/PacketsQTX.h"

class RtpSession;

// The session's queues move entries between one another without copying:
// the five receive queues share one wrapper ring and the two transmit queues
// another, so an entry taken out of one queue (its wrapper still claimed and
// its chunk still held) can be put into another of the same direction. The
// caller holds the write locks of both queues.
class RtpSessionQueueRX : public PacketsQRX {
public:
    using PacketsQRX::PacketsQRX;

    // Takes the entry at index out of the queue; it stays claimed. Null
    // outside 0..count-1.
    PacketWrapperRX* detachAt(int index);
    // Puts a detached entry in at index (appended when negative or past the
    // end). When the entries cannot grow the entry is freed and false returned.
    bool attach(PacketWrapperRX* entry, int index);
    PacketWrapperRX* at(int index) const { return static_cast<PacketWrapperRX*>(getAt(index)); }
    // Removes every entry, freeing each; answers how many there were.
    int removeAllEntries();
};

class RtpSessionQueueTX : public PacketsQTX {
public:
    // The queue's purge uses the session's clock.
    RtpSessionQueueTX(UniLogger* logger, BuffersAllocator* allocator, PacketWrapperTX* ring,
                      const RtpSession* session)
        : PacketsQTX(logger, allocator, ring), session_(session) {}

    PacketWrapperTX* detachAt(int index);
    bool attach(PacketWrapperTX* entry, int index);
    PacketWrapperTX* at(int index) const { return static_cast<PacketWrapperTX*>(getAt(index)); }
    int removeAllEntries();

protected:
    int32_t nowMs() const override;

private:
    const RtpSession* const session_;
};
