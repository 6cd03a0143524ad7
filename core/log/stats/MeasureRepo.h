#pragma once

#include <atomic>

#include "base/container/TUniMap.h"
#include "base/container/TUniVector.h"
#include "base/object/Runnable.h"
#include "base/text/UniStr.h"
#include "base/thread/UniThread.h"
#include "base/time/MillisecondClock.h"
#include "log/stats/MeasureTarget.h"
#include "log/stats/MeasureTargetColumn.h"
#include "log/stats/detail/MeasureSampleQueue.h"

// The process-wide measurement repository: any thread drops named samples
// into a fixed queue (never waiting for a file), and the repository's thread
// "MeasureRepo" drains the queue every 10 ms, hands each sample to every
// registered target and lets each target write a row when its interval has
// passed.
//
// Samples are dropped silently before start(), when a name or text is longer
// than 4096 bytes, or when the 64000-byte queue lacks room for the record.
//
// The registry (target name, exact, -> target with one reference, in
// insertion order) is guarded by one recursive registry mutex shared by all
// repositories; it is never held while a target takes a sample or writes.
class MeasureRepo : public Runnable {
public:
    using Columns = MeasureTarget::Columns;

    static constexpr int kQueueBytes = 64000;
    static constexpr int kCycleMs = 10;
    static constexpr int kThreadPriority = 3;
    static constexpr int kThreadStackKB = 512;
    static constexpr const char* kThreadName = "MeasureRepo";

    // The process's repository, created idle on first use and never
    // destroyed; once started, its thread is stopped when the process exits.
    static MeasureRepo* getInstance();

    // A repository of its own (tools, tests): the thread's cycle in ms and the
    // clock its targets use (null: the monotonic clock). Idle until start().
    explicit MeasureRepo(int cycleMs = kCycleMs, MillisecondClock* clock = nullptr);
    // Stops the thread and waits for it, then releases every target.
    ~MeasureRepo() override;

    MeasureRepo(const MeasureRepo&) = delete;
    MeasureRepo& operator=(const MeasureRepo&) = delete;

    // Enables the repository (pushes are queued from now on) and starts its
    // thread unless it runs.
    void start();
    // Disables it and stops the thread, waiting until it has ended. Samples
    // still queued stay for the next start.
    void stop();
    bool isEnabled() const { return enabled_.load(std::memory_order_acquire); }
    // True once the thread has begun its body (shortly after start()) and
    // until it has ended.
    bool isRunning() const { return thread_->isRunning(); }

    // Replaces a target of the same name with a new one over these columns
    // (null: none; the caller keeps its own references) writing fileName, and
    // starts it.
    void addTarget(const UniStrAbstract& name, Columns* columns, const UniStrAbstract& fileName,
                   int intervalMs);
    // Drops the registry's reference; the file closes with the last reference.
    void removeTarget(const UniStrAbstract& name);
    // The target with one reference for the caller, or null.
    MeasureTarget* getTarget(const UniStrAbstract& name);
    int getTargetCount() const;

    // Queue one sample; callable from any thread; never blocks on I/O.
    void pushValue(const char* name, double value);
    void pushText(const char* name, const char* text);

    void setColumnKey(const char* targetName, const char* columnTitle, const char* key);

    // Bytes waiting in the sample queue.
    int getQueuedBytes() const { return queue_.getUsedSpace(); }

    // The thread body.
    void run() override;

private:
    // Registry: owned key copies (exact comparison), target pointers whose
    // references the repository takes and drops itself. Every access holds
    // the registry mutex, so the map needs no lock of its own.
    using Registry =
        TUniMap<const UniStr*, MeasureTarget*, false, UniMapFunctor::CompareString,
                UniMapFunctor::Delete, UniMapFunctor::ComparePtr, UniMapFunctor::Functor_NULL>;

    static UniMutex& registryMutex();

    void drainQueue(measure_detail::MeasureSampleQueue::Sample& sample);
    void deliver(const measure_detail::MeasureSampleQueue::Sample& sample);
    void writeRows();
    // The target at index with a reference for the caller, or null.
    MeasureTarget* targetAt(int index);
    void releaseAllTargets();

    std::atomic<bool> enabled_{false};
    UniThread* thread_;
    Registry registry_;
    measure_detail::MeasureSampleQueue queue_;
    UniMutex startMutex_;
    int cycleMs_;
    MillisecondClock* clock_;
};
