#pragma once

#include <bitset>
#include <cstdint>

// Which of the last kSize extended sequence numbers up to the newest one
// have been delivered, for delivery in arrival order: a packet that arrives
// after a later one is still delivered once, and a second copy of it is not.
// Bit i stands for newest - i. The first number marked after clear() starts
// the stream: numbers before it were never skipped (so never counted lost).
// Written by the receive work only.
template <int Size>
class RtpArrivalWindowOf {
public:
    static constexpr int kSize = Size;

    // Nothing delivered yet; the next marked number starts the window.
    void clear() {
        bits_.reset();
        started_ = false;
    }
    // newest moves up to extSn (if it is above it) and extSn is marked.
    void markNewest(uint64_t extSn) {
        if (started_ && extSn <= newest_) {
            mark(extSn);
            return;
        }
        if (!started_) start_ = extSn;
        const uint64_t shift = started_ ? extSn - newest_ : static_cast<uint64_t>(kSize);
        bits_ =
            shift >= static_cast<uint64_t>(kSize) ? Bits() : bits_ << static_cast<size_t>(shift);
        bits_.set(0);
        newest_ = extSn;
        started_ = true;
    }
    // extSn lies within the window (not above the newest, less than kSize
    // behind it).
    bool covers(uint64_t extSn) const {
        return started_ && extSn <= newest_ && newest_ - extSn < static_cast<uint64_t>(kSize);
    }
    // A number the window covers was delivered.
    bool isMarked(uint64_t extSn) const {
        return covers(extSn) && bits_.test(static_cast<size_t>(newest_ - extSn));
    }
    void mark(uint64_t extSn) {
        if (covers(extSn)) bits_.set(static_cast<size_t>(newest_ - extSn));
    }
    // extSn lies before the number that started the stream.
    bool precedesStart(uint64_t extSn) const { return started_ && extSn < start_; }

private:
    using Bits = std::bitset<kSize>;
    Bits bits_;
    uint64_t newest_ = 0;
    uint64_t start_ = 0;
    bool started_ = false;
};

// The delivery point's window, for delivery in arrival order.
using RtpArrivalWindow = RtpArrivalWindowOf<128>;
// The network side's record of what arrived: as far back as a packet still
// counts as out of order rather than a jump.
using RtpReceivedWindow = RtpArrivalWindowOf<512>;
