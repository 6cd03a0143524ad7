#include "base/time/UniTimer.h"

#include <mutex>

#include "base/time/MillisecondClock.h"
#include "base/time/UniTimerManager.h"

namespace {

UniTimerManager& managerOrDefault(UniTimerManager* manager) {
    return manager ? *manager : UniTimerManager::getInstance();
}

}  // namespace

UniTimer::UniTimer(const char* name, int periodMs, bool periodic, UniTimerManager* manager)
    : EvEventProducer(false),
      manager_(managerOrDefault(manager)),
      name_(name ? name : ""),
      periodMs_(periodMs),
      periodic_(periodic),
      event_(new UniTimerEv(this, &descriptor_)) {}

UniTimer::UniTimer(const UniStrAbstract& name, int periodMs, bool periodic,
                   UniTimerManager* manager)
    : UniTimer(name.c_str(), periodMs, periodic, manager) {}

UniTimer::~UniTimer() {
    stop();
    manager_.waitWhileFiring(this);
    // Listeners still running on another thread return before the event goes.
    producerMutex().lock();
    producerMutex().unlock();
    uniReleaseAndClear(event_);
    removeAllListeners();
}

bool UniTimer::start() {
    std::lock_guard<UniMutex> guard(timerMutex_);
    if (!stopped_) return false;
    stopped_ = false;
    startMs_ = MillisecondClock::monotonicNowMs();
    return manager_.schedule(this, startMs_ + static_cast<uint32_t>(getPeriod()));
}

void UniTimer::stop() {
    std::lock_guard<UniMutex> guard(timerMutex_);
    if (stopped_) return;
    stopped_ = true;
    manager_.unschedule(this);
}

bool UniTimer::restart() {
    stop();
    return start();
}

bool UniTimer::setPeriod(int ms) {
    periodMs_.store(ms, std::memory_order_relaxed);
    std::lock_guard<UniMutex> guard(timerMutex_);
    if (stopped_) return true;
    manager_.unschedule(this);
    return manager_.schedule(this, startMs_ + static_cast<uint32_t>(ms));
}

bool UniTimer::isRunning() const {
    std::lock_guard<UniMutex> guard(timerMutex_);
    return !stopped_;
}

int UniTimer::getElapsed() const {
    std::lock_guard<UniMutex> guard(timerMutex_);
    if (stopped_) return 0;
    return static_cast<int>(MillisecondClock::monotonicNowMs() - startMs_);
}

void UniTimer::fire(uint32_t nowMs) {
    {
        std::lock_guard<UniMutex> guard(timerMutex_);
        // Stopped between the manager taking it from the list and now.
        if (stopped_) return;
        if (periodic_) {
            startMs_ = nowMs;
        } else {
            stopped_ = true;
            // A restart that raced with this firing left a node of its own.
            manager_.unschedule(this);
        }
    }
    // Released before raising, so that listeners may stop, restart or
    // re-period this timer.
    std::lock_guard<UniMutex> guard(producerMutex());
    event_->setValue(static_cast<int>(nowMs));
    raiseEvent(event_);
}
