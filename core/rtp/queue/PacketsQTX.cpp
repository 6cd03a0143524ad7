#include "rtp/queue/PacketsQTX.h"

#include "base/logging/UniLogger.h"
#include "base/stream/Packet.h"
#include "base/time/MillisecondClock.h"
#include "rtp/queue/PacketWrapper.h"

PacketsQTX::PacketsQTX(UniLogger* logger, BuffersAllocator* allocator, PacketWrapperTX* ring)
    : PacketsQ(logger, allocator), ring_(ring) {}

PacketsQTX::~PacketsQTX() {
    // Entries still queued give their chunks and wrappers back to the session.
    for (int index = entries_.size() - 1; index >= 0; --index) remove(entries_.get(index), index);
}

bool PacketsQTX::add(const PacketWrapper& source, int index) {
    return addCopy(source, kTransmitHeadroom, index);
}

void PacketsQTX::remove(PacketWrapper* wrapper, int index) {
    if (!wrapper) wrapper = entries_.get(index);
    if (!ownsWrapper(wrapper)) {
        if (getLogger()) {
            getLogger()->error("%s: %p Cannot remove packet. Not a wrapper of this queue.",
                               describe().c_str(), static_cast<void*>(wrapper));
        }
        return;
    }
    removeEntry(wrapper, index);
}

int PacketsQTX::purgeOlderThan(int maxAgeMs, int unsentMaxAgeMs) {
    if (unsentMaxAgeMs < 0) unsentMaxAgeMs = maxAgeMs;
    const int32_t now = nowMs();
    int unsent = 0;
    for (int index = 0; index < entries_.size();) {
        PacketWrapper* entry = entries_.get(index);
        // Millisecond ticks wrap: their difference is taken modulo 2^32.
        const auto late =
            static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(entry->dueAt_));
        if (late <= 0 || late < (entry->done_ ? maxAgeMs : unsentMaxAgeMs)) {
            ++index;
            continue;
        }
        if (!entry->done_) {
            ++unsent;
            if (getLogger()) {
                const auto queuedAgo = static_cast<int32_t>(
                    static_cast<uint32_t>(now) - static_cast<uint32_t>(entry->queuedAt_));
                getLogger()->error(
                    "Dropping a packet (ptr: %p type: %s, size: %d) that is not processed. "
                    "Packet was queued %d ms ago, due to send delta %d ms.",
                    static_cast<void*>(entry), Packet::typeName(entry->type_), entry->length_,
                    queuedAgo, late);
            }
        }
        // The next entry moves down into this index.
        remove(entry, index);
    }
    return unsent;
}

PacketWrapper* PacketsQTX::takeFreeWrapper() {
    return claimFromRing(ring_, cursor_);
}

PacketWrapperTX* PacketsQTX::ringAt(int index) const {
    if (!ring_ || index < 0 || index >= kWrapperRingSize) return nullptr;
    return &ring_[index];
}

bool PacketsQTX::ownsWrapper(const PacketWrapper* wrapper) const {
    return isRingEntry(ring_, wrapper);
}

int32_t PacketsQTX::nowMs() const {
    return static_cast<int32_t>(MillisecondClock::monotonicNowMs());
}
