#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/text/UniStr.h"
#include "callcontrol/medium/TlcRetryTimer.h"
#include "testsupport/ManualClock.h"

// A retry timer that runs on a ManualClock: due its period after its start,
// it fires only when the test asks (fireIfDue, or takeIfDue and run), on the
// test's thread. A firing stops it, as a retry timer's does.
class ManualRetryTimer : public TlcRetryTimer {
public:
    ManualRetryTimer(const ManualClock& clock, const UniStr& name, int periodMs,
                     std::function<void()> action,
                     std::function<void(ManualRetryTimer*)> onDestroyed = nullptr)
        : clock_(clock),
          name_(name),
          periodMs_(periodMs),
          action_(std::move(action)),
          onDestroyed_(std::move(onDestroyed)) {}
    ~ManualRetryTimer() override {
        if (onDestroyed_) onDestroyed_(this);
    }

    bool start(int periodMs) override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (running_) return false;
        running_ = true;
        periodMs_ = periodMs;
        dueMs_ = clock_.nowMs() + static_cast<uint32_t>(periodMs);
        ++starts_;
        return true;
    }
    void stop() override {
        std::lock_guard<std::mutex> guard(mutex_);
        running_ = false;
    }
    bool isRunning() const override {
        std::lock_guard<std::mutex> guard(mutex_);
        return running_;
    }
    int getPeriod() const override {
        std::lock_guard<std::mutex> guard(mutex_);
        return periodMs_;
    }
    const UniStr& getName() const override { return name_; }
    int getStartCount() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return starts_;
    }

    // Stops a running timer that is due and answers true; its action is then
    // the caller's to run, outside whatever lock it holds.
    bool takeIfDue() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!running_ || static_cast<int32_t>(clock_.nowMs() - dueMs_) < 0) return false;
        running_ = false;
        return true;
    }
    void run() { action_(); }
    // Runs the action when the timer is running and due; true when it ran.
    bool fireIfDue() {
        if (!takeIfDue()) return false;
        run();
        return true;
    }

private:
    const ManualClock& clock_;
    const UniStr name_;
    mutable std::mutex mutex_;
    bool running_ = false;
    int periodMs_;
    uint32_t dueMs_ = 0;
    int starts_ = 0;
    std::function<void()> action_;
    std::function<void(ManualRetryTimer*)> onDestroyed_;
};

// Retry timers that run on a ManualClock: advance() moves the clock in steps
// and runs every action that falls due on the way, in due order, on the
// test's thread. The factory outlives its timers; a destroyed timer leaves
// the list.
class ManualRetryTimers : public TlcRetryTimerFactory {
public:
    explicit ManualRetryTimers(ManualClock& clock) : clock_(clock) {}

    std::unique_ptr<TlcRetryTimer> create(const UniStr& name, int initialPeriodMs,
                                          std::function<void()> action) override {
        auto timer =
            std::make_unique<ManualRetryTimer>(clock_, name, initialPeriodMs, std::move(action),
                                               [this](ManualRetryTimer* gone) { forget(gone); });
        std::lock_guard<std::mutex> guard(mutex_);
        timers_.push_back(timer.get());
        return timer;
    }

    // Moves the clock by ms, 1 ms at a time, firing what falls due.
    void advance(uint32_t ms) {
        for (uint32_t i = 0; i < ms; ++i) {
            clock_.advance(1);
            while (fireOneDue()) {
            }
        }
    }

    // Whether the timer of that name runs.
    bool isRunning(const std::string& name) {
        std::lock_guard<std::mutex> guard(mutex_);
        for (ManualRetryTimer* timer : timers_)
            if (name == timer->getName().c_str()) return timer->isRunning();
        return false;
    }

private:
    bool fireOneDue() {
        ManualRetryTimer* due = nullptr;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            for (ManualRetryTimer* timer : timers_) {
                if (timer->takeIfDue()) {
                    due = timer;
                    break;
                }
            }
        }
        if (due == nullptr) return false;
        due->run();
        return true;
    }

    void forget(ManualRetryTimer* timer) {
        std::lock_guard<std::mutex> guard(mutex_);
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (*it == timer) {
                timers_.erase(it);
                return;
            }
        }
    }

    ManualClock& clock_;
    std::mutex mutex_;
    std::vector<ManualRetryTimer*> timers_;
};

// Retry timers whose destruction runs their action, as a firing already in
// progress on the timer thread does while the destruction waits for it (their
// stop does not wait). `fired` counts those firings; `onFiring`, when set,
// runs just before each.
class FiringAtDestructionTimers : public TlcRetryTimerFactory {
public:
    class Timer : public TlcRetryTimer {
    public:
        Timer(const UniStr& name, std::function<void()> action, FiringAtDestructionTimers& owner)
            : name_(name), action_(std::move(action)), owner_(owner) {}
        ~Timer() override {
            if (owner_.onFiring) owner_.onFiring();
            action_();
            ++owner_.fired;
        }
        bool start(int) override { return true; }
        void stop() override {}
        bool isRunning() const override { return false; }
        int getPeriod() const override { return 0; }
        const UniStr& getName() const override { return name_; }

    private:
        const UniStr name_;
        const std::function<void()> action_;
        FiringAtDestructionTimers& owner_;
    };

    std::unique_ptr<TlcRetryTimer> create(const UniStr& name, int,
                                          std::function<void()> action) override {
        return std::make_unique<Timer>(name, std::move(action), *this);
    }

    int fired = 0;
    std::function<void()> onFiring;
};
