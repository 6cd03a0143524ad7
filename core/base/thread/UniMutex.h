#pragma once

#include <pthread.h>

// The core's mutex: always recursive, so the thread that holds it may lock it
// again and must unlock it as often. It meets the standard BasicLockable
// requirements, so std::lock_guard<UniMutex> and std::unique_lock work with it.
class UniMutex {
public:
    UniMutex();
    ~UniMutex();

    UniMutex(const UniMutex&) = delete;
    UniMutex& operator=(const UniMutex&) = delete;

    // The system results: 0 on success, an errno value otherwise.
    int lock() { return pthread_mutex_lock(mutex_); }
    int unlock() { return pthread_mutex_unlock(mutex_); }
    bool tryLock() { return pthread_mutex_trylock(mutex_) == 0; }

    // For code that must hand the mutex to a system call (condition waits).
    pthread_mutex_t* native() { return mutex_; }

private:
    // On the heap, so that the object's size does not depend on the system's
    // mutex layout and a moved-from holder cannot corrupt a locked mutex.
    pthread_mutex_t* mutex_;
};
