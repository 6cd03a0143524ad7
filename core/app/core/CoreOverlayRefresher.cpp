#include "app/core/CoreOverlayRefresher.h"

#include <chrono>

bool CoreOverlayRefresher::request() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopped_) return false;
    due_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_one();
    return true;
}

void CoreOverlayRefresher::setPeriodMs(int periodMs) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopped_) return;
    periodMs_ = periodMs > 0 ? periodMs : 0;
    if (periodMs_ > 0 && !thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_one();
}

void CoreOverlayRefresher::stop() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopped_ = true;
        due_ = false;
        thread = std::move(thread_);
    }
    wake_.notify_one();
    if (thread.joinable()) thread.join();
}

int CoreOverlayRefresher::getRedraws() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return redraws_;
}

void CoreOverlayRefresher::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (periodMs_ > 0)
            wake_.wait_for(lock, std::chrono::milliseconds(periodMs_),
                           [this] { return due_ || stopped_; });
        else
            wake_.wait(lock, [this] { return due_ || stopped_; });
        if (stopped_) return;
        due_ = false;
        lock.unlock();
        redraw_();
        lock.lock();
        ++redraws_;
    }
}
