#pragma once

#include <atomic>
#include <cstdint>

#include "base/time/MillisecondClock.h"

// A session clock for tests: it follows the monotonic clock until a test
// sets it, then answers what the test sets and advances.
class SettableClock : public MillisecondClock {
public:
    uint32_t nowMs() const override {
        return fixed_.load() ? now_.load() : MillisecondClock::monotonicNowMs();
    }
    void set(uint32_t now) {
        now_.store(now);
        fixed_.store(true);
    }
    void advance(uint32_t ms) { now_.fetch_add(ms); }

private:
    std::atomic<bool> fixed_{false};
    std::atomic<uint32_t> now_{0};
};

// Held as a session class's first base, so that the clock exists before the
// session's constructor reads it.
struct SettableClockHolder {
    SettableClock sessionClock;
};
