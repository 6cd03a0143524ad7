#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The extended sequence numbers that our NACKs named, with the copies of each
// that arrived since, so that a packet asked for can be told from one that
// was only late. On a stream that does not reorder, a copy after the NACK is
// a repair and the number stays lost. On one that reorders, the first copy
// is taken as the original, late (not lost); when more copies are seen (SRTP
// drops them as replays before they get here), their count decides: our
// sender answers a NACK with two copies (kRepairCopies), and the NACK's own
// two copies may be served apart, making four, so an even count is repairs
// only (lost) and an odd one the original too (not lost, and the NACK was
// needless). A repair taken for the original undercounts the loss, and only
// on a stream that both reorders and loses.
//
// A first copy that no twin follows within the settling time may have been
// the original, late by more than the reordering window: settle() hands out
// how late, so that the window learns from it (a sender that does not
// resend shows nothing else).
//
// Numbers no NACK named (NACK off) are watched the same way: a copy that
// comes is the original, and teaches the window how late it was.
//
// Kept for the last kSize numbers, by extended sequence number modulo kSize.
// Written by the receive work only.
class RtpRequestedNumbers {
public:
    static constexpr int kSize = 512;
    static constexpr int kRepairCopies = 2;
    // First copies waiting to settle at once; a further one is not waited for.
    static constexpr int kMaxUnsettled = 32;

    // What an arrival shows: whether a NACK named the number, the change to
    // the loss counted for it, and whether its NACK proved needless.
    struct Arrival {
        bool requested = false;
        int lostDelta = 0;
        bool needless = false;
        bool repaired = false;  // the first copy of a NACKed number, taken as a repair
        bool firstCopy = false;
        uint32_t gapSeenMs = 0;  // when the number was first missed
    };

    void clear() {
        slots_ = {};
        unsettled_ = 0;
    }
    // extSn is still missing (and counted lost) when its reordering window
    // ends, since gapSeenMs; nacked: a NACK names it (otherwise it is only
    // watched, and a copy that comes is its original).
    void request(uint64_t extSn, uint32_t gapSeenMs, bool nacked) {
        slots_[indexOf(extSn)] = {extSn, gapSeenMs, 0, 0, true, true, nacked};
    }
    bool isRequested(uint64_t extSn) const {
        const Slot& slot = slots_[indexOf(extSn)];
        return slot.used && slot.extSn == extSn;
    }
    // A copy of extSn arrived at nowMs, on a stream that reorders or not.
    Arrival arrive(uint64_t extSn, uint32_t nowMs, bool reordering) {
        Slot& slot = slots_[indexOf(extSn)];
        Arrival arrival;
        if (!slot.used || slot.extSn != extSn) return arrival;
        arrival.requested = true;
        arrival.gapSeenMs = slot.gapSeenMs;
        if (slot.copies < kMaxCounted) ++slot.copies;
        arrival.firstCopy = slot.copies == 1;
        if (slot.copies == 1) {
            slot.firstCopyMs = nowMs;
            if ((reordering || !slot.nacked) && unsettled_ < kMaxUnsettled)
                unsettledSns_[unsettled_++] = extSn;
        }
        const bool lost = slot.nacked && (!reordering || slot.copies % kRepairCopies == 0);
        arrival.lostDelta = lost == slot.countedLost ? 0 : (lost ? 1 : -1);
        arrival.needless = slot.nacked && reordering && !lost && slot.copies > 1;
        arrival.repaired = slot.nacked && !reordering && slot.copies == 1;
        slot.countedLost = lost;
        return arrival;
    }
    bool hasUnsettled() const { return unsettled_ > 0; }
    // For each first copy settleMs or more old that no twin followed:
    // lateOriginal(ms from its gap being seen to its arrival).
    template <typename LateOriginal>
    void settle(uint32_t nowMs, uint32_t settleMs, LateOriginal lateOriginal) {
        int kept = 0;
        for (int i = 0; i < unsettled_; ++i) {
            const uint64_t extSn = unsettledSns_[i];
            const Slot& slot = slots_[indexOf(extSn)];
            if (!slot.used || slot.extSn != extSn) continue;
            if (nowMs - slot.firstCopyMs < settleMs) {
                unsettledSns_[kept++] = extSn;
                continue;
            }
            if (slot.copies == 1) lateOriginal(slot.firstCopyMs - slot.gapSeenMs);
        }
        unsettled_ = kept;
    }

private:
    // Copies counted at most: two NACK copies served apart, and the original.
    static constexpr int kMaxCounted = 2 * kRepairCopies + 1;

    struct Slot {
        uint64_t extSn = 0;
        uint32_t gapSeenMs = 0;
        uint32_t firstCopyMs = 0;
        int copies = 0;
        bool used = false;
        bool countedLost = false;
        bool nacked = false;
    };
    static size_t indexOf(uint64_t extSn) { return static_cast<size_t>(extSn % kSize); }

    std::array<Slot, kSize> slots_{};
    std::array<uint64_t, kMaxUnsettled> unsettledSns_{};
    int unsettled_ = 0;
};
