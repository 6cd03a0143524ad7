#include "rtp/queue/PacketsQRX.h"

#include "base/logging/UniLogger.h"
#include "rtp/queue/PacketWrapper.h"

PacketsQRX::PacketsQRX(UniLogger* logger, BuffersAllocator* allocator, PacketWrapperRX* ring)
    : PacketsQ(logger, allocator), ring_(ring) {}

PacketsQRX::~PacketsQRX() {
    // Entries still queued give their chunks and wrappers back to the session.
    for (int index = entries_.size() - 1; index >= 0; --index) remove(entries_.get(index), index);
}

bool PacketsQRX::add(const PacketWrapper& source) {
    return addCopy(source, 0, -1);
}

bool PacketsQRX::add(const unsigned char* bytes, int length, const PacketWrapper& fields) {
    return addCopy(bytes, length, fields, 0, -1);
}

void PacketsQRX::remove(PacketWrapper* wrapper, int index) {
    if (!wrapper) wrapper = entries_.get(index);
    if (!ownsWrapper(wrapper)) {
        if (getLogger()) {
            getLogger()->error("%s: %p Cannot remove packet. Not a wrapper of this queue.",
                               describe().c_str(), static_cast<void*>(wrapper));
        }
        return;
    }
    auto* entry = static_cast<PacketWrapperRX*>(wrapper);
    if (entry->recovered_ && entry->buffer_) {
        entry->buffer_ -= PacketWrapperRX::RECOVERED_BUFFER_OFFSET;
        entry->recovered_ = false;
    }
    removeEntry(entry, index);
}

PacketWrapper* PacketsQRX::takeFreeWrapper() {
    return claimFromRing(ring_, cursor_);
}

PacketWrapperRX* PacketsQRX::ringAt(int index) const {
    if (!ring_ || index < 0 || index >= kWrapperRingSize) return nullptr;
    return &ring_[index];
}

bool PacketsQRX::ownsWrapper(const PacketWrapper* wrapper) const {
    return isRingEntry(ring_, wrapper);
}
