#pragma once

#include <cstdint>

#include "base/object/Runnable.h"
#include "base/thread/UniMutex.h"
#include "base/thread/UniSyncEvent.h"
#include "base/thread/UniThread.h"

class UniTimer;

// The one process-wide thread "TimerManager" that fires every running timer.
// Running timers sit in a singly linked list ordered by due time (earliest
// first); the thread sleeps until the first is due (woken early by every
// schedule), fires it outside the lock and, for a periodic timer, puts it
// back one period after now. Nodes are recycled through a free list, so steady
// timer traffic allocates nothing.
//
// Due times are 32-bit milliseconds compared by their signed difference, so
// the order and the waits hold across the wrap of the clock.
class UniTimerManager : public Runnable {
public:
    // Creates and starts the thread. The process's manager comes from
    // getInstance(); further managers are for tests.
    UniTimerManager();
    // Stops the thread (woken first) and frees every node.
    ~UniTimerManager() override;

    UniTimerManager(const UniTimerManager&) = delete;
    UniTimerManager& operator=(const UniTimerManager&) = delete;

    // The process's manager, created on first use and never destroyed.
    static UniTimerManager& getInstance();

    // Puts the timer in the list at dueMs, before the first timer due at the
    // same time or later (so among equal due times the last scheduled fires
    // first). A timer already in the list keeps its due time. Always true.
    bool schedule(UniTimer* timer, uint32_t dueMs);
    // Takes the timer out of the list, if it is there.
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
    // Frees the recycled nodes; scheduled timers are not touched.
    void freeRecycledNodes();

    void run() override;
    void setStopRequested(bool requested) override;

private:
    struct Node {
        Node* next;
        uint32_t dueMs;
        UniTimer* timer;  // not owned
    };

    // Under mutex_: links node into the active list by due time.
    void insertActive(Node* node);
    // Under mutex_: unlinks the timer's node, or null.
    Node* unlinkActive(UniTimer* timer);
    // Under mutex_: the timer to fire now, or null with waitMs set.
    UniTimer* takeDue(uint32_t now, int& waitMs);
    static void freeList(Node* head);

    UniThread* thread_;
    Node* active_ = nullptr;
    Node* free_ = nullptr;
    UniTimer* firing_ = nullptr;  // the timer being fired, under mutex_
    mutable UniMutex mutex_;
    UniSyncEvent wake_;
};
