#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/object/Runnable.h"

class ReferencedObject;
class RecordedCallWorkerOwner;
class UniThread;

// The core's disposal thread ("TrashCan", priority 1): releases, deletions
// and the removal of finished recording workers, carried out in the order
// posted, away from the thread that asks for them (a worker's own thread, a
// callback that may not destroy what called it).
//
// Posting takes the queue's mutex only to append; the jobs run without it.
// Destruction carries out every job posted before it, then ends the thread;
// a job posted once the thread has ended runs at once on the posting thread,
// so that no object is left behind.
class CoreCleaner : public Runnable {
public:
    static constexpr const char* THREAD_NAME = "TrashCan";
    static constexpr int THREAD_PRIORITY = 1;
    static constexpr int THREAD_STACK_KB = 512;

    // owner may be null (worker removals then do nothing). The thread starts
    // here.
    explicit CoreCleaner(RecordedCallWorkerOwner* owner);
    ~CoreCleaner() override;
    CoreCleaner(const CoreCleaner&) = delete;
    CoreCleaner& operator=(const CoreCleaner&) = delete;

    // Releases one reference of the object (null ignored).
    void postRelease(ReferencedObject* object);
    // Deletes the object through its own type's destructor (null ignored).
    template <typename T>
    void postDelete(T* object) {
        if (object == nullptr) return;
        post(Job{Job::KIND_DELETE, nullptr, object, [](void* p) { delete static_cast<T*>(p); }, 0});
    }
    // Asks the owner to remove the worker with that id.
    void postRemoveWorker(int workerId);

    void run() override;
    void setStopRequested(bool requested) override;

private:
    struct Job {
        enum Kind : int { KIND_RELEASE = 0, KIND_DELETE = 1, KIND_REMOVE_WORKER = 2 };
        Kind kind;
        ReferencedObject* referenced;
        void* deletable;
        void (*deleter)(void*);
        int workerId;
    };

    void post(const Job& job);
    void carryOut(const Job& job);

    RecordedCallWorkerOwner* owner_;
    std::mutex queueMutex_;
    std::condition_variable queued_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    // The thread has ended: posts run at once.
    bool closed_ = false;
    UniThread* thread_;
};
