#pragma once

#include <condition_variable>
#include <mutex>

#include "base/object/ReferencedObject.h"
#include "base/object/Runnable.h"
#include "base/object/UniRef.h"
#include "base/thread/UniThread.h"
#include "calls/stats/CallStats.h"
#include "calls/stats/CallStatsMonitorListener.h"

// Hands one call's statistics to one display every 33 ms on a thread of its
// own ("CallStats"). It owns the CallStats that the call samples once a
// second through sample(). The listener is read once, when the thread
// starts: set it before start().
//
// Threads: the creator (construct, setListener, start, release), the
// monitor's thread and the call's thread (sample) meet only under the
// CallStats lock. Releasing the last reference stops the thread and waits
// for it; a delivery in progress ends first and stopListening still runs.
class CallStatsMonitor : public ReferencedObject, public Runnable {
public:
    static constexpr int kDeliveryPeriodMs = 33;
    static constexpr int kThreadPriority = 3;
    static constexpr int kThreadStackKB = 512;
    static constexpr const char* kThreadName = "CallStats";

    // lineIndex: the call's line (kept for the displays); history: samples
    // per ring.
    CallStatsMonitor(int lineIndex, int history = CallStats::DEFAULT_HISTORY);

    CallStatsMonitor(const CallStatsMonitor&) = delete;
    CallStatsMonitor& operator=(const CallStatsMonitor&) = delete;

    // Replaces the listener (null: none) under the statistics lock.
    void setListener(CallStatsMonitorListener* listener);
    bool start();
    // One sample of the call's media (the call's thread).
    void sample(CallStats::Media media) { stats_->sample(media); }

    CallStats* getStats() const { return stats_.get(); }
    int getLineIndex() const { return lineIndex_; }
    // Deliveries made so far.
    long getDeliveries() const;

    void run() override;
    // Wakes the thread's wait, so that a stop does not wait out the period.
    void setStopRequested(bool requested) override;

protected:
    ~CallStatsMonitor() override;

private:
    const int lineIndex_;
    UniRef<CallStats> stats_;
    UniRef<CallStatsMonitorListener> listener_;  // under the stats lock
    UniThread* thread_;
    mutable std::mutex waitMutex_;
    std::condition_variable wake_;
    long deliveries_ = 0;  // under waitMutex_
};
