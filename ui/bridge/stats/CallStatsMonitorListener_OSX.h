#pragma once

#include <atomic>
#include <cstdint>

#include "calls/stats/CallStatsMonitorListener.h"
#include "ui/bridge/stats/CallStatsPublisher.h"

class UniLogger;

namespace bridge {

// The interface's listener on a call's statistics monitor: about one
// hand-over in thirty (the first, the 31st, ...) becomes a CallStatistics
// record, and every hand-over publishes the raw statistics object and the
// sample count for the live graph. Everything goes to the publisher on the
// main queue, in the monitor's order; the count restarts at every start.
//
// Threads: startListening, onCallStats and stopListening run on the
// monitor's thread ("CallStats"), onCallStats with the statistics locked;
// the publisher is called on the main thread only. The sample count is
// written there and read by the queued actions, hence atomic.
//
// Lifetime: every queued action holds a reference on the statistics object
// (and on this listener), so the object outlives the monitor until the main
// queue has handed the publisher its last use and the clearing after it.
// The publisher is told nothing more once detached (main thread), so an
// owner that goes before the actions it queued detaches first.
class CallStatsMonitorListener_OSX : public CallStatsMonitorListener {
public:
    static constexpr const char* LOG_CATEGORY = "CallStatsMonitorListener_OSX";
    // One record per this many hand-overs (33 ms apart: about a second).
    static constexpr int RECORD_INTERVAL = 30;

    explicit CallStatsMonitorListener_OSX(CallStatsPublisher& publisher);

    void startListening() override;
    void onCallStats(CallStats* stats) override;
    void stopListening() override;

    // Main thread: the queued actions still to run publish nothing.
    void detachPublisher() { publisher_ = nullptr; }

    int32_t sampleCount() const { return samples_.load(std::memory_order_acquire); }

    // The six samples of the statistics' newest slots; stats locked.
    static CallStatisticsRecord makeRecord(const CallStats& stats);

protected:
    ~CallStatsMonitorListener_OSX() override = default;

private:
    UniLogger* logger_;
    // Read and cleared on the main thread only.
    CallStatsPublisher* publisher_;
    std::atomic<int32_t> samples_{0};
};

}  // namespace bridge
