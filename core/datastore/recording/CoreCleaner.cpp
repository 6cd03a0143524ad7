#include "datastore/recording/CoreCleaner.h"

#include "base/object/ReferencedObject.h"
#include "base/thread/UniThread.h"
#include "datastore/recording/RecordingHost.h"

CoreCleaner::CoreCleaner(RecordedCallWorkerOwner* owner) : owner_(owner) {
    thread_ = new UniThread(this, THREAD_PRIORITY, THREAD_STACK_KB);
    thread_->setName(THREAD_NAME);
    if (!thread_->start()) {
        // Without its thread the cleaner still does its jobs, on the posters'.
        std::lock_guard<std::mutex> queue(queueMutex_);
        closed_ = true;
    }
}

CoreCleaner::~CoreCleaner() {
    setStopRequested(true);
    thread_->stop(true);
    thread_->release();
}

void CoreCleaner::postRelease(ReferencedObject* object) {
    if (object == nullptr) return;
    post(Job{Job::KIND_RELEASE, object, nullptr, nullptr, 0});
}

void CoreCleaner::postRemoveWorker(int workerId) {
    post(Job{Job::KIND_REMOVE_WORKER, nullptr, nullptr, nullptr, workerId});
}

void CoreCleaner::post(const Job& job) {
    {
        std::lock_guard<std::mutex> queue(queueMutex_);
        if (!closed_) {
            jobs_.push_back(job);
            queued_.notify_one();
            return;
        }
    }
    carryOut(job);
}

void CoreCleaner::carryOut(const Job& job) {
    switch (job.kind) {
        case Job::KIND_RELEASE:
            job.referenced->release();
            break;
        case Job::KIND_DELETE:
            job.deleter(job.deletable);
            break;
        case Job::KIND_REMOVE_WORKER:
            if (owner_ != nullptr) owner_->removeRecordedCallWorker(job.workerId);
            break;
    }
}

void CoreCleaner::setStopRequested(bool requested) {
    Runnable::setStopRequested(requested);
    if (!requested) return;
    {
        std::lock_guard<std::mutex> queue(queueMutex_);
        stopping_ = true;
    }
    queued_.notify_all();
}

void CoreCleaner::run() {
    while (true) {
        std::deque<Job> taken;
        {
            std::unique_lock<std::mutex> queue(queueMutex_);
            queued_.wait(queue, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_) break;
            taken.swap(jobs_);
        }
        for (const Job& job : taken) carryOut(job);
    }
    // Jobs posted before the stop still run, in order; once the queue is
    // empty under the mutex, later posts run on their own threads.
    while (true) {
        std::deque<Job> taken;
        {
            std::lock_guard<std::mutex> queue(queueMutex_);
            if (jobs_.empty()) {
                closed_ = true;
                return;
            }
            taken.swap(jobs_);
        }
        for (const Job& job : taken) carryOut(job);
    }
}
