#include "callcontrol/method/MethodQueue.h"

#include <new>

#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"

namespace {

// The owner whose drain loop runs on this thread, if any: lets a context ask
// where it runs without taking a lock.
thread_local const MethodQueueThreads* runningFor = nullptr;

}  // namespace

MethodQueue::MethodQueue(MillisecondClock* clock) : clock_(MillisecondClock::orMonotonic(clock)) {}

MethodQueue::~MethodQueue() {
    discardAll();
}

bool MethodQueue::post(MethodContext* context) {
    if (context == nullptr) return false;
    context->enqueueTimeMs = clock_->nowMs();
    bool stored = false;
    {
        // Woken under the lock: a call's thread posts its last context while
        // the endpoint may be going, and the queue's destructor takes this
        // lock before the condition goes, never in the middle of a wake-up.
        std::lock_guard<std::mutex> guard(mutex_);
        try {
            contexts_.push_back(context);
            stored = true;
            signalled_ = true;
            if (waiters_ > 0) condition_.notify_one();
        } catch (const std::bad_alloc&) {
        }
    }
    // Not stored: freed outside the lock (its references may post again).
    if (!stored) delete context;
    return stored;
}

MethodContext* MethodQueue::take() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (contexts_.empty()) return nullptr;
    MethodContext* context = contexts_.front();
    contexts_.pop_front();
    return context;
}

int MethodQueue::size() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(contexts_.size());
}

void MethodQueue::signal() {
    std::lock_guard<std::mutex> guard(mutex_);
    signalled_ = true;
    if (waiters_ > 0) condition_.notify_one();
}

void MethodQueue::signalAll() {
    std::lock_guard<std::mutex> guard(mutex_);
    signalled_ = true;
    condition_.notify_all();
}

bool MethodQueue::wait(const std::atomic<bool>* stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiters_;
    condition_.wait(lock, [&] {
        return signalled_ || (stop != nullptr && stop->load(std::memory_order_acquire));
    });
    --waiters_;
    const bool woken = signalled_;
    signalled_ = false;
    return woken;
}

int MethodQueue::discardAll() {
    std::deque<MethodContext*> discarded;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        discarded.swap(contexts_);
    }
    // Outside the lock: releasing a context's references may run destructors
    // that post again.
    for (MethodContext* context : discarded) delete context;
    return static_cast<int>(discarded.size());
}

int drainMethodQueue(MethodQueue& queue, MethodContextExecutor& executor,
                     const MethodDrainReport* report, const std::atomic<bool>* stop) {
    UniLogger* logger = report != nullptr ? report->logger : nullptr;
    int executed = 0;
    while (stop == nullptr || !stop->load(std::memory_order_acquire)) {
        MethodContext* context = queue.take();
        if (context == nullptr) break;
        const int32_t id = context->id;
        if (logger == nullptr) {
            executor.executeMethodContext(context);
            ++executed;
            continue;
        }
        const uint32_t startMs = queue.nowMs();
        const uint32_t waitedMs = startMs - context->enqueueTimeMs;
        if (waitedMs > MethodDrainReport::kWarnAfterMs) {
            logger->warn(
                "%s: Possible method context starvation. ms in queue: %u, method: %s, queue size: "
                "%d.",
                report->ownerName.c_str(), waitedMs, methodName(id), queue.size());
        }
        executor.executeMethodContext(context);
        ++executed;
        const uint32_t ranMs = queue.nowMs() - startMs;
        if (ranMs > MethodDrainReport::kWarnAfterMs) {
            logger->warn("%s: Method context slow (%u ms), method: %s.", report->ownerName.c_str(),
                         ranMs, methodName(id));
        }
    }
    return executed;
}

// One thread's loop over the shared queue.
class MethodQueueThreads::Worker : public Runnable {
public:
    Worker(MethodQueueThreads& owner, const std::string& ownerName, const Options& options)
        : owner_(owner), options_(options) {
        report_.ownerName = ownerName;
        report_.logger = options.timingWarnings ? owner.logger_ : nullptr;
    }

    void run() override {
        runningFor = &owner_;
        if (options_.startLine && owner_.logger_ != nullptr) {
            owner_.logger_->info("%s: Starting thread.", report_.ownerName.c_str());
        }
        while (!stop_.load(std::memory_order_acquire)) {
            owner_.queue_.wait(&stop_);
            if (owner_.isShuttingDown()) owner_.queue_.signal();
            drainMethodQueue(owner_.queue_, owner_.executor_, &report_, &stop_);
        }
        runningFor = nullptr;
    }

    void setStopRequested(bool requested) override {
        Runnable::setStopRequested(requested);
        stop_.store(requested, std::memory_order_release);
        if (requested) owner_.queue_.signalAll();
    }

private:
    MethodQueueThreads& owner_;
    const Options options_;
    MethodDrainReport report_;
    std::atomic<bool> stop_{false};
};

MethodQueueThreads::MethodQueueThreads(MethodQueue& queue, MethodContextExecutor& executor,
                                       UniLogger* logger)
    : queue_(queue), executor_(executor), logger_(logger) {}

MethodQueueThreads::~MethodQueueThreads() {
    stop(true);
}

bool MethodQueueThreads::start(const std::vector<std::string>& threadNames,
                               const std::string& ownerName, const Options& options) {
    {
        std::lock_guard<std::mutex> guard(threadsMutex_);
        if (!threads_.empty() || threadNames.empty() || starting_) return false;
        starting_ = true;
    }
    // Threads start and, on failure, stop without threadsMutex_ held: a
    // running thread holds its own run lock while its contexts may ask
    // isCurrentThreadOne() or getThreadCount().
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<UniThread*> threads;
    bool started = true;
    for (const std::string& name : threadNames) {
        auto worker = std::make_unique<Worker>(*this, ownerName, options);
        auto* thread = new UniThread(worker.get(), options.priority, options.stackSizeKB);
        thread->setName(name.c_str());
        workers.push_back(std::move(worker));
        threads.push_back(thread);
        if (!thread->start()) {
            if (logger_ != nullptr) {
                logger_->error("%s: Cannot start thread %s.", ownerName.c_str(), name.c_str());
            }
            started = false;
            break;
        }
    }
    if (!started) {
        for (UniThread* thread : threads) thread->stop(true);
        for (UniThread* thread : threads) thread->release();
        workers.clear();
    }
    std::lock_guard<std::mutex> guard(threadsMutex_);
    if (started) {
        workers_ = std::move(workers);
        threads_ = std::move(threads);
    }
    starting_ = false;
    return started;
}

void MethodQueueThreads::stop(bool wait) {
    std::vector<UniThread*> threads;
    std::vector<std::unique_ptr<Worker>> workers;
    {
        std::lock_guard<std::mutex> guard(threadsMutex_);
        for (UniThread* thread : threads_) thread->stop(false);
        if (!wait) return;
        threads.swap(threads_);
        workers.swap(workers_);
    }
    for (UniThread* thread : threads) thread->stop(true);
    for (UniThread* thread : threads) thread->release();
}

int MethodQueueThreads::getThreadCount() const {
    std::lock_guard<std::mutex> guard(threadsMutex_);
    return static_cast<int>(threads_.size());
}

std::vector<std::string> MethodQueueThreads::getThreadNames() const {
    std::lock_guard<std::mutex> guard(threadsMutex_);
    std::vector<std::string> names;
    for (UniThread* thread : threads_) names.emplace_back(thread->getName());
    return names;
}

bool MethodQueueThreads::isCurrentThreadOne() const {
    return runningFor == this;
}
