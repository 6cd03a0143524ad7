#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/container/TUniVector.h"
#include "base/object/ReferencedObject.h"
#include "base/object/Runnable.h"
#include "base/thread/UniMutex.h"

class RtpEndpoint;
class RtpSession;
class UniLogger;
class UniThreadPool;

// A processing thread of an endpoint: runs one work kind (receive, transmit,
// delivery) of every session of the endpoint in turn. Once its state leaves
// RUNNING it takes itself out of the endpoint's list and ends; the endpoint
// deletes it after its thread has left it (a pooled thread may still touch
// its task for a moment after the run returns).
class RunnableSession : public Runnable {
public:
    static constexpr int STATE_FINISHED = -1;
    static constexpr int STATE_STOPPING = 0;
    static constexpr int STATE_RUNNING = 1;

    RunnableSession(RtpEndpoint* endpoint, int kind);
    void run() override;

    int getKind() const { return kind_; }
    // Set as the run's very last step.
    bool hasExited() const { return exited_.load(std::memory_order_acquire); }
    // Written under the endpoint's mutex.
    int getState() const { return state_.load(std::memory_order_acquire); }
    void setState(int state) { state_.store(state, std::memory_order_release); }

private:
    RtpEndpoint* const endpoint_;
    const int kind_;
    std::atomic<int> state_{STATE_RUNNING};
    std::atomic<bool> exited_{false};
};

// The factory and processing engine of the RTP sessions of one call-control
// endpoint. The first openSession starts 3 x N processing threads (one of each
// work kind per thread unit) on the pool "RtpEndpointTX"; closing the last
// session asks them to stop, and they leave within a few milliseconds.
//
// Idle threads do not poll: a thread that finds no claimable work sleeps until
// the earliest due time of a pending session or until a session signals new
// work of its kind, so an endpoint without traffic costs (almost) nothing.
class RtpEndpoint : public ReferencedObject {
public:
    // Longest sleep of an idle processing thread between scans.
    static constexpr int kMaxIdleWaitMs = 500;

    explicit RtpEndpoint(int threadUnits);

    // A new session from createSession, registered with a reference of the
    // endpoint's and started; the caller gets its own reference. Null when
    // createSession fails.
    RtpSession* openSession(const char* logId);
    // Removes the session and drops the endpoint's reference, then
    // releaseSession. The caller holds its own reference until this returns.
    void closeSession(RtpSession* session);

    // The next session, from index cursor on (wrapping), that claims work of
    // the kind at nowMs: referenced and handed out (return it with
    // RtpSession::handBack), cursor moved past it. Null when none claims;
    // then *waitMs, when given, is the time until the earliest pending work
    // of the kind falls due (-1: none pending).
    RtpSession* nextSessionToProcess(int kind, int& cursor, uint32_t nowMs, int* waitMs = nullptr);
    // A runnable that saw its state leave RUNNING: under the mutex it is
    // either revived (a session was opened meanwhile: false, it goes on) or
    // marked finished and removed (true: its run ends).
    bool retireRunnable(RunnableSession* runnable);
    // Takes a runnable out of the list; the endpoint deletes it once its run
    // has ended.
    void removeRunnable(RunnableSession* runnable);

    // Sessions call it when they add work of a kind (a queued packet, a
    // delivered packet); wakes the idle processing threads of that kind.
    void signalWork(int kind);

    int getThreadUnits() const { return threadUnits_; }
    int getSessionCount() const;
    int getRunnableCount() const;
    // Runnables of the kind whose state is RUNNING.
    int getRunningCount(int kind) const;
    // Idle sleeps that ended (signal or timeout) since construction: the
    // number of wake-ups of idle processing threads.
    uint64_t getIdleWakeups() const { return idleWakeups_.load(std::memory_order_relaxed); }

    UniLogger* getLogger() const { return logger_; }

protected:
    // Stops the runnables, waits until all have left, releases the remaining
    // sessions. Subclasses release their own resources first.
    ~RtpEndpoint() override;

    virtual RtpSession* createSession(const char* logId) = 0;
    virtual void releaseSession(RtpSession* session) = 0;

    // Stops the runnables and waits for them (20 ms steps); the destructor
    // calls it, and a subclass destructor may call it earlier.
    void stopAndWaitRunnables();

private:
    friend class RunnableSession;

    // Idle protocol of a processing thread: announce the intent to sleep
    // (answers the signal generation) before scanning the sessions, then
    // either cancel it (work found) or wait until signalWork, the runnable's
    // state leaving RUNNING, or timeoutMs (-1: kMaxIdleWaitMs). Announcing
    // before the scan means a signal raised during the scan is never lost.
    uint64_t prepareIdle(int kind);
    void cancelIdle(int kind);
    void waitIdle(RunnableSession* runnable, uint64_t generation, int timeoutMs);

    // Under the mutex: revives stopping runnables and lists (in created) the
    // missing ones, which the caller starts after releasing the mutex.
    void ensureRunnables(TUniVector<RunnableSession*>& created);
    // Under the mutex: deletes the removed runnables whose run has ended.
    void reapRetired(bool all);
    void wakeAll();

    UniLogger* logger_;
    mutable UniMutex mutex_;
    const int threadUnits_;
    std::unique_ptr<UniThreadPool> pool_;
    TUniVector<RunnableSession*> runnables_;
    TUniVector<RunnableSession*> retired_;
    TUniVector<RtpSession*> sessions_;

    // Idle sleeping: per work kind, a generation bumped by signalWork and the
    // number of threads about to sleep or sleeping.
    struct WorkSignal {
        std::mutex mutex;
        std::condition_variable condition;
        std::atomic<uint64_t> generation{0};
        std::atomic<int> sleepers{0};
    };
    WorkSignal signals_[3];
    std::atomic<uint64_t> idleWakeups_{0};
};
