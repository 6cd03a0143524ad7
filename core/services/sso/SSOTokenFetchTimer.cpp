#include "services/sso/SSOTokenFetchTimer.h"

#include "base/event/EvEvent.h"
#include "base/time/MillisecondClock.h"
#include "base/time/UniTimer.h"

SSOTokenFetchTimer::SSOTokenFetchTimer(TimeOut timeOut, MillisecondClock* clock, int checkMs,
                                       UniTimerManager* manager)
    : timeOut_(std::move(timeOut)),
      clock_(MillisecondClock::orMonotonic(clock)),
      timer_(std::make_unique<UniTimer>(TIMER_NAME, checkMs, true, manager)) {
    timer_->addListener(this);
}

SSOTokenFetchTimer::~SSOTokenFetchTimer() {
    // Removing the listener waits for a firing in progress (it holds the
    // producer's mutex): onEvent never runs on a dying object, and never
    // reads the timer while it goes.
    timer_->removeListener(this);
    timer_.reset();
}

void SSOTokenFetchTimer::arm(uint32_t txnId) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        armed_ = true;
        txnId_ = txnId;
        armedAtMs_ = clock_->nowMs();
    }
    timer_->restart();
}

void SSOTokenFetchTimer::disarm() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        armed_ = false;
    }
    timer_->stop();
}

bool SSOTokenFetchTimer::isArmed() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return armed_;
}

void SSOTokenFetchTimer::onEvent(EvEvent* event) {
    if (event == nullptr || event->getSource() != timer_.get()) return;
    uint32_t txnId = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!armed_ || clock_->nowMs() - armedAtMs_ < static_cast<uint32_t>(PERIOD_MS)) return;
        armed_ = false;
        txnId = txnId_;
        // Stopped under the lock: an arm() of a new transaction restarts the
        // timer only after this, so its time-out is never stopped here.
        timer_->stop();
    }
    timeOut_(txnId);
}
