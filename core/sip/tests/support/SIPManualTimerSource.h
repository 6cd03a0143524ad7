#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/event/EvEventListener.h"
#include "base/time/UniTimer.h"
#include "sip/transaction/SIPTimer.h"
#include "testsupport/ManualClock.h"

// Transaction timers that fire only when the test moves the clock: advance()
// fires every timer that falls due, in due order, on the test's thread, each
// with the clock set to its due time. Periodic like the runtime's timers: a
// period counts from the firing, and setPeriod on a running timer moves its
// due time to the start of its period plus the new value. One thread only.
class SIPManualTimerSource : public SIPTimerSource {
public:
    explicit SIPManualTimerSource(ManualClock& clock) : clock_(clock) {}

    class Timer : public SIPTimer {
    public:
        Timer(SIPManualTimerSource& source, const char* name, int periodMs,
              EvEventListener* listener)
            : source_(source),
              name_(name),
              periodMs_(periodMs),
              listener_(listener),
              event_(new UniTimerEv(this, &descriptor_)) {}
        ~Timer() override {
            source_.forget(this);
            event_->release();
        }

        void start() override {
            if (running_) return;
            running_ = true;
            startMs_ = source_.clock_.nowMs();
        }
        void stop() override { running_ = false; }
        void setPeriod(int ms) override { periodMs_ = ms; }
        int getPeriod() const override { return periodMs_; }
        int getElapsed() const override {
            return running_ ? static_cast<int>(source_.clock_.nowMs() - startMs_) : 0;
        }
        bool isRunning() const override { return running_; }
        const UniStr& getName() const override { return name_; }
        const void* eventSource() const override { return this; }

        uint32_t dueMs() const { return startMs_ + static_cast<uint32_t>(periodMs_); }
        void fire(uint32_t now) {
            startMs_ = now;
            event_->setValue(static_cast<int>(now));
            listener_->onEvent(event_);
        }

    private:
        SIPManualTimerSource& source_;
        UniStr name_;
        int periodMs_;
        EvEventListener* listener_;
        bool running_ = false;
        uint32_t startMs_ = 0;
        UniTimerEvDesc descriptor_;
        UniTimerEv* event_;
    };

    std::unique_ptr<SIPTimer> createTimer(const char* name, int periodMs,
                                          EvEventListener* listener) override {
        auto timer = std::make_unique<Timer>(*this, name, periodMs, listener);
        timers_.push_back(timer.get());
        return timer;
    }

    // Moves the clock by ms, firing what falls due on the way.
    void advance(uint32_t ms) {
        const uint32_t target = clock_.nowMs() + ms;
        for (;;) {
            Timer* next = nullptr;
            for (Timer* timer : timers_) {
                if (!timer->isRunning()) continue;
                if (static_cast<int32_t>(timer->dueMs() - target) > 0) continue;
                if (next == nullptr || static_cast<int32_t>(timer->dueMs() - next->dueMs()) < 0) {
                    next = timer;
                }
            }
            if (next == nullptr) break;
            const uint32_t due = next->dueMs();
            if (static_cast<int32_t>(due - clock_.nowMs()) > 0) clock_.set(due);
            next->fire(clock_.nowMs());
        }
        clock_.set(target);
    }

    int runningCount() const {
        return static_cast<int>(
            std::count_if(timers_.begin(), timers_.end(), [](Timer* t) { return t->isRunning(); }));
    }

private:
    void forget(Timer* timer) {
        timers_.erase(std::remove(timers_.begin(), timers_.end(), timer), timers_.end());
    }

    ManualClock& clock_;
    std::vector<Timer*> timers_;
};
