#pragma once

#include <cstdint>

#include "rtp/session/RtpSession.h"

// The presentation stream ("VIDEO_H239") leaves in small bursts: at most
// kLimit + 1 RTP packets within any kWindowMs. Slots count the packets sent
// per millisecond; only the transmit work touches the window.
class RtpSession::PresentationRateWindow {
public:
    static constexpr int kSlots = 64;
    static constexpr int kLimit = 10;
    static constexpr int kWindowMs = 15;

    // Drops the slots, oldest first, that lie more than kWindowMs before now;
    // then answers whether more than kLimit packets remain counted.
    bool isOverLimit(uint32_t now) {
        if (total_ <= kLimit) return false;
        while (used_ > 0) {
            Slot& oldest = slots_[oldestIndex()];
            if (static_cast<int32_t>(now - oldest.ms) <= kWindowMs) break;
            total_ -= oldest.count;
            oldest = Slot{};
            --used_;
        }
        return total_ > kLimit;
    }

    // One packet sent at now.
    void count(uint32_t now) {
        if (used_ == 0 || slots_[current_].ms != now) {
            current_ = (current_ + 1) % kSlots;
            if (used_ == kSlots) {
                total_ -= slots_[current_].count;  // the oldest slot is reused
            } else {
                ++used_;
            }
            slots_[current_] = Slot{0, now};
        }
        ++slots_[current_].count;
        ++total_;
    }

    int getTotal() const { return total_; }

private:
    struct Slot {
        int count = 0;
        uint32_t ms = 0;
    };

    int oldestIndex() const { return (current_ - used_ + 1 + kSlots) % kSlots; }

    Slot slots_[kSlots];
    int current_ = kSlots - 1;
    int used_ = 0;
    int total_ = 0;
};
