#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/event/EvEventListener.h"

class MillisecondClock;
class UniTimer;
class UniTimerManager;

// The time-out of a waiting single-sign-on transaction: armed with the
// transaction's number, it calls back with that number once PERIOD_MS have
// passed on its clock, unless it was disarmed (or armed again) first.
//
// The time is measured on the clock seam (the monotonic clock, or the test's
// ManualClock); the timer "SSOTokenFetchTimer" only wakes it, at most
// checkMs apart, to read the clock. The callback runs on the timer thread,
// without this object's lock.
class SSOTokenFetchTimer : public EvEventListener {
public:
    static constexpr int PERIOD_MS = 300000;
    static constexpr int CHECK_MS = 1000;
    static constexpr const char* TIMER_NAME = "SSOTokenFetchTimer";

    using TimeOut = std::function<void(uint32_t txnId)>;

    // clock null: the monotonic clock; manager null: the process's.
    SSOTokenFetchTimer(TimeOut timeOut, MillisecondClock* clock = nullptr, int checkMs = CHECK_MS,
                       UniTimerManager* manager = nullptr);
    // Stops the timer and waits for a firing in progress.
    ~SSOTokenFetchTimer() override;
    SSOTokenFetchTimer(const SSOTokenFetchTimer&) = delete;
    SSOTokenFetchTimer& operator=(const SSOTokenFetchTimer&) = delete;

    void arm(uint32_t txnId);
    void disarm();
    bool isArmed() const;

    void onEvent(EvEvent* event) override;

private:
    TimeOut timeOut_;
    MillisecondClock* clock_;
    std::unique_ptr<UniTimer> timer_;
    mutable std::mutex mutex_;
    bool armed_ = false;
    uint32_t txnId_ = 0;
    uint32_t armedAtMs_ = 0;
};
