#include "sip/transaction/SIPTimer.h"

#include "base/time/UniTimer.h"

namespace {

// A transaction timer on the runtime's timer thread.
class RuntimeSIPTimer : public SIPTimer {
public:
    RuntimeSIPTimer(const char* name, int periodMs, EvEventListener* listener)
        : timer_(name, periodMs, true), listener_(listener) {
        timer_.addListener(listener_);
    }
    ~RuntimeSIPTimer() override {
        timer_.stop();
        timer_.removeListener(listener_);
    }

    void start() override { timer_.start(); }
    void stop() override { timer_.stop(); }
    void setPeriod(int ms) override { timer_.setPeriod(ms); }
    int getPeriod() const override { return timer_.getPeriod(); }
    int getElapsed() const override { return timer_.getElapsed(); }
    bool isRunning() const override { return timer_.isRunning(); }
    const UniStr& getName() const override { return timer_.getName(); }
    const void* eventSource() const override { return &timer_; }

private:
    UniTimer timer_;
    EvEventListener* listener_;
};

class RuntimeSIPTimerSource : public SIPTimerSource {
public:
    std::unique_ptr<SIPTimer> createTimer(const char* name, int periodMs,
                                          EvEventListener* listener) override {
        return std::make_unique<RuntimeSIPTimer>(name, periodMs, listener);
    }
};

}  // namespace

SIPTimerSource* SIPTimerSource::system() {
    static RuntimeSIPTimerSource* source = new RuntimeSIPTimerSource();
    return source;
}
