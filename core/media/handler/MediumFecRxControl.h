#pragma once

#include <cstdint>

class UniLogger;

// One reception-statistics sample of a medium, over the last interval, as the
// call handler hands it to every medium handler.
struct MediumReceptionStats {
    int64_t timeMs = 0;  // the sample's time on the handlers' millisecond clock
    int received = 0;
    int lost = 0;
    double lossPercent = 0.0;
    int fecReceived = 0;  // FEC packets: above 0 while FEC reception runs
    int fecRestored = 0;  // packets restored by FEC
};

// The automatic start and stop of FEC reception from packet loss, by one of
// two methods:
//
// - Loss threshold (the default): with FEC reception off, a loss above 0.3 %
//   held without a break for more than 10 s asks for the start; with it on, a
//   loss below 0.3 % held as long asks for the stop. Every sample that
//   breaks the condition, and every request, restarts the 10 s count.
// - Sliding window: while FEC reception runs, the last 20 samples' received
//   and restored counts are summed; after more than 20 samples, 51 or more
//   received packets with none restored ask for the stop (and empty the
//   window). While it is off, any loss asks for the start.
//
// The caller (the medium handler) decides whether the medium may be asked at
// all and asks it. Not thread-safe: the call handler's statistics tick is its
// only caller.
class MediumFecRxControl {
public:
    enum class Request { NONE, START, STOP };

    static constexpr double kLossThresholdPercent = 0.3;
    static constexpr int kHoldMs = 10000;
    static constexpr int kWindowSize = 20;
    static constexpr int kStopMinSamples = kWindowSize + 1;
    static constexpr int kStopMinReceived = 51;

    explicit MediumFecRxControl(int64_t sinceMs) : sinceMs_(sinceMs) {}

    bool isSlidingWindow() const { return slidingWindow_; }
    // Empties the window when the method changes.
    void setSlidingWindow(bool on);
    // Zeroes the window: both rings, both indices, the sample count and sums.
    void clearWindow();

    // The sliding-window decision for a sample; running: the medium reports
    // FEC reception running.
    Request slidingWindow(const MediumReceptionStats& sample, bool running);
    // The loss-threshold decision for a sample; its debug lines start with
    // prefix and name the FEC mode.
    Request lossThreshold(const MediumReceptionStats& sample, UniLogger* logger, const char* prefix,
                          const char* modeName);

private:
    void addToWindow(int received, int restored);

    bool slidingWindow_ = false;
    int64_t sinceMs_;
    int32_t received_[kWindowSize] = {};
    int32_t restored_[kWindowSize] = {};
    int32_t receivedIndex_ = 0;
    int32_t restoredIndex_ = 0;
    int32_t samples_ = 0;
    int32_t receivedSum_ = 0;
    int32_t restoredSum_ = 0;
};
