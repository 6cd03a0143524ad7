#pragma once

#include <memory>
#include <vector>

#include "api/channel/TaveshCoreJSONWorker.h"
#include "base/thread/UniMutex.h"

// The channel's workers, guarded by a mutex of their own: choosing a worker
// and queueing on it happen under it, and "quit" takes the other workers out
// under it before destroying them outside it. A submission therefore never
// reaches a destroyed worker: one that races with "quit" is queued on the
// worker that remains, or, once no worker is left, answered as if no worker
// took it. Commands already queued on a dropped worker are discarded with the
// queue's "Destroying %d unprocessed items." line.
//
// Destruction happens outside the lock because a worker being joined may be
// running a command that submits another one (core-internal submissions).
class TaveshCoreJSONWorkerList {
public:
    // What a submission came to.
    enum class Outcome { QUEUED, NO_WORKERS, WORKER_FAILED };

    explicit TaveshCoreJSONWorkerList(int capacity);
    ~TaveshCoreJSONWorkerList();

    void add(std::unique_ptr<TaveshCoreJSONWorker> worker);
    int size() const;

    // Chooses the least loaded worker (first among those whose tag has one
    // of its low 16 bits set, then among all; ties to the first; a worker
    // with 65535 or more items is never chosen) and queues the command on
    // it. keepOnlyChosen (the "quit" handling): before queueing, every other
    // worker leaves the list and is destroyed once the lock is released;
    // beforeDrop runs under the lock just before that (the state change).
    // description gets the chosen worker's description on WORKER_FAILED.
    template <typename BeforeDrop>
    Outcome submit(int appID, int seqN, bool broadcast, const UniStrAbstract& command,
                   const UniStrAbstract& params, const UniStrAbstract& appData, bool keepOnlyChosen,
                   BeforeDrop&& beforeDrop, UniStr* description);
    Outcome submit(int appID, int seqN, bool broadcast, const UniStrAbstract& command,
                   const UniStrAbstract& params, const UniStrAbstract& appData,
                   UniStr* description) {
        return submit(
            appID, seqN, broadcast, command, params, appData, false, [] {}, description);
    }

    // Destroys the workers one by one from the front.
    void destroyAll();

    // The queue lengths in list order (for tests and diagnostics).
    std::vector<int> queueLengths() const;

private:
    int chooseIndex() const;
    // chooseIndex(), except that a "quit" submitted on a worker's own thread
    // keeps that worker: destroying it would join the thread from itself.
    int chooseForQuit() const;

    mutable UniMutex mutex_;
    std::vector<std::unique_ptr<TaveshCoreJSONWorker>> workers_;
};

template <typename BeforeDrop>
TaveshCoreJSONWorkerList::Outcome TaveshCoreJSONWorkerList::submit(
    int appID, int seqN, bool broadcast, const UniStrAbstract& command,
    const UniStrAbstract& params, const UniStrAbstract& appData, bool keepOnlyChosen,
    BeforeDrop&& beforeDrop, UniStr* description) {
    std::vector<std::unique_ptr<TaveshCoreJSONWorker>> dropped;
    Outcome outcome = Outcome::QUEUED;
    mutex_.lock();
    const int chosen = keepOnlyChosen ? chooseForQuit() : chooseIndex();
    if (chosen < 0) {
        outcome = Outcome::NO_WORKERS;
    } else {
        if (keepOnlyChosen) {
            beforeDrop();
            for (size_t i = 0; i < workers_.size(); ++i) {
                if (static_cast<int>(i) != chosen) dropped.push_back(std::move(workers_[i]));
            }
            std::unique_ptr<TaveshCoreJSONWorker> kept = std::move(workers_[chosen]);
            workers_.clear();
            workers_.push_back(std::move(kept));
        }
        TaveshCoreJSONWorker* worker =
            keepOnlyChosen ? workers_.front().get() : workers_[chosen].get();
        if (!worker->enqueue(appID, seqN, broadcast, command, params, appData)) {
            outcome = Outcome::WORKER_FAILED;
            if (description != nullptr) *description = worker->describe();
        }
    }
    mutex_.unlock();
    dropped.clear();
    return outcome;
}
