#pragma once

#include <atomic>
#include <string>

#include "base/thread/UniMutex.h"
#include "base/thread/UniThreadAbstract.h"

// A detached system thread that runs one Runnable under a name and a priority
// level. Levels other than 3 ask for round-robin scheduling with a priority
// spread linearly over the policy's range; a process that may not raise its
// threads' scheduling (EPERM) gets its threads with the inherited scheduling
// instead, which is logged once per process.
//
// The run mutex is the real synchronisation: the thread holds it for the
// whole of run(), start() holds it while creating the thread, and stop(true)
// and the destructor wait on it. A thread may be started again after run()
// returned; it then gets a fresh system thread.
class UniThread : public UniThreadAbstract {
public:
    // stackSizeKB 0 keeps the system's default stack size.
    UniThread(Runnable* runnable, int priority = kDefaultPriority, int stackSizeKB = 512);
    // Stops with wait.
    ~UniThread() override;

    bool setName(const char* name) override;
    const char* getName() const override;
    bool start() override;
    bool stop(bool wait) override;
    bool isRunning() const override { return running_.load(std::memory_order_acquire); }
    // Accepted and ignored on this platform.
    int setPlatformOption(long option) override;
    // ms <= 0 yields; otherwise sleeps at least ms on the monotonic clock,
    // resuming after interruptions with the time left.
    void sleep(int ms) override;
    // Changes the scheduling of the started thread: level 0..6 picks a weight
    // (10, 25, 40, 50, 60, 75, 90 percent of the policy's range; any other
    // level weighs 50). True when the system accepted the change.
    bool setPriority(int level, int policy) override;
    UniThreadId getThreadId() const override { return threadId_.load(std::memory_order_acquire); }

    static UniThreadId getCurrentThreadId();
    static bool isSameThread(UniThreadId a, UniThreadId b);
    // ms > 0 sleeps with one system sleep; ms <= 0 yields the processor.
    static void sleepMs(int ms);
    // Naming another thread is not supported here: does nothing, returns 0.
    static int setNativeName(UniThreadId id, const char* name);

    // The round-robin priority of a level: min + (max - min) * level / 6, the
    // level held to 0..6.
    static int priorityForLevel(int level, int minPriority, int maxPriority);
    // The priority setPriority() asks for: the level's weight (percent) of the range.
    static int priorityForWeight(int level, int minPriority, int maxPriority);
    // The name the system gets: at most 15 bytes (Linux's limit), cut on a
    // UTF-8 character boundary; "KV Unnamed thread" (cut) when name is empty.
    static std::string systemNameFor(const char* name);

private:
    static void* threadEntry(void* self);
    void runOnThisThread();

    int stackSizeKB_;
    std::string name_;
    std::atomic<bool> starting_{false};
    std::atomic<bool> running_{false};
    long pendingOption_ = 0;
    UniMutex runMutex_;
    // Serialises start(): a caller that found the thread not started must not
    // then wait on the run lock, which a thread another caller just started
    // holds for as long as it runs.
    UniMutex startMutex_;
    int policy_;
    pthread_t handle_{};
    int minPriority_;
    int maxPriority_;
    std::atomic<UniThreadId> threadId_{0};
    // Guards name_ against setName() while the new thread reads it.
    mutable UniMutex nameMutex_;
};
