#pragma once

#include <cstdint>
#include <vector>

#include "base/container/IndexedHeap.h"
#include "base/object/Runnable.h"
#include "base/thread/UniMutex.h"
#include "base/thread/UniSyncEvent.h"
#include "base/thread/UniThread.h"

class UniTimer;

// The manager's entry for one scheduled timer; recycled through a free list.
struct UniTimerNode {
    UniTimerNode* nextFree = nullptr;
    UniTimer* timer = nullptr;  // not owned
    int64_t due = 0;            // on the manager's 64-bit millisecond line
    uint64_t order = 0;         // later scheduling fires first among equal due times
    size_t heapIndex = 0;
};

// The one process-wide thread "TimerManager" that fires every running timer.
// Running timers sit in a binary heap ordered by due time (earliest first),
// and each timer knows its own entry, so scheduling, unscheduling and the
// "already scheduled" check cost O(log n) or less with tens of thousands of
// live timers (every SIP transaction holds some). The thread sleeps until the
// first is due (woken early by every schedule), fires it outside the lock
// and, for a periodic timer, puts it back one period after now. Entries are
// recycled through a free list, so steady timer traffic allocates nothing.
//
// Due times arrive as 32-bit milliseconds of the monotonic clock; the manager
// places each on a 64-bit line relative to the clock when it is scheduled, so
// the order and the waits hold across the wrap of the 32-bit clock.
class UniTimerManager : public Runnable {
public:
    // Creates and starts the thread. The process's manager comes from
    // getInstance(); further managers are for tests.
    UniTimerManager();
    // Stops the thread (woken first) and frees every entry.
    ~UniTimerManager() override;

    UniTimerManager(const UniTimerManager&) = delete;
    UniTimerManager& operator=(const UniTimerManager&) = delete;

    // The process's manager, created on first use and never destroyed.
    static UniTimerManager& getInstance();

    // Schedules the timer at dueMs; among equal due times the last scheduled
    // fires first. A timer already scheduled keeps its due time. Always true.
    bool schedule(UniTimer* timer, uint32_t dueMs);
    // Takes the timer out of the schedule, if it is there.
    void unschedule(UniTimer* timer);
    // Returns once the manager is not firing the timer; at once when called
    // on the manager thread itself (a listener of that timer).
    void waitWhileFiring(UniTimer* timer);

    // a is due before b on the 32-bit millisecond circle (their signed
    // difference), so the order survives the wrap while they lie less than
    // about 24.8 days apart.
    static bool isDueBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

    int getActiveCount() const;
    int getActivePeriodicCount() const;
    int getFreeNodeCount() const;
    // Frees the recycled entries; scheduled timers are not touched.
    void freeRecycledNodes();

    void run() override;
    void setStopRequested(bool requested) override;

private:
    // Under mutex_: the 32-bit clock reading placed on the 64-bit line.
    int64_t extendNow(uint32_t nowMs);
    UniTimerNode* takeFreeNode();
    void recycle(UniTimerNode* node);
    // Earliest due first; among equal due times the later scheduled.
    struct HeapOrder {
        static bool before(const UniTimerNode* a, const UniTimerNode* b) {
            return a->due != b->due ? a->due < b->due : a->order > b->order;
        }
        static size_t& slot(UniTimerNode* node) { return node->heapIndex; }
    };
    // Under mutex_.
    void heapPush(UniTimerNode* node);
    // Under mutex_: the timer to fire now, or null with waitMs set.
    UniTimer* takeDue(uint32_t now, int& waitMs);

    UniThread* thread_;
    IndexedHeap<UniTimerNode, HeapOrder> heap_;
    UniTimerNode* free_ = nullptr;
    uint64_t nextOrder_ = 0;
    uint32_t lastNowMs_;
    int64_t lastNow_;
    UniTimer* firing_ = nullptr;  // the timer being fired, under mutex_
    mutable UniMutex mutex_;
    UniSyncEvent wake_;
};
