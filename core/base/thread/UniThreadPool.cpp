#include "base/thread/UniThreadPool.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <new>

#include "base/logging/UniLogger.h"

namespace {

constexpr int kDefaultListCapacity = 32;

UniStr defaultPoolName(const void* pool) {
    char text[48];
    std::snprintf(text, sizeof text, "ThreadPool 0x%" PRIxPTR, reinterpret_cast<uintptr_t>(pool));
    return UniStr(text);
}

}  // namespace

UniThreadPool::UniThreadPool(int maxThreads, const char* name, int priority, UniLogger* logger)
    : maxThreads_(maxThreads),
      priority_(priority),
      name_(name ? UniStr(name) : defaultPoolName(this)),
      logger_(logger ? logger : UniLogger::getLogger("libquenbitbase.UniThreadPool")),
      idle_(maxThreads > 0 ? maxThreads : kDefaultListCapacity),
      all_(maxThreads > 0 ? maxThreads : kDefaultListCapacity) {
    if (priority < -1 || priority > UniThreadAbstract::kMaxPriorityLevel) {
        logger_->error("Ignoring invalid thread priority %d.", priority);
        priority_ = -1;
    }
}

UniThreadPool::~UniThreadPool() {
    {
        std::lock_guard<UniMutex> guard(mutex_);
        for (UniThreadPooled* thread : all_) {
            thread->detachFromPool();
            thread->stop(false);
        }
    }
    // Without the mutex: a thread finishing its run may be inside giveBack().
    // A thread that read this pool before it was detached may still be on its
    // way into giveBack(); its reference and this pool must outlive that.
    while (handBacks_.load(std::memory_order_acquire) > 0) UniThread::sleepMs(1);
    while (!all_.isEmpty()) {
        UniThreadPooled* thread = all_.get(0);
        all_.removeAt(0);
        thread->stop(true);
        thread->release();
    }
    idle_.clear();
}

UniThreadPooled* UniThreadPool::acquire(Runnable* task, bool startNow, const char* /*threadName*/) {
    mutex_.lock();
    UniThreadPooled* thread = nullptr;
    const int idleCount = idle_.size();
    if (idleCount > 0) {
        thread = idle_.get(idleCount - 1);
        idle_.removeAt(idleCount - 1);
    } else if (all_.size() + creating_ >= maxThreads_) {
        if (logger_->isEnabledFor(UniLogger::LEVEL_INFO)) {
            logger_->info(
                "%s: Failed to acquire thread. Maximum number of threads reached, and all threads "
                "busy.",
                describe().c_str());
        }
        mutex_.unlock();
        return nullptr;
    } else {
        // A new thread is started outside the pool's mutex: a running pooled
        // thread holds its inner thread's run mutex when it comes back to the
        // pool, so the pool's mutex must never be held while another such run
        // mutex is taken. The reserved place keeps the maximum meanwhile.
        ++creating_;
        mutex_.unlock();
        thread = createThread();
        mutex_.lock();
        --creating_;
        if (!thread) {
            logger_->error("%s: Failed to acquire thread. Thread creation failed.",
                           describe().c_str());
            mutex_.unlock();
            return nullptr;
        }
        thread->setPlatformOption(platformOption_);
        all_.add(thread);
    }
    thread->setAutoStart(startNow);
    if (!startNow) thread->addRef();
    thread->setTask(task);
    // With startNow this only wakes the thread's loop.
    if (startNow) thread->start();
    mutex_.unlock();
    return thread;
}

UniThreadPooled* UniThreadPool::createThread() {
    UniThreadPooled* thread = new (std::nothrow) UniThreadPooled(this, getThreadLevel());
    if (!thread) return nullptr;
    thread->setName(name_.c_str());
    if (!thread->startInner()) {
        logger_->error("%s: Failed to start new thread.", describe().c_str());
        thread->detachFromPool();
        thread->release();
        return nullptr;
    }
    return thread;
}

void UniThreadPool::giveBack(UniThreadPooled* thread) {
    std::lock_guard<UniMutex> guard(mutex_);
    // A pool being destroyed has detached its threads first.
    if (thread->getPool() != this) return;
    thread->setTask(nullptr);
    if (!idle_.contains(thread)) idle_.add(thread);
}

UniStr UniThreadPool::describe() const {
    int idleCount;
    int busyCount;
    getCounts(idleCount, busyCount);
    UniStr text("ThreadPool[");
    text += busyCount;
    text += "/";
    text += idleCount + busyCount;
    text += "]_\"";
    text += name_;
    text += "\"";
    return text;
}

int UniThreadPool::getThreadCount() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return all_.size();
}

void UniThreadPool::getCounts(int& idleCount, int& busyCount) const {
    std::lock_guard<UniMutex> guard(mutex_);
    idleCount = idle_.size();
    busyCount = all_.size() - idleCount;
}

void UniThreadPool::setPlatformOption(int option) {
    std::lock_guard<UniMutex> guard(mutex_);
    platformOption_ = option;
    for (UniThreadPooled* thread : all_) thread->setPlatformOption(option);
}
