#include "media/handler/MediumAudioReorder.h"

#include <algorithm>
#include <cstring>

namespace {

int16_t distance(uint16_t from, uint16_t to) {
    return static_cast<int16_t>(static_cast<uint16_t>(to - from));
}

}  // namespace

void MediumAudioReorder::offer(PacketRtp& packet, uint32_t arrivalMs, uint32_t nowMs,
                               const Deliver& deliver) {
    const uint16_t sequence = packet.getSequenceNumber();
    // The time the stage's own wait is judged at, and whether it is (the
    // class comment: by the arrival before, never within a burst).
    const uint32_t previousArrival = haveArrival_ ? lastArrivalMs_ : arrivalMs;
    const bool decides = !haveArrival_ || lineDecides_ ||
                         static_cast<int32_t>(arrivalMs - lastArrivalMs_) >= kBurstMs;
    haveArrival_ = true;
    lastArrivalMs_ = arrivalMs;
    const auto releaseAtArrival = [&] {
        if (lineDecides_) {
            releaseDue(nowMs, deliver);
        } else if (decides) {
            releaseDue(previousArrival, deliver);
        }
    };
    if (!started_ || packet.getSsrc() != ssrc_) {
        flush(deliver);
        started_ = true;
        ssrc_ = packet.getSsrc();
        next_ = sequence;
    }
    const int ahead = distance(next_, sequence);
    if (ahead < -kMaxBehind || ahead >= kMaxHeld) {
        // Far off: the sender started again, or lost far more than the wait
        // could cover. What is held goes first, in order.
        flush(deliver);
        started_ = true;
        ssrc_ = packet.getSsrc();
        next_ = sequence;
    } else if (ahead < 0) {
        ++late_;
        const int intoGap = distance(gapFirst_, sequence);
        if (intoGap >= 0 && intoGap < gapCount_) noteLateness(arrivalMs - gapPassedMs_, nowMs);
        releaseAtArrival();
        return;
    } else if (ahead > 0) {
        const Slot& slot = slotOf(sequence);
        if (slot.used && slot.sequence == sequence) {
            ++late_;  // a second copy
        } else if (!hold(packet, arrivalMs)) {
            ++late_;
        }
        releaseAtArrival();
        return;
    }
    if (heldCount_ > 0) {
        ++reordered_;
        noteLateness(arrivalMs - oldestHeldArrival(), nowMs);
    }
    ++next_;
    deliver(packet, arrivalMs);
    drain(deliver);
    releaseAtArrival();
}

void MediumAudioReorder::releaseDue(uint32_t nowMs, const Deliver& deliver) {
    const int wait = waitMs();
    // Each round hands on at least the first held packet: bounded by kMaxHeld.
    while (heldCount_ > 0 &&
           static_cast<int32_t>(nowMs - oldestHeldArrival()) >= static_cast<int32_t>(wait)) {
        giveUpFirstGap(deliver);
    }
}

void MediumAudioReorder::giveUpGaps(const Deliver& deliver) {
    // Each round hands on at least the first held packet: bounded by kMaxHeld.
    while (heldCount_ > 0) giveUpFirstGap(deliver);
}

void MediumAudioReorder::giveUpFirstGap(const Deliver& deliver) {
    const uint16_t first = firstHeld();
    gapFirst_ = next_;
    gapCount_ = distance(next_, first);
    gapPassedMs_ = slotOf(first).arrivalMs;
    givenUp_ += gapCount_;
    next_ = first;
    drain(deliver);
}

void MediumAudioReorder::reset() {
    for (Slot& slot : slots_) slot.used = false;
    heldCount_ = 0;
    started_ = false;
    haveArrival_ = false;
    gapCount_ = 0;
}

int MediumAudioReorder::waitMs() const {
    if (lineDecides_)
        return std::clamp(std::max(2 * static_cast<int>(peakLateMs_) + kMarginMs, leastWaitMs_),
                          kMinLineWaitMs, kLineWaitMs);
    return std::clamp(std::max(static_cast<int>(peakLateMs_) + kMarginMs, leastWaitMs_), kMinWaitMs,
                      kMaxWaitMs);
}

bool MediumAudioReorder::hold(const PacketRtp& packet, uint32_t arrivalMs) {
    const int length = packet.getLength();
    if (length <= 0 || length > kMaxPacketBytes) return false;
    Slot& slot = slotOf(packet.getSequenceNumber());
    if (slot.used) --heldCount_;  // cannot happen while numbers stay within kMaxHeld
    slot.bytes.resize(static_cast<size_t>(length));
    std::memcpy(slot.bytes.data(), packet.getData(), static_cast<size_t>(length));
    slot.length = length;
    slot.header = packet.getHeader();
    slot.sequence = packet.getSequenceNumber();
    slot.arrivalMs = arrivalMs;
    slot.used = true;
    ++heldCount_;
    return true;
}

void MediumAudioReorder::handOn(Slot& slot, const Deliver& deliver) {
    slot.used = false;
    --heldCount_;
    PacketRtp packet(slot.bytes.data(), slot.length, slot.length, slot.header);
    deliver(packet, slot.arrivalMs);
}

void MediumAudioReorder::drain(const Deliver& deliver) {
    for (int i = 0; i < kMaxHeld && heldCount_ > 0; ++i) {
        Slot& slot = slotOf(next_);
        if (!slot.used || slot.sequence != next_) return;
        ++next_;
        handOn(slot, deliver);
    }
}

void MediumAudioReorder::flush(const Deliver& deliver) {
    for (int i = 1; i < kMaxHeld && heldCount_ > 0; ++i) {
        Slot& slot = slotOf(static_cast<uint16_t>(next_ + i));
        if (slot.used && slot.sequence == static_cast<uint16_t>(next_ + i)) handOn(slot, deliver);
    }
    reset();
}

void MediumAudioReorder::noteLateness(uint32_t lateMs, uint32_t nowMs) {
    for (int i = 0; i < 8 && nowMs - peakAtMs_ >= kPeakHalfLifeMs; ++i) {
        peakLateMs_ /= 2;
        peakAtMs_ += kPeakHalfLifeMs;
    }
    if (nowMs - peakAtMs_ >= kPeakHalfLifeMs) peakAtMs_ = nowMs;
    if (lateMs >= peakLateMs_) {
        peakLateMs_ = lateMs;
        peakAtMs_ = nowMs;
    }
}

uint32_t MediumAudioReorder::oldestHeldArrival() const {
    bool any = false;
    uint32_t oldest = 0;
    for (const Slot& slot : slots_) {
        if (!slot.used) continue;
        if (!any || static_cast<int32_t>(slot.arrivalMs - oldest) < 0) oldest = slot.arrivalMs;
        any = true;
    }
    return oldest;
}

uint16_t MediumAudioReorder::firstHeld() const {
    for (int i = 1; i < kMaxHeld; ++i) {
        const auto sequence = static_cast<uint16_t>(next_ + i);
        const Slot& slot = slots_[sequence % kMaxHeld];
        if (slot.used && slot.sequence == sequence) return sequence;
    }
    return next_;
}
