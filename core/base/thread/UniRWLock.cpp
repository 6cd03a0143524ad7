#include "base/thread/UniRWLock.h"

#include "base/object/UniAtomic.h"

UniRWLock::UniRWLock() {
    free_.signal();
}

UniRWLock::~UniRWLock() {
    // Taking write access once waits until the last reader has left.
    lockWrite();
    unlockWrite();
}

void UniRWLock::lockRead() {
    mutex_.lock();
    // The first reader claims the lock for all readers; the writing thread
    // itself may read without waiting.
    if (uniAtomicIncrement(&readers_) == 1 && !writerActive_) free_.waitForever();
    mutex_.unlock();
}

void UniRWLock::unlockRead() {
    // No mutex here: a writer waiting for the readers holds it.
    if (uniAtomicDecrement(&readers_) == 0) free_.signal();
}

void UniRWLock::lockWrite() {
    // The mutex stays locked until unlockWrite(), which keeps new readers out
    // while this writer waits: writers are preferred.
    mutex_.lock();
    if (uniAtomicIncrement(&writers_) == 1) {
        free_.waitForever();
        writerActive_ = true;
    }
}

void UniRWLock::unlockWrite() {
    if (uniAtomicDecrement(&writers_) == 0) {
        free_.signal();
        writerActive_ = false;
    }
    mutex_.unlock();
}
