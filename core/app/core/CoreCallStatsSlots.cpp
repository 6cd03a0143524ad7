/*
 * Guards the listener slots so that the mutex is held only while references are moved or copied.
 */
#include "app/core/CoreCallStatsSlots.h"

bool CoreCallStatsSlots::set(CallStatsMonitorListener* listener, int index) {
    if (index < 0 || index >= SLOT_COUNT) return false;
    UniRef<CallStatsMonitorListener> previous;
    {
        // The old reference moves to previous, declared outside this block, so its release, with
        // any destructor it runs, comes after the unlock.
        std::lock_guard<std::mutex> guard(mutex_);
        previous = std::move(slots_[index]);
        slots_[index] = UniRef<CallStatsMonitorListener>(listener);
    }
    return true;
}

UniRef<CallStatsMonitorListener> CoreCallStatsSlots::get(int index) const {
    if (index < 0 || index >= SLOT_COUNT) return UniRef<CallStatsMonitorListener>();
    std::lock_guard<std::mutex> guard(mutex_);
    // The copy is made under the lock, so a concurrent set cannot free the listener first.
    return slots_[index];
}

void CoreCallStatsSlots::clear() {
    UniRef<CallStatsMonitorListener> released[SLOT_COUNT];
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (int i = 0; i < SLOT_COUNT; ++i) released[i] = std::move(slots_[i]);
    }
}
