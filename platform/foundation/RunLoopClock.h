#pragma once

#include <QtCore/QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace fnd {

// The seam under the one-shot timers: when a closure is due, and who fires it.
// The main clock is the Qt one (the main thread's event loop); a test puts a
// ManualRunLoopClock in its place, so that a 58 s or 300 s timer takes no real
// time.
//
// Main thread only.
class RunLoopClock {
public:
    using Fire = std::function<void()>;
    using Id = uint64_t;

    virtual ~RunLoopClock() = default;
    // Seconds on this clock's own scale (monotonic).
    virtual double now() const = 0;
    // Fires the closure once, no earlier than the delay from now; a delay of
    // zero or less fires on the next pass, never inside this call.
    virtual Id schedule(double delaySeconds, Fire fire) = 0;
    // A cancelled closure is not fired (and released); unknown ids are ignored.
    virtual void cancel(Id id) = 0;

    // The clock the timers use unless given one.
    static RunLoopClock& main();
    // Replaces the main clock (null: the Qt one again); returns the old one.
    static RunLoopClock* setMain(RunLoopClock* clock);
};

// The main thread's event loop: a single-shot QTimer per closure. Due times
// are rounded to whole milliseconds, as QTimer counts.
class QtRunLoopClock : public RunLoopClock {
public:
    QtRunLoopClock();
    ~QtRunLoopClock() override;
    double now() const override;
    Id schedule(double delaySeconds, Fire fire) override;
    void cancel(Id id) override;
    size_t pending() const { return timers_.size(); }

private:
    std::unique_ptr<QObject> context_;
    std::map<Id, QObject*> timers_;
    Id next_ = 1;
};

// A clock that moves only when the test moves it. advance() fires every
// closure that falls due up to the new time, in order of due time (closures
// due at the same time in the order they were scheduled), with now() at each
// one's due time; closures scheduled while it runs fire in the same call when
// they fall due in time.
class ManualRunLoopClock : public RunLoopClock {
public:
    explicit ManualRunLoopClock(double start = 1000.0) : now_(start) {}
    double now() const override { return now_; }
    Id schedule(double delaySeconds, Fire fire) override;
    void cancel(Id id) override;

    // Moves the clock on and fires what fell due; returns how many fired.
    int advance(double seconds);
    // Fires what is due now (the next pass of the loop).
    int runPending() { return advance(0.0); }
    size_t pending() const { return due_.size(); }

private:
    struct Key {
        double at;
        Id order;
        bool operator<(const Key& other) const {
            return at != other.at ? at < other.at : order < other.order;
        }
    };
    double now_;
    Id next_ = 1;
    std::map<Key, Fire> due_;
    std::map<Id, Key> keys_;
};

}  // namespace fnd
