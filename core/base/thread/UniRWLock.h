#pragma once

#include "base/thread/UniMutex.h"
#include "base/thread/UniSyncEvent.h"

// Readers-writer lock that prefers writers: a writer holds the mutex from
// lockWrite() to unlockWrite(), so while it waits for the readers inside to
// leave, new readers queue behind it at the mutex.
//
// The mutex is recursive, so the writing thread may also take read locks and
// nested write locks. A thread holding a read lock must not ask for a second
// one while a writer may be waiting: the writer holds the mutex and waits for
// that reader, so the second request would wait for ever.
class UniRWLock {
public:
    UniRWLock();
    // Waits until no reader or writer is inside.
    ~UniRWLock();

    UniRWLock(const UniRWLock&) = delete;
    UniRWLock& operator=(const UniRWLock&) = delete;

    void lockRead();
    void unlockRead();
    void lockWrite();
    void unlockWrite();

private:
    volatile int readers_ = 0;
    volatile int writers_ = 0;
    UniMutex mutex_;
    // Signalled while no reader and no writer is inside.
    UniSyncEvent free_;
    bool writerActive_ = false;
};
