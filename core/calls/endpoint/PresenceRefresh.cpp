#include "calls/endpoint/PresenceRefresh.h"

#include <chrono>
#include <utility>

#include "base/time/MillisecondClock.h"

PresenceRefresh::PresenceRefresh(MillisecondClock* clock)
    : clock_(clock != nullptr ? clock : MillisecondClock::monotonic()) {}

PresenceRefresh::~PresenceRefresh() {
    stop();
}

uint32_t PresenceRefresh::nowMs() const {
    return clock_->nowMs();
}

void PresenceRefresh::start(std::function<void()> refresh) {
    stop();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        refresh_ = std::move(refresh);
        running_ = true;
        dueMs_ = nowMs() + REFRESH_PERIOD_MS;
    }
    {
        std::lock_guard<std::mutex> guard(timerMutex_);
        stopping_ = false;
    }
    timer_ = std::thread([this] { run(); });
}

void PresenceRefresh::stop() {
    {
        std::lock_guard<std::mutex> guard(timerMutex_);
        stopping_ = true;
    }
    timerSignal_.notify_all();
    if (timer_.joinable()) timer_.join();
    std::lock_guard<std::mutex> guard(mutex_);
    running_ = false;
    refresh_ = nullptr;
}

void PresenceRefresh::refreshNow() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!running_ || !refresh_) return;
    refresh_();
    ++refreshes_;
    // The period starts again once the refresh is through.
    dueMs_ = nowMs() + REFRESH_PERIOD_MS;
}

int PresenceRefresh::refreshes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return refreshes_;
}

void PresenceRefresh::run() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(timerMutex_);
            timerSignal_.wait_for(lock, std::chrono::milliseconds(TIMER_SLICE_MS),
                                  [this] { return stopping_; });
            if (stopping_) return;
        }
        bool due = false;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // Wrap-safe: the due time is at most a period ahead.
            due = static_cast<int32_t>(nowMs() - dueMs_) >= 0;
        }
        if (due) refreshNow();
    }
}

std::vector<UniStr> PresenceRefresh::targets(const std::vector<PresenceContact>& contacts) {
    std::vector<UniStr> addresses;
    for (const PresenceContact& contact : contacts) {
        if (contact.presenceState == STATE_NOT_FOLLOWED_1 ||
            contact.presenceState == STATE_NOT_FOLLOWED_2 || contact.sipAddress.isEmpty())
            continue;
        addresses.push_back(contact.sipAddress);
    }
    return addresses;
}
