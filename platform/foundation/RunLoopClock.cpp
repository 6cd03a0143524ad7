/*
 * Holds one-shot closures by id until they are due, on Qt timers or on a clock moved by hand. In
 * both clocks an entry leaves the tables before its closure runs, so a closure that cancels its
 * own id changes nothing, and one that schedules again gets a fresh entry.
 */
#include "RunLoopClock.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QTimer>
#include <cmath>

namespace fnd {

namespace {

// Borrowed, not owned: whoever sets a clock must replace it here before destroying it.
RunLoopClock* gReplacedClock = nullptr;

}  // namespace

RunLoopClock& RunLoopClock::main() {
    if (gReplacedClock != nullptr) return *gReplacedClock;
    static QtRunLoopClock qtClock;
    return qtClock;
}

RunLoopClock* RunLoopClock::setMain(RunLoopClock* clock) {
    RunLoopClock* old = gReplacedClock;
    gReplacedClock = clock;
    return old;
}

QtRunLoopClock::QtRunLoopClock() : context_(std::make_unique<QObject>()) {}

QtRunLoopClock::~QtRunLoopClock() {
    // The timers are the context's children and go with it.
    timers_.clear();
}

double QtRunLoopClock::now() const {
    return static_cast<double>(QDeadlineTimer::current().deadlineNSecs()) / 1e9;
}

RunLoopClock::Id QtRunLoopClock::schedule(double delaySeconds, Fire fire) {
    const Id id = next_++;
    auto* timer = new QTimer(context_.get());
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // Rounded up so that rounding never makes a timer early: 0.0015 s is 1.5 ms and becomes 2 ms.
    // Delays above 2e9 ms, about 23 days, are cut to that, which still fits a 32-bit int.
    const double ms = delaySeconds > 0 ? std::ceil(delaySeconds * 1000.0) : 0.0;
    timer->setInterval(ms > 2e9 ? std::chrono::milliseconds(2000000000)
                                : std::chrono::milliseconds(static_cast<int64_t>(ms)));
    QObject::connect(timer, &QTimer::timeout, context_.get(), [this, id, fire = std::move(fire)] {
        auto found = timers_.find(id);
        if (found == timers_.end()) return;
        QObject* done = found->second;
        timers_.erase(found);
        // The closure lives in the timer's slot object: keep a copy, since the
        // closure may end the clock's use of the timer.
        Fire local = fire;
        // Deletion is deferred because this code runs inside the timer's own signal.
        done->deleteLater();
        local();
    });
    timers_.emplace(id, timer);
    timer->start();
    return id;
}

void QtRunLoopClock::cancel(Id id) {
    auto found = timers_.find(id);
    if (found == timers_.end()) return;
    QObject* timer = found->second;
    timers_.erase(found);
    // Stopped at once, because the deletion waits for the event loop; the closure and its captures
    // live until then.
    static_cast<QTimer*>(timer)->stop();
    timer->deleteLater();
}

RunLoopClock::Id ManualRunLoopClock::schedule(double delaySeconds, Fire fire) {
    const Id id = next_++;
    const Key key{now_ + (delaySeconds > 0 ? delaySeconds : 0.0), id};
    // Each closure is in both maps: due_ orders by time for advance(), keys_ finds the entry by id
    // for cancel(). They must change together.
    due_.emplace(key, std::move(fire));
    keys_.emplace(id, key);
    return id;
}

void ManualRunLoopClock::cancel(Id id) {
    auto found = keys_.find(id);
    if (found == keys_.end()) return;
    due_.erase(found->second);
    keys_.erase(found);
}

int ManualRunLoopClock::advance(double seconds) {
    const double until = now_ + (seconds > 0 ? seconds : 0.0);
    int fired = 0;
    // The earliest entry is looked up afresh each round. With now at 1000, advance(5) runs to
    // 1005; a closure due at 1002 that schedules another 2 s ahead adds one for 1004, which fires
    // in this call.
    while (!due_.empty() && due_.begin()->first.at <= until) {
        auto first = due_.begin();
        if (first->first.at > now_) now_ = first->first.at;
        Fire fire = std::move(first->second);
        keys_.erase(first->first.order);
        due_.erase(first);
        ++fired;
        fire();
    }
    now_ = until;
    return fired;
}

}  // namespace fnd
