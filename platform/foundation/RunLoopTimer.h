#pragma once

#include <functional>
#include <memory>

#include "platform/foundation/RunLoopClock.h"

namespace fnd {

// A one-shot timer on the main run loop (or another RunLoopClock): the action
// runs once, no earlier than the delay; a delay of 0 s runs it on the next
// pass, after the event being handled. invalidate() stops it for good; so does
// destroying it. A timer stored in a property is replaced by assigning a new
// one: the old one is invalidated as it goes.
//
// The action may destroy or replace the timer that runs it. Main thread only.
class RunLoopTimer {
public:
    using Action = std::function<void()>;

    static std::unique_ptr<RunLoopTimer> scheduled(double seconds, Action action,
                                                   RunLoopClock* clock = nullptr);
    ~RunLoopTimer();
    RunLoopTimer(const RunLoopTimer&) = delete;
    RunLoopTimer& operator=(const RunLoopTimer&) = delete;

    void invalidate();
    // Scheduled and neither fired nor invalidated.
    bool isValid() const { return valid_; }
    double interval() const { return seconds_; }

private:
    RunLoopTimer(double seconds, Action action, RunLoopClock& clock);
    void fire();

    double seconds_;
    Action action_;
    RunLoopClock& clock_;
    RunLoopClock::Id id_ = 0;
    bool valid_ = true;
};

// Invalidates a stored timer and forgets it; null-safe.
inline void invalidateTimer(std::unique_ptr<RunLoopTimer>& timer) {
    if (timer) timer->invalidate();
    timer.reset();
}

}  // namespace fnd
