#include "rtp/session/detail/RtpSessionQueues.h"

#include "rtp/session/RtpSession.h"

namespace {

// Shared by both directions: the entries vector is the queue's own.
template <typename Wrapper>
Wrapper* detachFrom(TUniVector<PacketWrapper*>& entries, int index) {
    if (index < 0 || index >= entries.size()) return nullptr;
    auto* entry = static_cast<Wrapper*>(entries.get(index));
    entries.removeAt(index);
    return entry;
}

bool attachTo(TUniVector<PacketWrapper*>& entries, PacketWrapper* entry, int index) {
    if (index < 0 || index > entries.size()) return entries.add(entry);
    return entries.insertAt(entry, index);
}

}  // namespace

PacketWrapperRX* RtpSessionQueueRX::detachAt(int index) {
    return detachFrom<PacketWrapperRX>(entries_, index);
}

bool RtpSessionQueueRX::attach(PacketWrapperRX* entry, int index) {
    if (!entry) return false;
    if (attachTo(entries_, entry, index)) return true;
    // Not in any queue now: free it through this queue so that its chunk and
    // wrapper go back (remove() takes a wrapper that is not listed too).
    remove(entry, -1);
    return false;
}

int RtpSessionQueueRX::removeAllEntries() {
    const int count = getCount();
    while (getCount() > 0) remove(getAt(0), 0);
    return count;
}

PacketWrapperTX* RtpSessionQueueTX::detachAt(int index) {
    return detachFrom<PacketWrapperTX>(entries_, index);
}

bool RtpSessionQueueTX::attach(PacketWrapperTX* entry, int index) {
    if (!entry) return false;
    if (attachTo(entries_, entry, index)) return true;
    remove(entry, -1);
    return false;
}

int RtpSessionQueueTX::removeAllEntries() {
    const int count = getCount();
    while (getCount() > 0) remove(getAt(0), 0);
    return count;
}

int32_t RtpSessionQueueTX::nowMs() const {
    return static_cast<int32_t>(session_->nowMs());
}
