#include "base/time/MillisecondClock.h"

#include "base/time/UniClock.h"

namespace {

class MonotonicMillisecondClock : public MillisecondClock {
public:
    uint32_t nowMs() const override { return MillisecondClock::monotonicNowMs(); }
};

}  // namespace

MillisecondClock* MillisecondClock::monotonic() {
    // Never destroyed: threads may read it while the process exits.
    static MonotonicMillisecondClock* const clock = new MonotonicMillisecondClock();
    return clock;
}

uint32_t MillisecondClock::monotonicNowMs() {
    return static_cast<uint32_t>(static_cast<uint64_t>(monotonicNowMs64()));
}

int64_t MillisecondClock::monotonicNowMs64() {
    return UniClock::getMicroseconds() / 1000;
}
