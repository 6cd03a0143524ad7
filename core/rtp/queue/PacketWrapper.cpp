#include "rtp/queue/PacketWrapper.h"

void PacketWrapper::copyFrom(const PacketWrapper& other) {
    if (&other == this) return;
    buffer_ = other.buffer_;
    length_ = other.length_;
    capacity_ = other.capacity_;
    type_ = other.type_;
    queuedAt_ = other.queuedAt_;
    dueAt_ = other.dueAt_;
    protected_ = other.protected_;
    done_ = other.done_;
    protocol_ = other.protocol_;
    direction_ = other.direction_;
}

void PacketWrapper::reset() {
    type_ = Packet::TYPE_RAWBYTES;
    length_ = 0;
    queuedAt_ = 0;
    dueAt_ = 0;
    protected_ = false;
    done_ = false;
    protocol_ = 0;
    direction_ = DIRECTION_AFTER_RESET;
}

bool PacketWrapper::tryClaim() {
    // A failed claim leaves the count alone: an add-then-undo would show a
    // held entry as claimed twice, and a freed one as still held, to every
    // other thread scanning the shared ring meanwhile.
    uint32_t expected = 0;
    return claimCount_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                               std::memory_order_relaxed);
}

void PacketWrapper::release() {
    claimCount_.fetch_sub(1, std::memory_order_release);
}

void PacketWrapperRX::copyFrom(const PacketWrapper& other) {
    if (&other == this) return;
    PacketWrapper::copyFrom(other);
    // A plain entry carries no receive fields: they start cleared.
    const auto* rx = dynamic_cast<const PacketWrapperRX*>(&other);
    ssrc_ = rx != nullptr ? rx->ssrc_ : 0;
    rtp_ = rx != nullptr ? rx->rtp_ : RtpHeader();
    rtpExtSeqNum_ = rx != nullptr ? rx->rtpExtSeqNum_ : 0;
    recovered_ = rx != nullptr && rx->recovered_;
}

void PacketWrapperRX::reset() {
    PacketWrapper::reset();
    ssrc_ = 0;
    rtp_ = RtpHeader();
    rtpExtSeqNum_ = 0;
    recovered_ = false;
}

void PacketWrapperTX::copyFrom(const PacketWrapper& other) {
    if (&other == this) return;
    PacketWrapper::copyFrom(other);
    const auto* tx = dynamic_cast<const PacketWrapperTX*>(&other);
    firstSentAt_ = tx != nullptr ? tx->firstSentAt_ : 0;
    sendCount_ = tx != nullptr ? tx->sendCount_ : 0;
    lastSentAt_ = tx != nullptr ? tx->lastSentAt_ : 0;
    retransmissionRequested_ = tx != nullptr && tx->retransmissionRequested_;
    retransmission_ = tx != nullptr && tx->retransmission_;
}

void PacketWrapperTX::reset() {
    PacketWrapper::reset();
    firstSentAt_ = 0;
    sendCount_ = 0;
    lastSentAt_ = 0;
    retransmissionRequested_ = false;
    retransmission_ = false;
}
