/*
 * Runs an action once through a RunLoopClock; fire() and invalidate() both clear valid_, so
 * whichever comes first makes the other do nothing.
 */
#include "RunLoopTimer.h"

namespace fnd {

std::unique_ptr<RunLoopTimer> RunLoopTimer::scheduled(double seconds, Action action,
                                                      RunLoopClock* clock) {
    return std::unique_ptr<RunLoopTimer>(new RunLoopTimer(
        seconds, std::move(action), clock != nullptr ? *clock : RunLoopClock::main()));
}

RunLoopTimer::RunLoopTimer(double seconds, Action action, RunLoopClock& clock)
    : seconds_(seconds), action_(std::move(action)), clock_(clock) {
    // The closure holds a raw pointer to this timer, so the destructor has to cancel it.
    id_ = clock_.schedule(seconds, [this] { fire(); });
}

RunLoopTimer::~RunLoopTimer() {
    invalidate();
}

void RunLoopTimer::invalidate() {
    if (!valid_) return;
    valid_ = false;
    clock_.cancel(id_);
    action_ = nullptr;
}

void RunLoopTimer::fire() {
    if (!valid_) return;
    valid_ = false;
    // The action may destroy this timer: nothing of it is touched after.
    Action action = std::move(action_);
    action_ = nullptr;
    action();
}

}  // namespace fnd
