#include "base/thread/UniThreadPooled.h"

#include <mutex>
#include <vector>

#include "base/thread/UniThreadPool.h"

namespace {

// A pooled thread can outlive its pool; when the loop's own reference is then
// the last one, the object dies on its inner thread, which is still inside
// the inner UniThread's body and so cannot delete that UniThread. Such inner
// threads are kept here and released by the next one that arrives: by then
// the earlier body has (or is about to have) returned, and the UniThread's
// destructor waits for that.
class OrphanedThreads {
public:
    static void adopt(UniThread* thread) {
        std::vector<UniThread*> earlier;
        {
            std::lock_guard<UniMutex> guard(mutex());
            earlier.swap(list());
            list().push_back(thread);
        }
        for (UniThread* orphan : earlier) orphan->release();
    }

private:
    // Never destroyed: orphans left at exit stay reachable.
    static UniMutex& mutex() {
        static UniMutex* const instance = new UniMutex();
        return *instance;
    }
    static std::vector<UniThread*>& list() {
        static std::vector<UniThread*>* const instance = new std::vector<UniThread*>();
        return *instance;
    }
};

}  // namespace

UniThreadPooled::UniThreadPooled(UniThreadPool* pool, int level)
    : UniThreadAbstract(static_cast<Runnable*>(this), level),
      inner_(new UniThread(static_cast<Runnable*>(this), level, 512)),
      pool_(pool) {}

UniThreadPooled::~UniThreadPooled() {
    const bool onInnerThread =
        UniThread::isSameThread(UniThread::getCurrentThreadId(), inner_->getThreadId());
    inner_->stop(false);  // sets this loop's stop request and wakes it
    stop(true);
    wake_.signal();
    if (onInnerThread) {
        // The loop returns right after this destructor; see OrphanedThreads.
        OrphanedThreads::adopt(inner_);
        inner_ = nullptr;
        return;
    }
    inner_->stop(true);
    uniReleaseAndClear(inner_);
}

bool UniThreadPooled::startInner() {
    loopEnded_.store(false, std::memory_order_release);
    return inner_->start();
}

void UniThreadPooled::setTask(Runnable* task) {
    taskLock_.lockWrite();
    task_ = task;
    taskLock_.unlockWrite();
}

int UniThreadPooled::release() {
    // The pool is read while this reference still keeps the thread, and the
    // hand-back is announced before the count drops: the pool's destructor
    // detaches under poolMutex_ and then waits for announced hand-backs
    // before it releases its own reference, so neither this thread nor the
    // pool goes while giveBack() runs.
    UniThreadPool* pool = nullptr;
    {
        std::lock_guard<UniMutex> guard(poolMutex_);
        pool = getPool();
        if (pool) pool->beginHandBack();
    }
    const int count = ReferencedObject::release();
    if (pool) {
        if (count == 1) pool->giveBack(this);
        pool->endHandBack();
    }
    return count;
}

void UniThreadPooled::detachFromPool() {
    std::lock_guard<UniMutex> guard(poolMutex_);
    pool_.store(nullptr, std::memory_order_release);
}

bool UniThreadPooled::setName(const char* name) {
    return inner_->setName(name);
}
const char* UniThreadPooled::getName() const {
    return inner_->getName();
}
int UniThreadPooled::setPlatformOption(long option) {
    return inner_->setPlatformOption(option);
}
void UniThreadPooled::sleep(int ms) {
    inner_->sleep(ms);
}
bool UniThreadPooled::setPriority(int level, int policy) {
    return inner_->setPriority(level, policy);
}
UniThreadId UniThreadPooled::getThreadId() const {
    return inner_->getThreadId();
}

bool UniThreadPooled::start() {
    if (busy_.load(std::memory_order_acquire)) return true;
    if (autoStart_.load(std::memory_order_relaxed)) {
        wake_.signal();
        return true;
    }
    if (pendingStart_.fetch_add(1) == 0) {
        wake_.signal();
    } else {
        --pendingStart_;  // another start is already under way; wait for it
    }
    while (pendingStart_.load() > 0 && !loopEnded_.load(std::memory_order_acquire)) {
        UniThread::sleepMs(1);
    }
    return true;
}

bool UniThreadPooled::stop(bool wait) {
    if (!busy_.load(std::memory_order_acquire)) return false;
    taskLock_.lockRead();
    Runnable* task = task_;
    if (task) task->setStopRequested(true);
    taskLock_.unlockRead();
    if (!task) return false;
    if (wait) {
        // Held by the loop for as long as the task runs.
        runMutex_.lock();
        runMutex_.unlock();
    }
    return true;
}

void UniThreadPooled::setStopRequested(bool requested) {
    Runnable::setStopRequested(requested);
    if (requested) wake_.signal();
}

void UniThreadPooled::run() {
    while (!isStopRequested()) {
        wake_.waitForever();
        if (isStopRequested()) break;
        // The run's own reference keeps the thread out of the pool until it ends.
        addRef();
        runMutex_.lock();
        taskLock_.lockRead();
        busy_.store(true, std::memory_order_release);
        // Busy before the waiting start() returns: its caller may stop the task at once.
        if (pendingStart_.load() > 0) --pendingStart_;
        if (task_) task_->run();
        busy_.store(false, std::memory_order_release);
        taskLock_.unlockRead();
        runMutex_.unlock();
        // May give the thread back to the pool, or (last reference) destroy it.
        if (release() == 0) return;
    }
    // A start() still waiting must not wait for a loop that has ended.
    loopEnded_.store(true, std::memory_order_release);
    if (pendingStart_.load() > 0) --pendingStart_;
}
