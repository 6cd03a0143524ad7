#include "callcontrol/mediacontrol/H239OwnerTimer.h"

#include "base/time/UniTimer.h"

namespace {

// The owner timer on the process's timer manager.
class UniTimerOwnerTimer final : public H239OwnerTimer {
public:
    UniTimerOwnerTimer(const char* name, int periodMs, bool periodic, EvEventListener* listener)
        : timer_(name, periodMs, periodic), listener_(listener) {
        if (listener_ != nullptr) timer_.addListener(listener_);
    }
    ~UniTimerOwnerTimer() override {
        timer_.stop();
        // Waits for a delivery in progress on the timer thread.
        if (listener_ != nullptr) timer_.removeListener(listener_);
    }

    bool start() override { return timer_.start(); }
    void stop() override { timer_.stop(); }
    bool isRunning() const override { return timer_.isRunning(); }
    const void* getEventSource() const override { return &timer_; }

private:
    UniTimer timer_;
    EvEventListener* listener_;
};

}  // namespace

H239OwnerTimer* H239OwnerTimer::createDefault(const char* name, int periodMs, bool periodic,
                                              EvEventListener* listener) {
    return new UniTimerOwnerTimer(name, periodMs, periodic, listener);
}
