#pragma once

#include <chrono>
#include <thread>

// Polling helpers for tests that wait on work done by other threads: they wait
// for an outcome instead of guessing how long it takes.
inline void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Polls predicate every millisecond; false if it is still false after timeoutMs.
template <typename Predicate>
bool waitUntil(Predicate predicate, int timeoutMs = 3000) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate()) {
        if (Clock::now() > deadline) return false;
        sleepMs(1);
    }
    return true;
}
