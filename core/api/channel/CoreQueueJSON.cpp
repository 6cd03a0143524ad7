#include "api/channel/CoreQueueJSON.h"

#include <mutex>
#include <new>

#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"

namespace {

constexpr int kQueueThreadStackKB = 512;

}  // namespace

CoreQueueJSON::CoreQueueJSON(UniLogger* logger, const char* name) : logger_(logger), name_(name) {
    thread_ = new UniThread(this, UniThread::kDefaultPriority, kQueueThreadStackKB);
    thread_->setName(name);
}

void CoreQueueJSON::startQueue() {
    thread_->start();
    logger_->info("Queue started for (%s)", name_.c_str());
}

CoreQueueJSON::~CoreQueueJSON() {
    stopQueue();
    std::deque<CoreQueueJSONItem*> left;
    {
        std::lock_guard<UniMutex> guard(itemsMutex_);
        left.swap(items_);
    }
    if (!left.empty()) {
        logger_->info("Destroying %d unprocessed items.", static_cast<int>(left.size()));
        for (CoreQueueJSONItem* item : left) delete item;
    }
}

void CoreQueueJSON::stopQueue() {
    if (stopped_) return;
    stopped_ = true;
    logger_->info("Stopping queue... for (%s)", name_.c_str());
    {
        std::lock_guard<UniMutex> guard(itemsMutex_);
        closed_ = true;
    }
    setStopRequested(true);
    thread_->stop(true);
    delete thread_;
    thread_ = nullptr;
    logger_->info("Queue stopped for (%s)", name_.c_str());
}

void CoreQueueJSON::setStopRequested(bool requested) {
    Runnable::setStopRequested(requested);
    if (requested) wakeUp_.signal();
}

bool CoreQueueJSON::enqueue(int appID, int seqN, bool broadcast, const UniStrAbstract& text1,
                            const UniStrAbstract& text2, const UniStrAbstract& text3) {
    CoreQueueJSONItem* item =
        new (std::nothrow) CoreQueueJSONItem(appID, seqN, broadcast, text1, text2, text3);
    return item != nullptr && enqueueItem(item);
}

bool CoreQueueJSON::enqueueItem(CoreQueueJSONItem* item) {
    if (item == nullptr) return false;
    bool wasEmpty = false;
    {
        std::lock_guard<UniMutex> guard(itemsMutex_);
        bool queued = false;
        if (!closed_) {
            try {
                wasEmpty = items_.empty();
                items_.push_back(item);
                queued = true;
            } catch (const std::bad_alloc&) {
                queued = false;
            }
        }
        if (!queued) {
            delete item;
            return false;
        }
    }
    // The thread waits only once it has found the list empty, so only the
    // item that ends an empty list needs to wake it.
    if (wasEmpty) wakeUp_.signal();
    return true;
}

bool CoreQueueJSON::isQueueThread() const {
    return thread_ != nullptr && thread_->isRunning() &&
           UniThread::isSameThread(thread_->getThreadId(), UniThread::getCurrentThreadId());
}

int CoreQueueJSON::getQueueLength() const {
    std::lock_guard<UniMutex> guard(itemsMutex_);
    const size_t length = items_.size();
    return length > static_cast<size_t>(kMaxReportedLength) ? kMaxReportedLength
                                                            : static_cast<int>(length);
}

bool CoreQueueJSON::takeFirst(CoreQueueJSONItem*& item) {
    std::lock_guard<UniMutex> guard(itemsMutex_);
    if (items_.empty()) return false;
    item = items_.front();
    items_.pop_front();
    if (item != nullptr) item->markTaken();
    return true;
}

void CoreQueueJSON::run() {
    logger_->info("Thread started for %s.", name_.c_str());
    while (!isStopRequested()) {
        wakeUp_.waitForever();
        CoreQueueJSONItem* item = nullptr;
        while (!isStopRequested() && takeFirst(item)) {
            if (item == nullptr) {
                logger_->warn("Item is NULL.");
                continue;
            }
            if (!processItem(item->isEvent(), item->appID(), item->seqN(), item->broadcast(),
                             item->text1(), item->text2(), item->text3())) {
                logger_->error("Failed to process item: <%s>.", item->describe().c_str());
            }
            delete item;
        }
    }
    logger_->info("Thread terminated for (%s).", name_.c_str());
}
