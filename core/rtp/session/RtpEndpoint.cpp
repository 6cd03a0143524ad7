#include "rtp/session/RtpEndpoint.h"

#include <chrono>

#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"
#include "base/thread/UniThreadPool.h"
#include "base/time/MillisecondClock.h"
#include "rtp/session/RtpSession.h"

namespace {

constexpr const char* kEndpointLoggerName = "libquenbitrtp.RtpEndpoint";
constexpr const char* kPoolName = "RtpEndpointTX";
constexpr int kPoolPriority = 4;
constexpr int kWorkKinds = RtpSession::WORK_KINDS;
constexpr int kStopWaitStepMs = 20;
constexpr int kInitialCapacity = 32;

uint32_t monotonicMs() {
    return MillisecondClock::monotonicNowMs();
}

}  // namespace

// --- RunnableSession ---------------------------------------------------------

RunnableSession::RunnableSession(RtpEndpoint* endpoint, int kind)
    : endpoint_(endpoint), kind_(kind) {}

void RunnableSession::run() {
    for (;;) {
        while (getState() == STATE_RUNNING) {
            // A pass: every session once, from the first; sessions that had
            // work are visited again before the thread rests.
            int cursor = 0;
            for (;;) {
                const uint64_t generation = endpoint_->prepareIdle(kind_);
                const uint32_t now = monotonicMs();
                int waitMs = -1;
                RtpSession* session = endpoint_->nextSessionToProcess(kind_, cursor, now, &waitMs);
                if (session) {
                    endpoint_->cancelIdle(kind_);
                    session->processWork(kind_, now);
                    RtpSession::handBack(session);
                    if (getState() != STATE_RUNNING) break;
                    continue;
                }
                if (getState() != STATE_RUNNING) {
                    endpoint_->cancelIdle(kind_);
                    break;
                }
                endpoint_->waitIdle(this, generation, waitMs);
                break;
            }
        }
        // Revived when a session was opened while this thread was stopping.
        if (endpoint_->retireRunnable(this)) break;
    }
    exited_.store(true, std::memory_order_release);
}

// --- RtpEndpoint -------------------------------------------------------------

RtpEndpoint::RtpEndpoint(int threadUnits)
    : logger_(UniLogger::getLogger(kEndpointLoggerName)),
      threadUnits_(threadUnits > 0 ? threadUnits : 1),
      runnables_(kInitialCapacity),
      retired_(kInitialCapacity),
      sessions_(kInitialCapacity) {
    logger_->info("Creating RtpEndpoint processing pool with number of threads: %d", threadUnits_);
    // Room for a second set: a set that is still leaving keeps its threads for
    // a moment while a new session starts a fresh one.
    pool_ = std::make_unique<UniThreadPool>(2 * kWorkKinds * threadUnits_, kPoolName, kPoolPriority,
                                            logger_);
}

RtpEndpoint::~RtpEndpoint() {
    stopAndWaitRunnables();
    TUniVector<RtpSession*> remaining;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        remaining = sessions_;
        sessions_.clear();
    }
    for (int i = 0; i < remaining.size(); ++i) remaining.get(i)->release();
    // The pool waits for its threads; after that no thread touches a runnable.
    pool_.reset();
    std::lock_guard<UniMutex> guard(mutex_);
    reapRetired(true);
}

void RtpEndpoint::reapRetired(bool all) {
    for (int i = 0; i < retired_.size();) {
        RunnableSession* runnable = retired_.get(i);
        if (all || runnable->hasExited()) {
            retired_.removeAt(i);
            delete runnable;
        } else {
            ++i;
        }
    }
}

void RtpEndpoint::stopAndWaitRunnables() {
    {
        std::lock_guard<UniMutex> guard(mutex_);
        for (int i = 0; i < runnables_.size(); ++i) {
            runnables_.get(i)->setState(RunnableSession::STATE_STOPPING);
        }
    }
    wakeAll();
    for (;;) {
        {
            std::lock_guard<UniMutex> guard(mutex_);
            if (runnables_.size() == 0) return;
        }
        UniThread::sleepMs(kStopWaitStepMs);
    }
}

RtpSession* RtpEndpoint::openSession(const char* logId) {
    RtpSession* session = createSession(logId);
    if (!session) return nullptr;
    TUniVector<RunnableSession*> created;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        ensureRunnables(created);
        session->addRef();
        sessions_.add(session);
    }
    // Threads start outside the mutex: a starting thread takes locks of its
    // own that a running one holds while it takes the endpoint's mutex.
    for (int i = 0; i < created.size(); ++i) {
        RunnableSession* runnable = created.get(i);
        if (pool_->acquire(runnable, true)) continue;
        logger_->error("Failed to start RtpEndpoint runnable of kind %d.", runnable->getKind());
        std::lock_guard<UniMutex> guard(mutex_);
        runnables_.removeAll(runnable);
        delete runnable;  // never ran
    }
    session->start();
    return session;
}

void RtpEndpoint::ensureRunnables(TUniVector<RunnableSession*>& created) {
    reapRetired(false);
    int running[kWorkKinds] = {0, 0, 0};
    for (int i = 0; i < runnables_.size(); ++i) {
        RunnableSession* runnable = runnables_.get(i);
        if (runnable->getState() == RunnableSession::STATE_STOPPING) {
            runnable->setState(RunnableSession::STATE_RUNNING);
        }
        if (runnable->getState() == RunnableSession::STATE_RUNNING) ++running[runnable->getKind()];
    }
    for (int unit = 0; unit < threadUnits_; ++unit) {
        for (int kind = 0; kind < kWorkKinds; ++kind) {
            if (running[kind] > unit) continue;
            auto* runnable = new RunnableSession(this, kind);
            runnables_.add(runnable);
            created.add(runnable);
        }
    }
}

void RtpEndpoint::closeSession(RtpSession* session) {
    if (!session) return;
    bool lastClosed = false;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        const int removed = sessions_.removeAll(session);
        // The caller holds its own reference, so none of these is the last.
        for (int i = 0; i < removed; ++i) session->release();
        if (removed > 0 && sessions_.size() == 0) {
            logger_->info("Last RtpSession closed. Tearing down all %d runnables.",
                          runnables_.size());
            for (int i = 0; i < runnables_.size(); ++i) {
                runnables_.get(i)->setState(RunnableSession::STATE_STOPPING);
            }
            lastClosed = true;
        }
    }
    if (lastClosed) wakeAll();
    releaseSession(session);
}

RtpSession* RtpEndpoint::nextSessionToProcess(int kind, int& cursor, uint32_t nowMs, int* waitMs) {
    std::lock_guard<UniMutex> guard(mutex_);
    int earliest = -1;
    const int count = sessions_.size();
    const int start = cursor >= 0 && cursor < count ? cursor : 0;
    for (int visited = 0; visited < count; ++visited) {
        const int index = (start + visited) % count;
        RtpSession* session = sessions_.get(index);
        if (session->claimWork(kind, nowMs)) {
            session->addRef();
            session->noteHandedOut();
            cursor = index + 1;
            return session;
        }
        if (waitMs) {
            const int delay = session->workDelayMs(kind, nowMs);
            if (delay >= 0 && (earliest < 0 || delay < earliest)) earliest = delay;
        }
    }
    if (waitMs) *waitMs = earliest;
    return nullptr;
}

bool RtpEndpoint::retireRunnable(RunnableSession* runnable) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (runnable->getState() == RunnableSession::STATE_RUNNING) return false;
    runnable->setState(RunnableSession::STATE_FINISHED);
    if (runnables_.removeAll(runnable) > 0) retired_.add(runnable);
    return true;
}

void RtpEndpoint::removeRunnable(RunnableSession* runnable) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (runnables_.removeAll(runnable) > 0) retired_.add(runnable);
}

int RtpEndpoint::getSessionCount() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return sessions_.size();
}

int RtpEndpoint::getRunnableCount() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return runnables_.size();
}

int RtpEndpoint::getRunningCount(int kind) const {
    std::lock_guard<UniMutex> guard(mutex_);
    int running = 0;
    for (int i = 0; i < runnables_.size(); ++i) {
        const RunnableSession* runnable = runnables_.get(i);
        if (runnable->getKind() == kind && runnable->getState() == RunnableSession::STATE_RUNNING) {
            ++running;
        }
    }
    return running;
}

// --- idle sleeping -----------------------------------------------------------

uint64_t RtpEndpoint::prepareIdle(int kind) {
    WorkSignal& signal = signals_[kind];
    const uint64_t generation = signal.generation.load();
    signal.sleepers.fetch_add(1);
    return generation;
}

void RtpEndpoint::cancelIdle(int kind) {
    signals_[kind].sleepers.fetch_sub(1);
}

void RtpEndpoint::waitIdle(RunnableSession* runnable, uint64_t generation, int timeoutMs) {
    WorkSignal& signal = signals_[runnable->getKind()];
    if (timeoutMs != 0) {
        if (timeoutMs < 0 || timeoutMs > kMaxIdleWaitMs) timeoutMs = kMaxIdleWaitMs;
        std::unique_lock<std::mutex> lock(signal.mutex);
        signal.condition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return signal.generation.load() != generation ||
                   runnable->getState() != RunnableSession::STATE_RUNNING;
        });
        idleWakeups_.fetch_add(1, std::memory_order_relaxed);
    }
    signal.sleepers.fetch_sub(1);
}

void RtpEndpoint::signalWork(int kind) {
    if (kind < 0 || kind >= kWorkKinds) return;
    WorkSignal& signal = signals_[kind];
    // Cheap when every thread of the kind is busy: only a thread that
    // announced it may sleep needs the wake-up.
    if (signal.sleepers.load() == 0) return;
    {
        std::lock_guard<std::mutex> lock(signal.mutex);
        signal.generation.fetch_add(1);
    }
    signal.condition.notify_all();
}

void RtpEndpoint::wakeAll() {
    for (WorkSignal& signal : signals_) {
        {
            std::lock_guard<std::mutex> lock(signal.mutex);
            signal.generation.fetch_add(1);
        }
        signal.condition.notify_all();
    }
}
