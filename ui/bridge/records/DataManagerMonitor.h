#pragma once

#include <mutex>

// The one lock of the bridge's caches: a process-wide recursive monitor over
// the contact, meeting, favourite, history and conference caches, the current
// conference and the pending redirect. The dispatchers take it on the
// delivery thread, the state singleton on the main thread when it copies the
// lists; the state singleton exposes it as its own. Recursive, because a
// contact change recounts the flags under the lock it already holds.
//
// Lock order: no other lock is taken while it is held, except the main
// queue's (a post queued from inside).
namespace bridge {

class DataManagerMonitor {
public:
    static std::recursive_mutex& mutex();
};

// The one scoped guard every reader and writer of the caches takes.
class DataManagerLock {
public:
    DataManagerLock() : guard_(DataManagerMonitor::mutex()) {}
    DataManagerLock(const DataManagerLock&) = delete;
    DataManagerLock& operator=(const DataManagerLock&) = delete;

private:
    std::lock_guard<std::recursive_mutex> guard_;
};

}  // namespace bridge
