#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/text/UniStr.h"
#include "calls/host/PresenceContact.h"

class MillisecondClock;

// The endpoint handler's presence subscription refreshes: a refresh runs at
// once on request (init, every registration) and otherwise once every
// REFRESH_PERIOD_MS of the clock ("Sip_SubscriptionTimer"); each refresh
// restarts the period. Refreshes never overlap. The refresh itself only
// queues subscriptions to the endpoint's thread.
//
// Threads: start, stop and refreshNow on any thread; the timer runs on its
// own, which stop joins. The refresh runs under mutex_, never while stop
// waits for the timer.
class PresenceRefresh {
public:
    static constexpr uint32_t REFRESH_PERIOD_MS = 300000;
    // How often the timer thread looks at the clock.
    static constexpr int TIMER_SLICE_MS = 20;
    // A contact in one of these presence states is not subscribed to.
    static constexpr int STATE_NOT_FOLLOWED_1 = 2;
    static constexpr int STATE_NOT_FOLLOWED_2 = 3;
    // The state every contact takes when the endpoint ends.
    static constexpr int STATE_UNKNOWN = 4;
    static constexpr int SUBSCRIPTION_EXPIRY_S = 3600;

    // clock: the period (null: monotonic).
    explicit PresenceRefresh(MillisecondClock* clock = nullptr);
    ~PresenceRefresh();
    PresenceRefresh(const PresenceRefresh&) = delete;
    PresenceRefresh& operator=(const PresenceRefresh&) = delete;

    // Starts the timer with the refresh it runs (the first one a period
    // from now); a running timer is stopped first.
    void start(std::function<void()> refresh);
    // Stops the timer; a refresh under way ends first.
    void stop();
    // Runs the refresh now (nothing when stopped) and restarts the period.
    void refreshNow();
    // Refreshes run since construction.
    int refreshes() const;

    // The SIP addresses of the contacts a refresh subscribes to, in table
    // order: not in state 2 or 3, with an address.
    static std::vector<UniStr> targets(const std::vector<PresenceContact>& contacts);

private:
    uint32_t nowMs() const;
    void run();

    MillisecondClock* const clock_;
    mutable std::mutex mutex_;  // the refresh and the fields below
    std::function<void()> refresh_;
    bool running_ = false;
    uint32_t dueMs_ = 0;
    int refreshes_ = 0;
    std::mutex timerMutex_;
    std::condition_variable timerSignal_;
    bool stopping_ = false;  // under timerMutex_
    std::thread timer_;
};
