#pragma once

#include <cstdint>
#include <new>

// The storage both time windows share: two byte rings that fill together, one
// with the samples and one with the millisecond each arrived, plus scratch
// arrays that queries copy the rings into. Value is the sample type, Ring the
// byte queue (locked or not). Not thread-safe: the owning window locks.
//
// Nothing is allocated after construction.
template <typename Value, typename Ring>
class TimedSampleRing {
public:
    // capacity 0 means windowMs samples; negative values count as 0.
    TimedSampleRing(int windowMs, int capacity)
        : values_(normalisedCapacity(windowMs, capacity) * kValueBytes + kRingSlack),
          times_(normalisedCapacity(windowMs, capacity) * kTimeBytes + kRingSlack),
          scratchValues_(new (std::nothrow) Value[normalisedCapacity(windowMs, capacity) + 1]),
          scratchTimes_(new (std::nothrow) uint32_t[normalisedCapacity(windowMs, capacity) + 1]),
          windowMs_(windowMs),
          capacity_(normalisedCapacity(windowMs, capacity)) {
        // Without scratch space no query could read the samples: take none.
        if (!scratchValues_ || !scratchTimes_) {
            values_.setCapacity(kRingSlack);
            times_.setCapacity(kRingSlack);
            capacity_ = 0;
        }
    }

    ~TimedSampleRing() {
        delete[] scratchValues_;
        delete[] scratchTimes_;
    }

    TimedSampleRing(const TimedSampleRing&) = delete;
    TimedSampleRing& operator=(const TimedSampleRing&) = delete;

    // A sample goes in whole or not at all; dropped when the rings are full.
    void add(Value value, uint32_t now) {
        if (values_.getFreeSpace() < kValueBytes || times_.getFreeSpace() < kTimeBytes) return;
        values_.write(&value, kValueBytes);
        times_.write(&now, kTimeBytes);
    }

    void clear() {
        values_.clear();
        times_.clear();
    }

    // A sample expires once it is more than the window length old. The age is
    // an unsigned 32-bit difference, so the wrap of the millisecond count is
    // harmless.
    void expire(uint32_t now) {
        uint32_t oldest = 0;
        while (times_.peek(&oldest, kTimeBytes, 0) == kTimeBytes) {
            if (now - oldest <= static_cast<uint32_t>(windowMs_)) break;
            times_.read(nullptr, kTimeBytes);
            values_.read(nullptr, kValueBytes);
        }
    }

    // Copy the rings into the scratch arrays; the count copied.
    int copyValues() {
        const int count = values_.getUsedSpace() / kValueBytes;
        if (count > 0) values_.peek(scratchValues_, count * kValueBytes, 0);
        return count;
    }

    int copyTimes() {
        const int count = times_.getUsedSpace() / kTimeBytes;
        if (count > 0) times_.peek(scratchTimes_, count * kTimeBytes, 0);
        return count;
    }

    // Over the first count scratch values; count must be at least 1.
    Value largest(int count) const {
        Value result = scratchValues_[0];
        for (int i = 1; i < count; ++i) {
            if (scratchValues_[i] > result) result = scratchValues_[i];
        }
        return result;
    }

    Value smallest(int count) const {
        Value result = scratchValues_[0];
        for (int i = 1; i < count; ++i) {
            if (scratchValues_[i] < result) result = scratchValues_[i];
        }
        return result;
    }

    // The arrival time of the oldest sample in the ring; false when empty.
    bool oldestTime(uint32_t* time) const { return times_.peek(time, kTimeBytes, 0) == kTimeBytes; }

    const Value* values() const { return scratchValues_; }
    const uint32_t* times() const { return scratchTimes_; }
    int windowMs() const { return windowMs_; }
    int capacity() const { return capacity_; }

private:
    static constexpr int kValueBytes = sizeof(Value);
    static constexpr int kTimeBytes = sizeof(uint32_t);
    // A byte ring stores at most its capacity minus two bytes.
    static constexpr int kRingSlack = 2;

    static int normalisedCapacity(int windowMs, int capacity) {
        if (capacity == 0) capacity = windowMs;
        return capacity > 0 ? capacity : 0;
    }

    Ring values_;
    Ring times_;
    Value* scratchValues_;
    uint32_t* scratchTimes_;
    int windowMs_;
    int capacity_;
};
