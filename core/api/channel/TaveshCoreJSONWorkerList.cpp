#include "api/channel/TaveshCoreJSONWorkerList.h"

#include <mutex>

namespace {

constexpr unsigned int kPreferredTagBits = 0xFFFFu;

}  // namespace

TaveshCoreJSONWorkerList::TaveshCoreJSONWorkerList(int capacity) {
    workers_.reserve(static_cast<size_t>(capacity));
}

TaveshCoreJSONWorkerList::~TaveshCoreJSONWorkerList() {
    destroyAll();
}

void TaveshCoreJSONWorkerList::add(std::unique_ptr<TaveshCoreJSONWorker> worker) {
    std::lock_guard<UniMutex> guard(mutex_);
    workers_.push_back(std::move(worker));
}

int TaveshCoreJSONWorkerList::size() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return static_cast<int>(workers_.size());
}

int TaveshCoreJSONWorkerList::chooseIndex() const {
    for (int pass = 0; pass < 2; ++pass) {
        int chosen = -1;
        int least = CoreQueueJSON::kMaxReportedLength;
        for (size_t i = 0; i < workers_.size(); ++i) {
            const TaveshCoreJSONWorker& worker = *workers_[i];
            if (pass == 0 && (worker.tag() & kPreferredTagBits) == 0) continue;
            const int length = worker.getQueueLength();
            if (length < least) {
                least = length;
                chosen = static_cast<int>(i);
            }
        }
        if (chosen >= 0) return chosen;
    }
    return -1;
}

int TaveshCoreJSONWorkerList::chooseForQuit() const {
    for (size_t i = 0; i < workers_.size(); ++i) {
        if (workers_[i]->isQueueThread()) return static_cast<int>(i);
    }
    return chooseIndex();
}

void TaveshCoreJSONWorkerList::destroyAll() {
    for (;;) {
        std::unique_ptr<TaveshCoreJSONWorker> front;
        {
            std::lock_guard<UniMutex> guard(mutex_);
            if (workers_.empty()) return;
            front = std::move(workers_.front());
            workers_.erase(workers_.begin());
        }
        front.reset();
    }
}

std::vector<int> TaveshCoreJSONWorkerList::queueLengths() const {
    std::lock_guard<UniMutex> guard(mutex_);
    std::vector<int> lengths;
    for (const auto& worker : workers_) lengths.push_back(worker->getQueueLength());
    return lengths;
}
