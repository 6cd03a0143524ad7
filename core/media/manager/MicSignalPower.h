#pragma once

#include <atomic>
#include <cstdint>

// The microphone's signal power for the application: the peak of the
// captured blocks, reported at most once an interval (never more often than
// every kMinIntervalMs). The capture thread calls onBlock; the manager's
// callers enable and disable it. Lock-free: every member is atomic.
class MicSignalPower {
public:
    static constexpr int kMinIntervalMs = 100;

    // Enabling starts a new interval and forgets the peak so far.
    void enable(bool on, int intervalMs);
    bool enabled() const { return enabled_.load(); }
    // A microphone that opens while the notice is on reports at most this often.
    void keepMinimumInterval();
    // One block of 16-bit samples captured at nowMs: the peak to report now,
    // or -1 while the interval runs (its peak is kept for the next report).
    int onBlock(const int16_t* samples, int count, uint32_t nowMs);

private:
    std::atomic<bool> enabled_{false};
    std::atomic<int32_t> peak_{0};
    std::atomic<uint32_t> lastMs_{0};
    std::atomic<int32_t> intervalMs_{0};
    std::atomic<bool> reported_{false};
};
