#pragma once

#include <pthread.h>

#include "base/object/ReferencedObject.h"
#include "base/object/Runnable.h"

// The system identifier of a thread; 0 stands for "none yet".
using UniThreadId = pthread_t;

// A thread that runs one Runnable, owned or borrowed from a pool: code that
// holds a thread does not care which. The count starts at 1 (ReferencedObject).
class UniThreadAbstract : public ReferencedObject {
public:
    // Priority levels 0..6; 3 leaves the system's default scheduling.
    static constexpr int kDefaultPriority = 3;
    static constexpr int kMinPriorityLevel = 0;
    static constexpr int kMaxPriorityLevel = 6;

    UniThreadAbstract(Runnable* runnable, int priority)
        : runnable_(runnable), priority_(priority) {}

    // The name takes effect when the thread next starts; true when it has
    // never been started.
    virtual bool setName(const char* name) = 0;
    // Never null: the empty string when no name was set.
    virtual const char* getName() const = 0;
    virtual bool start() = 0;
    // Asks the runnable to stop; with wait, returns once its run() returned.
    virtual bool stop(bool wait) = 0;
    virtual bool isRunning() const = 0;
    virtual int setPlatformOption(long option) = 0;
    virtual void sleep(int ms) = 0;
    virtual bool setPriority(int level, int policy) = 0;
    virtual UniThreadId getThreadId() const = 0;

    Runnable* getRunnable() const { return runnable_; }
    int getPriority() const { return priority_; }

protected:
    Runnable* runnable_;  // borrowed
    int priority_;
};
