#include "base/time/UniTimerManager.h"

#include <mutex>

#include "base/time/MillisecondClock.h"
#include "base/time/UniTimer.h"

UniTimerManager::UniTimerManager() : thread_(new UniThread(this, 3, 512)) {
    thread_->setName("TimerManager");
    thread_->start();
}

UniTimerManager::~UniTimerManager() {
    // stop() sets the request through setStopRequested, which wakes the loop.
    thread_->stop(true);
    uniReleaseAndClear(thread_);
    freeList(active_);
    freeList(free_);
    active_ = free_ = nullptr;
}

UniTimerManager& UniTimerManager::getInstance() {
    // Never destroyed: timers in static objects may still stop at exit.
    static UniTimerManager* instance = new UniTimerManager();
    return *instance;
}

void UniTimerManager::freeList(Node* head) {
    while (head) {
        Node* next = head->next;
        delete head;
        head = next;
    }
}

void UniTimerManager::insertActive(Node* node) {
    Node** link = &active_;
    while (*link && isDueBefore((*link)->dueMs, node->dueMs)) link = &(*link)->next;
    node->next = *link;
    *link = node;
}

UniTimerManager::Node* UniTimerManager::unlinkActive(UniTimer* timer) {
    for (Node** link = &active_; *link; link = &(*link)->next) {
        if ((*link)->timer == timer) {
            Node* node = *link;
            *link = node->next;
            node->next = nullptr;
            return node;
        }
    }
    return nullptr;
}

bool UniTimerManager::schedule(UniTimer* timer, uint32_t dueMs) {
    {
        std::lock_guard<UniMutex> guard(mutex_);
        for (Node* node = active_; node; node = node->next) {
            if (node->timer == timer) return true;
        }
        Node* node = free_;
        if (node) {
            free_ = node->next;
        } else {
            node = new Node;
        }
        node->timer = timer;
        node->dueMs = dueMs;
        insertActive(node);
    }
    wake_.signal();
    return true;
}

void UniTimerManager::unschedule(UniTimer* timer) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (Node* node = unlinkActive(timer)) {
        node->next = free_;
        free_ = node;
    }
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
    int count = 0;
    for (Node* node = active_; node; node = node->next) ++count;
    return count;
}

int UniTimerManager::getActivePeriodicCount() const {
    std::lock_guard<UniMutex> guard(mutex_);
    int count = 0;
    for (Node* node = active_; node; node = node->next) {
        if (node->timer->isPeriodic()) ++count;
    }
    return count;
}

int UniTimerManager::getFreeNodeCount() const {
    std::lock_guard<UniMutex> guard(mutex_);
    int count = 0;
    for (Node* node = free_; node; node = node->next) ++count;
    return count;
}

void UniTimerManager::freeRecycledNodes() {
    std::lock_guard<UniMutex> guard(mutex_);
    freeList(free_);
    free_ = nullptr;
}

void UniTimerManager::setStopRequested(bool requested) {
    Runnable::setStopRequested(requested);
    if (requested) wake_.signal();
}

UniTimer* UniTimerManager::takeDue(uint32_t now, int& waitMs) {
    if (!active_) {
        waitMs = -1;
        return nullptr;
    }
    const int32_t untilDue = static_cast<int32_t>(active_->dueMs - now);
    if (untilDue > 0) {
        waitMs = untilDue;
        return nullptr;
    }
    Node* node = active_;
    active_ = node->next;
    UniTimer* timer = node->timer;
    if (timer->isPeriodic()) {
        // A period below 1 ms would keep the thread firing without rest.
        const int period = timer->getPeriod();
        node->dueMs = now + static_cast<uint32_t>(period > 0 ? period : 1);
        insertActive(node);
    } else {
        node->next = free_;
        free_ = node;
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
