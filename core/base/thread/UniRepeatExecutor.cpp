#include "base/thread/UniRepeatExecutor.h"

#include <cstdlib>
#include <mutex>

#include "base/time/UniClock.h"

// One thread that calls the tokens queued to it, first in first out.
class ExecutorWorker : public Runnable {
public:
    ExecutorWorker(const UniStr& executorName, unsigned index)
        : thread_(new UniThread(this, 3, 512)) {
        UniStr name("ExecWorker-");
        name += executorName;
        name += "-";
        name += index;
        thread_->setName(name.c_str());
        thread_->start();
    }

    // Waits for a call in progress; queued calls are dropped.
    ~ExecutorWorker() override {
        setStopRequested(true);
        uniReleaseAndClear(thread_);  // the thread's destruction waits for the loop
        std::lock_guard<UniMutex> guard(queueMutex_);
        for (CallToken* token : queue_) token->release();
        queue_.clear();
        queueLength_.store(0, std::memory_order_relaxed);
    }

    // Queues a live token with a reference of the queue's.
    void enqueue(CallToken* token) {
        if (!token->getCallable()) return;
        token->addRef();
        std::lock_guard<UniMutex> guard(queueMutex_);
        queue_.add(token);
        queueLength_.store(queue_.size(), std::memory_order_relaxed);
    }

    // Read without the queue's lock, to choose a worker.
    int queueLength() const { return queueLength_.load(std::memory_order_relaxed); }
    void wake() { wake_.signal(); }
    int setPlatformOption(long option) { return thread_->setPlatformOption(option); }

    void run() override {
        while (!isStopRequested()) {
            if (queueLength() == 0) {
                wake_.waitForever();
                if (isStopRequested()) break;
            }
            CallToken* token = takeFirst();
            if (!token) continue;
            // After the queue's lock is released: lock order list, queue, then token.
            token->invoke();
            token->release();
        }
    }

    void setStopRequested(bool requested) override {
        Runnable::setStopRequested(requested);
        if (requested) wake_.signal();
    }

private:
    CallToken* takeFirst() {
        std::lock_guard<UniMutex> guard(queueMutex_);
        CallToken* token = queue_.get(0);
        if (token) queue_.removeAt(0);
        queueLength_.store(queue_.size(), std::memory_order_relaxed);
        return token;
    }

    UniThread* thread_;
    UniSyncEvent wake_;
    TUniVector<CallToken*> queue_;  // one reference per entry
    std::atomic<int> queueLength_{0};
    UniMutex queueMutex_;
};

void CallToken::invoke() {
    std::lock_guard<UniMutex> guard(mutex_);
    running_.store(true, std::memory_order_release);
    if (Callable* callable = getCallable()) callable->call();
    running_.store(false, std::memory_order_release);
}

void CallToken::cancel() {
    std::lock_guard<UniMutex> guard(mutex_);
    callable_.store(nullptr, std::memory_order_release);
}

UniRepeatExecutor::UniRepeatExecutor(unsigned workerCount, int periodMs, const char* name)
    : workerCount_(workerCount > 0 ? workerCount : 1),
      thread_(new UniThread(this, 3, 512)),
      workers_(new ExecutorWorker*[workerCount_]),
      recordedQueueLengths_(new std::atomic<int>[workerCount_]()),
      periodMs_(periodMs) {
    const UniStr baseName(name ? name : "");
    UniStr threadName("UniRepeatExecutor - ");
    threadName += baseName;
    thread_->setName(threadName.c_str());
    for (unsigned i = 0; i < workerCount_; ++i) workers_[i] = new ExecutorWorker(baseName, i);
}

UniRepeatExecutor::~UniRepeatExecutor() {
    // The cycle goes first: it queues to the workers.
    thread_->stop(true);
    uniReleaseAndClear(thread_);
    for (unsigned i = 0; i < workerCount_; ++i) delete workers_[i];
    delete[] workers_;
    tokens_.lock();
    for (int i = tokens_.size() - 1; i >= 0; --i) tokens_.get(i)->release();
    tokens_.clear();
    tokens_.unlock();
}

CallToken* UniRepeatExecutor::add(Callable* callable) {
    if (!callable) return nullptr;
    CallToken* token = new CallToken(callable);
    if (!tokens_.add(token)) {
        token->release();
        return nullptr;
    }
    std::lock_guard<UniMutex> guard(startMutex_);
    if (!thread_->isRunning()) thread_->start();
    return token;
}

void UniRepeatExecutor::remove(CallToken* token) {
    // A token that is not (or no longer) registered is left alone: removing
    // twice must not release twice.
    if (!token || !tokens_.contains(token)) return;
    token->cancel();  // waits for a call in progress
    if (tokens_.removeAll(token) > 0) token->release();
}

void UniRepeatExecutor::setPlatformOption(int option) {
    for (unsigned i = 0; i < workerCount_; ++i) workers_[i]->setPlatformOption(option);
    thread_->setPlatformOption(option);
}

int UniRepeatExecutor::getRecordedQueueLength(unsigned worker) const {
    if (worker >= workerCount_) return 0;
    return recordedQueueLengths_[worker].load(std::memory_order_relaxed);
}

unsigned UniRepeatExecutor::chooseWorker() const {
    if (workerCount_ > 4) return static_cast<unsigned>(std::rand()) % workerCount_;
    if (workerCount_ == 1) return 0;
    for (unsigned i = 1; i < workerCount_; ++i) {
        if (workers_[i]->queueLength() == 0) return i;
    }
    unsigned shortest = 0;
    for (unsigned i = 1; i < workerCount_; ++i) {
        if (workers_[i]->queueLength() < workers_[shortest]->queueLength()) shortest = i;
    }
    return shortest;
}

void UniRepeatExecutor::run() {
    while (!isStopRequested()) {
        for (unsigned i = 0; i < workerCount_; ++i) {
            recordedQueueLengths_[i].store(workers_[i]->queueLength(), std::memory_order_relaxed);
        }
        const int64_t startUs = UniClock::getMicroseconds();
        tokens_.lock();
        for (CallToken* token : tokens_) {
            // A running token is never queued; a queued one may be queued again.
            if (!token->isRunning()) workers_[chooseWorker()]->enqueue(token);
        }
        for (unsigned i = 0; i < workerCount_; ++i) {
            if (workers_[i]->queueLength() > 0) workers_[i]->wake();
        }
        tokens_.unlock();
        const int cycleMs = static_cast<int>((UniClock::getMicroseconds() - startUs) / 1000);
        lastCycleMs_.store(cycleMs, std::memory_order_relaxed);
        if (cycleMs < periodMs_) UniThread::sleepMs(periodMs_ - cycleMs);
    }
}
