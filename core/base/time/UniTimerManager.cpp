#include "base/time/UniTimerManager.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>

#include "base/time/MillisecondClock.h"
#include "base/time/UniTimer.h"

UniTimerManager::UniTimerManager()
    : thread_(new UniThread(this, 3, 512)),
      lastNowMs_(MillisecondClock::monotonicNowMs()),
      lastNow_(lastNowMs_) {
    thread_->setName("TimerManager");
    thread_->start();
}

UniTimerManager::~UniTimerManager() {
    // stop() sets the request through setStopRequested, which wakes the loop.
    thread_->stop(true);
    uniReleaseAndClear(thread_);
    // Timers are stopped before their manager goes, so this is normally empty.
    for (UniTimerNode* node : heap_.items()) delete node;
    heap_.clear();
    freeRecycledNodes();
}

UniTimerManager& UniTimerManager::getInstance() {
    // Never destroyed: timers in static objects may still stop at exit.
    static UniTimerManager* instance = new UniTimerManager();
    return *instance;
}

int64_t UniTimerManager::extendNow(uint32_t nowMs) {
    // Readings taken on other threads may arrive a little out of order: the
    // line only moves forward, and an older reading lands behind it.
    const int32_t step = static_cast<int32_t>(nowMs - lastNowMs_);
    if (step <= 0) return lastNow_ + step;
    lastNowMs_ = nowMs;
    lastNow_ += step;
    return lastNow_;
}

UniTimerNode* UniTimerManager::takeFreeNode() {
    UniTimerNode* node = free_;
    if (!node) return new UniTimerNode;
    free_ = node->nextFree;
    node->nextFree = nullptr;
    return node;
}

void UniTimerManager::recycle(UniTimerNode* node) {
    node->timer->managerNode_ = nullptr;
    node->timer = nullptr;
    node->nextFree = free_;
    free_ = node;
}

void UniTimerManager::heapPush(UniTimerNode* node) {
    node->order = nextOrder_++;
    node->timer->managerNode_ = node;
    heap_.push(node);
}

bool UniTimerManager::schedule(UniTimer* timer, uint32_t dueMs) {
    bool earliest;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        if (timer->managerNode_) return true;
        const uint32_t nowMs = MillisecondClock::monotonicNowMs();
        UniTimerNode* node = takeFreeNode();
        node->timer = timer;
        node->due = extendNow(nowMs) + static_cast<int32_t>(dueMs - nowMs);
        heapPush(node);
        earliest = heap_.front() == node;
    }
    // The thread sleeps until the earliest due time; only a timer that comes
    // before it shortens that sleep (a pending signal is kept for the next
    // wait, so a wake-up between the thread's look at the heap and its wait
    // is not lost).
    if (earliest) wake_.signal();
    return true;
}

void UniTimerManager::unschedule(UniTimer* timer) {
    std::lock_guard<UniMutex> guard(mutex_);
    UniTimerNode* node = timer->managerNode_;
    if (!node) return;
    heap_.removeAt(node->heapIndex);
    recycle(node);
}

void UniTimerManager::waitWhileFiring(UniTimer* timer) {
    if (UniThread::isSameThread(UniThread::getCurrentThreadId(), thread_->getThreadId())) return;
    for (;;) {
        {
            std::lock_guard<UniMutex> guard(mutex_);
            if (firing_ != timer) return;
        }
        UniThread::sleepMs(1);
    }
}

int UniTimerManager::getActiveCount() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return static_cast<int>(heap_.size());
}

int UniTimerManager::getActivePeriodicCount() const {
    std::lock_guard<UniMutex> guard(mutex_);
    int count = 0;
    for (const UniTimerNode* node : heap_.items()) {
        if (node->timer->isPeriodic()) ++count;
    }
    return count;
}

int UniTimerManager::getFreeNodeCount() const {
    std::lock_guard<UniMutex> guard(mutex_);
    int count = 0;
    for (const UniTimerNode* node = free_; node; node = node->nextFree) ++count;
    return count;
}

void UniTimerManager::freeRecycledNodes() {
    std::lock_guard<UniMutex> guard(mutex_);
    while (free_) {
        UniTimerNode* next = free_->nextFree;
        delete free_;
        free_ = next;
    }
}

void UniTimerManager::setStopRequested(bool requested) {
    Runnable::setStopRequested(requested);
    if (requested) wake_.signal();
}

UniTimer* UniTimerManager::takeDue(uint32_t now, int& waitMs) {
    if (heap_.empty()) {
        waitMs = -1;
        return nullptr;
    }
    const int64_t nowLine = extendNow(now);
    UniTimerNode* node = heap_.front();
    const int64_t untilDue = node->due - nowLine;
    if (untilDue > 0) {
        waitMs = static_cast<int>(std::min<int64_t>(untilDue, INT32_MAX));
        return nullptr;
    }
    UniTimer* timer = node->timer;
    if (timer->isPeriodic()) {
        // A period below 1 ms would keep the thread firing without rest.
        const int period = timer->getPeriod();
        node->due = nowLine + (period > 0 ? period : 1);
        node->order = nextOrder_++;
        heap_.frontMovedLater();
    } else {
        heap_.removeAt(0);
        recycle(node);
    }
    firing_ = timer;
    return timer;
}

void UniTimerManager::run() {
    int waitMs = -1;
    bool justFired = false;
    while (!isStopRequested()) {
        if (!justFired) {
            wake_.wait(waitMs, 50);
            if (isStopRequested()) break;
        }
        const uint32_t now = MillisecondClock::monotonicNowMs();
        UniTimer* timer;
        {
            std::lock_guard<UniMutex> guard(mutex_);
            timer = takeDue(now, waitMs);
        }
        justFired = timer != nullptr;
        if (!timer) continue;
        // Outside the lock: listeners may schedule and unschedule timers.
        timer->fire(now);
        std::lock_guard<UniMutex> guard(mutex_);
        firing_ = nullptr;
    }
}
