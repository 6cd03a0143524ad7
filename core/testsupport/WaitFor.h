#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Waiting in tests for work that other threads (or processes) do: poll for
// the outcome instead of guessing how long it takes. The deadlines are far
// beyond what a loaded machine needs; a wait ends as soon as its condition
// holds.
namespace test_wait {

inline void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Polls the condition every millisecond until it holds; false when it still
// does not after timeoutMs.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        sleepMs(1);
    }
    return true;
}

}  // namespace test_wait
