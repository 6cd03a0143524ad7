#include "base/thread/UniMutex.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

UniMutex::UniMutex() : mutex_(new (std::nothrow) pthread_mutex_t) {
    if (!mutex_) {
        // Nearly every core object holds a mutex; without memory for one the
        // process cannot go on safely.
        std::fputs("UniMutex: out of memory\n", stderr);
        std::abort();
    }
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

UniMutex::~UniMutex() {
    // A holder that forgot one unlock leaves the mutex busy: give it back once
    // so that destroying it succeeds.
    if (pthread_mutex_destroy(mutex_) == EBUSY) {
        pthread_mutex_unlock(mutex_);
        pthread_mutex_destroy(mutex_);
    }
    delete mutex_;
}
