#pragma once

#include <mutex>

#include "base/object/UniRef.h"
#include "calls/stats/CallStatsMonitor.h"

// The two call-statistics listener slots the interface fills (indexes 0 and
// 1), each empty or holding a counted listener. Setting another index does
// nothing; reading one gives none.
//
// Threads: written on the interface's thread, read on the calls' threads,
// both under the slots' lock; a reader holds a reference of its own.
class CoreCallStatsSlots {
public:
    static constexpr int SLOT_COUNT = 2;

    // Releases the slot's listener, keeps a reference on the new one (null:
    // empties it). False for an index outside the slots.
    bool set(CallStatsMonitorListener* listener, int index);
    UniRef<CallStatsMonitorListener> get(int index) const;
    // Both slots emptied, their listeners released outside the lock.
    void clear();

private:
    mutable std::mutex mutex_;
    UniRef<CallStatsMonitorListener> slots_[SLOT_COUNT];
};
