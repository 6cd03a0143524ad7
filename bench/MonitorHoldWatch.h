#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "ui/bridge/records/DataManagerMonitor.h"

// A thread that takes the interface's data monitor every 50 us while it
// lives, as the delivery thread would, and keeps the longest it waited: how
// long the work being measured held the monitor.
class MonitorHoldWatch {
public:
    MonitorHoldWatch() : thread_([this] { watch(); }) {}
    ~MonitorHoldWatch() { stop(); }
    MonitorHoldWatch(const MonitorHoldWatch&) = delete;
    MonitorHoldWatch& operator=(const MonitorHoldWatch&) = delete;

    // Stops the watch; the longest wait in milliseconds.
    double longestMs() {
        stop();
        return double(longestWaitNs_.load()) / 1e6;
    }

private:
    void watch() {
        while (running_.load()) {
            const auto start = std::chrono::steady_clock::now();
            { bridge::DataManagerLock lock; }
            const int64_t waited = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count();
            if (waited > longestWaitNs_.load()) longestWaitNs_.store(waited);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }

    std::atomic<bool> running_{true};
    std::atomic<int64_t> longestWaitNs_{0};
    std::thread thread_;
};
