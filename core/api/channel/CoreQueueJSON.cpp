/*
 * Moves items from any number of posting threads to one worker thread through two vectors that
 * trade places. enqueueItem() appends to items_ under the mutex; run() loops over takeBatch(),
 * which swaps the whole list into batch_, and processBatch(), which works through it without the
 * lock. Finished items travel back through done_ to spare_, where takeSpareItem() finds them. A
 * stop closes the list, wakes the worker and waits for it, and the destructor then deletes
 * whatever was not begun.
 */
#include "api/channel/CoreQueueJSON.h"

#include <chrono>
#include <new>

#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"

namespace {

// processItem() runs on this stack, and with it whatever a derived class calls from there, such as
// the pump's listener callbacks.
constexpr int kQueueThreadStackKB = 512;

// How long a queue thread that found its list empty watches it before it
// sleeps: longer than the gap between the items of a burst (a few
// microseconds each to build), short enough to cost nothing between bursts.
constexpr std::chrono::microseconds kWatchBeforeSleep{20};
// Watch turns between two looks at the clock.
constexpr int kWatchTurnsPerClockRead = 64;

// Tells the processor that this is a wait loop (it yields the core's pipeline
// to its sibling thread and saves power).
inline void relaxWhileWatching() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

CoreQueueJSON::CoreQueueJSON(UniLogger* logger, const char* name) : logger_(logger), name_(name) {
    items_.reserve(kInitialCapacity);
    batch_.reserve(kInitialCapacity);
    // With room for kMaxSpareItems reserved in both vectors, and both held to that size, returning
    // an item never has to allocate.
    done_.reserve(kMaxSpareItems);
    spare_.reserve(kMaxSpareItems);
    thread_ = new UniThread(this, UniThread::kDefaultPriority, kQueueThreadStackKB);
    thread_->setName(name);
}

void CoreQueueJSON::startQueue() {
    thread_->start();
    logger_->info("Queue started for (%s)", name_.c_str());
}

CoreQueueJSON::~CoreQueueJSON() {
    stopQueue();
    // The thread is gone: what is left of its batch (older) and the list.
    std::vector<CoreQueueJSONItem*> left(batch_.begin() + static_cast<std::ptrdiff_t>(batchNext_),
                                         batch_.end());
    batch_.clear();
    std::vector<CoreQueueJSONItem*> spare;
    {
        std::lock_guard<std::mutex> guard(itemsMutex_);
        left.insert(left.end(), items_.begin(), items_.end());
        items_.clear();
        spare.swap(spare_);
    }
    // Deleted outside the lock, which keeps to the rule that nothing is called while itemsMutex_
    // is held.
    for (CoreQueueJSONItem* item : spare) delete item;
    for (CoreQueueJSONItem* item : done_) delete item;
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
        std::lock_guard<std::mutex> guard(itemsMutex_);
        // Closed before the stop is requested: from here on enqueueItem() refuses and deletes new
        // items, so the list can no longer grow while the thread winds down.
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
    if (!requested) return;
    // Taking the mutex orders the request before or after the thread's look
    // at it: either it sees the request, or it sleeps and this wakes it.
    { std::lock_guard<std::mutex> guard(itemsMutex_); }
    itemsReady_.notify_all();
}

bool CoreQueueJSON::enqueue(int appID, int seqN, bool broadcast, const UniStrAbstract& text1,
                            const UniStrAbstract& text2, const UniStrAbstract& text3) {
    CoreQueueJSONItem* item = takeSpareItem();
    if (item == nullptr) return false;
    item->reuseAsCommand(appID, seqN, broadcast, text1, text2, text3);
    return enqueueItem(item);
}

CoreQueueJSONItem* CoreQueueJSON::takeSpareItem() {
    {
        std::lock_guard<std::mutex> guard(itemsMutex_);
        if (!spare_.empty()) {
            // The spare returned last goes out first. When there is none, the allocation below
            // happens after the lock is dropped, so it holds up no other poster.
            CoreQueueJSONItem* item = spare_.back();
            spare_.pop_back();
            return item;
        }
    }
    return new (std::nothrow) CoreQueueJSONItem();
}

// Owns the item from the call on, whatever the result: a refused item is deleted here, so the
// caller must not touch it after a false.
bool CoreQueueJSON::enqueueItem(CoreQueueJSONItem* item) {
    if (item == nullptr) return false;
    bool queued = false;
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(itemsMutex_);
        if (!closed_) {
            try {
                // If growing the vector throws, push_back leaves the list as it was, so earlier
                // items stay queued and only this one is refused.
                items_.push_back(item);
                queued = true;
            } catch (const std::bad_alloc&) {
                queued = false;
            }
        }
        if (queued) {
            // Only the step from empty to one item needs the flag; it stays set until takeBatch()
            // swaps the list away.
            if (items_.size() == 1) hasItems_.store(true, std::memory_order_release);
            wake = sleeping_;
        }
    }
    if (!queued) {
        delete item;
        return false;
    }
    // Signalled after the lock is released, so the woken thread need not run straight into a mutex
    // still held here.
    if (wake) itemsReady_.notify_one();
    return true;
}

bool CoreQueueJSON::isQueueThread() const {
    return thread_ != nullptr && thread_->isRunning() &&
           UniThread::isSameThread(thread_->getThreadId(), UniThread::getCurrentThreadId());
}

int CoreQueueJSON::getQueueLength() const {
    std::lock_guard<std::mutex> guard(itemsMutex_);
    // Example: 3 items in the list and a batch of 5 with 2 begun give 3 + 3 = 6; the item in hand
    // is not counted. takeBatch() swaps and sets batchLeft_ under this same mutex, so no item is
    // seen in both places or in neither.
    const size_t length = items_.size() + static_cast<size_t>(batchLeft_.load());
    return length > static_cast<size_t>(kMaxReportedLength) ? kMaxReportedLength
                                                            : static_cast<int>(length);
}

bool CoreQueueJSON::watchForItems() const {
    const auto deadline = std::chrono::steady_clock::now() + kWatchBeforeSleep;
    for (int turn = 1;; ++turn) {
        if (hasItems_.load(std::memory_order_acquire) || isStopRequested()) return true;
        relaxWhileWatching();
        // The clock is first read on turn 64, then on every 64th, so the watch can run slightly
        // past its deadline.
        if (turn % kWatchTurnsPerClockRead == 0 && std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
}

bool CoreQueueJSON::takeBatch() {
    // Only a way to put off sleeping: the result is ignored, and the loop below decides under the
    // lock. That loop also covers wake-ups that come without an item.
    if (!hasItems_.load(std::memory_order_acquire)) watchForItems();
    std::unique_lock<std::mutex> lock(itemsMutex_);
    while (items_.empty() && !isStopRequested()) {
        sleeping_ = true;
        itemsReady_.wait(lock);
        sleeping_ = false;
    }
    // A stop wins over waiting items; they stay in items_ for the destructor to delete.
    if (isStopRequested()) return false;
    // The spares room was reserved: moving them back allocates nothing.
    while (!done_.empty() && spare_.size() < kMaxSpareItems) {
        // Example: with 60 spares and 10 done items, 4 move over and 6 wait in done_ for a later
        // swap.
        spare_.push_back(done_.back());
        done_.pop_back();
    }
    batch_.clear();
    batchNext_ = 0;
    // The emptied batch_ becomes the new list with its storage intact, so both vectors keep the
    // room they have grown to.
    batch_.swap(items_);
    // Relaxed is enough, since the flag is set and cleared only under itemsMutex_, whose order
    // settles which store comes last.
    hasItems_.store(false, std::memory_order_relaxed);
    batchLeft_.store(static_cast<int>(batch_.size()));
    return true;
}

void CoreQueueJSON::processBatch() {
    while (batchNext_ < batch_.size()) {
        if (isStopRequested()) return;  // the rest goes with the queue
        // batchNext_ moves past the item before it is processed. processOne() then owns it, and
        // the destructor, which deletes from batchNext_ on, cannot delete it a second time.
        CoreQueueJSONItem* item = batch_[batchNext_++];
        batchLeft_.fetch_sub(1);
        processOne(item);
    }
    batch_.clear();
    batchNext_ = 0;
}

void CoreQueueJSON::processOne(CoreQueueJSONItem* item) {
    if (item == nullptr) {
        logger_->warn("Item is NULL.");
        return;
    }
    item->markTaken();
    if (!processItem(item->isEvent(), item->appID(), item->seqN(), item->broadcast(), item->text1(),
                     item->text2(), item->text3())) {
        // A failed item is logged and not tried again; it is then recycled or deleted like any
        // other. The text is read here, so the item must outlive the call to processItem().
        logger_->error("Failed to process item: <%s>.", item->describe().c_str());
    }
    // An item that is not compact, or that finds done_ full, is deleted, which bounds the memory
    // kept for reuse.
    if (item->isCompact() && done_.size() < kMaxSpareItems) {
        done_.push_back(item);
    } else {
        delete item;
    }
}

void CoreQueueJSON::run() {
    logger_->info("Thread started for %s.", name_.c_str());
    while (!isStopRequested() && takeBatch()) processBatch();
    logger_->info("Thread terminated for (%s).", name_.c_str());
}
