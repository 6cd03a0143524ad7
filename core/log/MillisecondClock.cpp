#include "log/MillisecondClock.h"

#include "base/UniClock.h"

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
    return static_cast<uint32_t>(static_cast<uint64_t>(UniClock::getMicroseconds() / 1000));
}
