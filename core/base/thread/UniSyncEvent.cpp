#include "base/thread/UniSyncEvent.h"

#include <sched.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kNanosPerMilli = 1000000;

int64_t toNanos(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * kNanosPerSecond + t.tv_nsec;
}

timespec fromNanos(int64_t nanos) {
    timespec t;
    t.tv_sec = static_cast<time_t>(nanos / kNanosPerSecond);
    t.tv_nsec = static_cast<long>(nanos % kNanosPerSecond);
    return t;
}

bool monotonicNanos(int64_t& now) {
    timespec t;
    if (clock_gettime(CLOCK_MONOTONIC, &t) != 0) return false;
    now = toNanos(t);
    return true;
}

}  // namespace

UniSyncEvent::UniSyncEvent() {
    pthread_condattr_t conditionAttributes;
    pthread_condattr_init(&conditionAttributes);
    pthread_condattr_setclock(&conditionAttributes, CLOCK_MONOTONIC);
    const bool conditionReady = pthread_cond_init(&condition_, &conditionAttributes) == 0;
    pthread_condattr_destroy(&conditionAttributes);
    if (!conditionReady) return;

    pthread_mutexattr_t mutexAttributes;
    pthread_mutexattr_init(&mutexAttributes);
    pthread_mutexattr_settype(&mutexAttributes, PTHREAD_MUTEX_RECURSIVE);
    const bool mutexReady = pthread_mutex_init(&mutex_, &mutexAttributes) == 0;
    pthread_mutexattr_destroy(&mutexAttributes);
    if (!mutexReady) {
        pthread_cond_destroy(&condition_);
        return;
    }
    usable_ = true;
}

UniSyncEvent::~UniSyncEvent() {
    if (!usable_) return;
    // Waiters still inside keep the condition busy: wake them and let them leave.
    while (pthread_cond_destroy(&condition_) == EBUSY) {
        pthread_cond_broadcast(&condition_);
        sched_yield();
    }
    pthread_mutex_destroy(&mutex_);
}

void UniSyncEvent::signal() {
    if (!usable_ || pthread_mutex_lock(&mutex_) != 0) return;
    signalled_ = true;
    pthread_cond_signal(&condition_);
    pthread_mutex_unlock(&mutex_);
}

bool UniSyncEvent::waitForever() {
    if (!usable_ || pthread_mutex_lock(&mutex_) != 0) return false;
    while (!signalled_) {
        if (pthread_cond_wait(&condition_, &mutex_) != 0) break;
    }
    signalled_ = false;
    return pthread_mutex_unlock(&mutex_) == 0;
}

bool UniSyncEvent::wait(int timeoutMs, int sliceMs) {
    if (timeoutMs == -1) return waitForever();
    if (timeoutMs != 0) return timedWait(timeoutMs, sliceMs);

    // A zero wait is a test: it reports, and consumes, a pending signal.
    if (!usable_ || pthread_mutex_lock(&mutex_) != 0) return false;
    const bool wasSignalled = signalled_;
    signalled_ = false;
    pthread_mutex_unlock(&mutex_);
    return wasSignalled;
}

bool UniSyncEvent::lockBefore(const timespec& deadline, int sliceMs) {
    const int64_t sliceNanos = static_cast<int64_t>(sliceMs > 0 ? sliceMs : 1) * kNanosPerMilli;
    for (;;) {
        const int result = pthread_mutex_trylock(&mutex_);
        if (result == 0) return true;
        if (result != EBUSY) return false;

        int64_t now = 0;
        if (!monotonicNanos(now)) return false;
        const int64_t left = toNanos(deadline) - now;
        if (left < 0) return false;
        const timespec pause = fromNanos(left < sliceNanos ? left : sliceNanos);
        nanosleep(&pause, nullptr);
    }
}

bool UniSyncEvent::timedWait(int timeoutMs, int sliceMs) {
    if (!usable_) return false;
    int64_t now = 0;
    if (!monotonicNanos(now)) return false;
    const timespec deadline = fromNanos(now + static_cast<int64_t>(timeoutMs) * kNanosPerMilli);

    if (!lockBefore(deadline, sliceMs)) return false;
    bool result = true;
    while (!signalled_) {
        if (pthread_cond_timedwait(&condition_, &mutex_, &deadline) != 0) {
            // Timed out (or the wait failed): what counts is whether the
            // signal arrived meanwhile.
            result = signalled_;
            break;
        }
    }
    signalled_ = false;
    pthread_mutex_unlock(&mutex_);
    return result;
}
