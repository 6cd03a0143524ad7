#pragma once

#include <atomic>
#include <cstdint>

#include "base/time/MillisecondClock.h"

// A millisecond clock that moves only when the test moves it, for the classes
// that take a MillisecondClock*: time-outs and windows run out without
// sleeping. Safe to read and move from any thread.
class ManualClock : public MillisecondClock {
public:
    explicit ManualClock(uint32_t startMs = 100000) : now_(startMs) {}

    uint32_t nowMs() const override { return now_.load(); }
    void set(uint32_t ms) { now_.store(ms); }
    void advance(uint32_t ms) { now_.fetch_add(ms); }

private:
    std::atomic<uint32_t> now_;
};
