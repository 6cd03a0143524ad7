#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The numbers the receive path counts lost that the statistics do not count
// yet. On a stream that reorders, a number still missing once its reordering
// window has passed may yet come, late: it is NACKed, and its original or a
// repair may arrive within the retransmission time. The statistics' loss
// (and with it each second's loss percentage) counts it only once that time
// has passed too, so that a packet that came late is never shown lost for a
// second and taken back in the next. A number whose copy arrives while held
// is forgotten; one that comes after its due time takes the loss back as
// before. What is still held when the call ends never arrived.
//
// Each second's loss figure is stricter still: it counts every number only
// once it has been missing that long, on a stream that reorders or not (the
// cumulative count takes a stream that has not reordered lately at its word,
// as a receiver's expected less received does); an entry says whether the
// cumulative count has it already.
//
// Held one entry per number, in the order they were counted; when
// kMaxHeld are held the oldest goes to the statistics at once. Written by
// the receive work only.
class RtpLossLedger {
public:
    static constexpr int kMaxHeld = 512;

    // extSn, missing since seenMs, counts lost in the statistics once it has
    // been missing long enough (releaseDue); release(1) is called for the
    // oldest held number when the ledger is full.
    template <typename Release>
    void hold(uint64_t extSn, uint32_t seenMs, bool counted, Release release) {
        if (size_ == kMaxHeld) {
            release(held_[0].counted ? 0 : 1, 1);
            drop(0);
        }
        held_[static_cast<std::size_t>(size_++)] = {extSn, seenMs, counted};
    }
    // What a copy of a number found.
    enum class Found { NOT_HELD, HELD, HELD_COUNTED };
    // A copy of extSn came: held (and forgotten now), with or without the
    // cumulative count having it, or not held (both counts have it, or
    // neither ever had).
    Found forget(uint64_t extSn) {
        for (int i = 0; i < size_; ++i) {
            const Entry& entry = held_[static_cast<std::size_t>(i)];
            if (entry.extSn != extSn) continue;
            const bool counted = entry.counted;
            drop(i);
            return counted ? Found::HELD_COUNTED : Found::HELD;
        }
        return Found::NOT_HELD;
    }
    // Forgets the numbers missing for delayMs or more at nowMs, handing
    // release(for the cumulative count, for each second's) their counts. The
    // delay is the one of now: a window that grew since a number was held
    // holds it longer.
    template <typename Release>
    void releaseDue(uint32_t nowMs, uint32_t delayMs, Release release) {
        int kept = 0;
        int due = 0;
        int uncounted = 0;
        for (int i = 0; i < size_; ++i) {
            const Entry entry = held_[static_cast<std::size_t>(i)];
            if (nowMs - entry.seenMs >= delayMs) {
                ++due;
                uncounted += entry.counted ? 0 : 1;
            } else {
                held_[static_cast<std::size_t>(kept++)] = entry;
            }
        }
        size_ = kept;
        if (due > 0) release(uncounted, due);
    }
    // Every held number, due or not (the call ended).
    template <typename Release>
    void releaseAll(Release release) {
        releaseDue(0, 0, release);
    }
    bool empty() const { return size_ == 0; }
    int size() const { return size_; }

private:
    struct Entry {
        uint64_t extSn = 0;
        uint32_t seenMs = 0;
        bool counted = false;  // the cumulative count has it
    };
    void drop(int index) {
        for (int i = index + 1; i < size_; ++i)
            held_[static_cast<std::size_t>(i - 1)] = held_[static_cast<std::size_t>(i)];
        --size_;
    }

    std::array<Entry, kMaxHeld> held_{};
    int size_ = 0;
};
