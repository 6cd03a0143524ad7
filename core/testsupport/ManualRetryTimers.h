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

// Retry timers that run on a ManualClock: advance() moves the clock in steps
// and runs every action that falls due on the way, in due order, on the
// test's thread. The factory outlives its timers; a destroyed timer leaves
// the list.
class ManualRetryTimers : public TlcRetryTimerFactory {
public:
    explicit ManualRetryTimers(ManualClock& clock) : clock_(clock) {}

    std::unique_ptr<TlcRetryTimer> create(const UniStr& name, int initialPeriodMs,
                                          std::function<void()> action) override {
        auto timer = std::make_unique<Timer>(*this, name, initialPeriodMs, std::move(action));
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

    // Whether the timer of that name runs, and its last period.
    bool isRunning(const std::string& name) {
        std::lock_guard<std::mutex> guard(mutex_);
        for (Timer* timer : timers_)
            if (name == timer->getName().c_str()) return timer->isRunning();
        return false;
    }

private:
    class Timer : public TlcRetryTimer {
    public:
        Timer(ManualRetryTimers& owner, const UniStr& name, int periodMs,
              std::function<void()> action)
            : owner_(owner), name_(name), periodMs_(periodMs), action_(std::move(action)) {}
        ~Timer() override { owner_.forget(this); }

        bool start(int periodMs) override {
            std::lock_guard<std::mutex> guard(mutex_);
            if (running_) return false;
            running_ = true;
            periodMs_ = periodMs;
            dueMs_ = owner_.clock_.nowMs() + static_cast<uint32_t>(periodMs);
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

        // Takes the firing when due: the timer stops, the action is the caller's to run.
        bool takeIfDue(uint32_t now) {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!running_ || static_cast<int32_t>(now - dueMs_) < 0) return false;
            running_ = false;
            return true;
        }
        void run() { action_(); }

    private:
        ManualRetryTimers& owner_;
        const UniStr name_;
        mutable std::mutex mutex_;
        bool running_ = false;
        int periodMs_;
        uint32_t dueMs_ = 0;
        std::function<void()> action_;
    };

    bool fireOneDue() {
        Timer* due = nullptr;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            for (Timer* timer : timers_) {
                if (timer->takeIfDue(clock_.nowMs())) {
                    due = timer;
                    break;
                }
            }
        }
        if (due == nullptr) return false;
        due->run();
        return true;
    }

    void forget(Timer* timer) {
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
    std::vector<Timer*> timers_;
};
