#include "callcontrol/medium/TlcRetryTimer.h"

#include "base/event/EvEventListener.h"
#include "base/time/UniTimer.h"

namespace {

// A UniTimer on the process's timer thread whose firing runs the action.
class SystemRetryTimer : public TlcRetryTimer, private EvEventListener {
public:
    SystemRetryTimer(const UniStr& name, int periodMs, std::function<void()> action)
        : timer_(name, periodMs, false), action_(std::move(action)) {
        timer_.addListener(this);
    }
    // The timer's destructor waits for a firing in progress.
    ~SystemRetryTimer() override { timer_.removeListener(this); }

    bool start(int periodMs) override {
        if (timer_.isRunning()) return false;
        timer_.setPeriod(periodMs);
        return timer_.start();
    }
    void stop() override { timer_.stop(); }
    bool isRunning() const override { return timer_.isRunning(); }
    int getPeriod() const override { return timer_.getPeriod(); }
    const UniStr& getName() const override { return timer_.getName(); }

private:
    void onEvent(EvEvent*) override { action_(); }

    UniTimer timer_;
    std::function<void()> action_;
};

class SystemRetryTimerFactory : public TlcRetryTimerFactory {
public:
    std::unique_ptr<TlcRetryTimer> create(const UniStr& name, int initialPeriodMs,
                                          std::function<void()> action) override {
        return std::make_unique<SystemRetryTimer>(name, initialPeriodMs, std::move(action));
    }
};

}  // namespace

TlcRetryTimerFactory* TlcRetryTimerFactory::system() {
    static SystemRetryTimerFactory* const factory = new SystemRetryTimerFactory();
    return factory;
}
