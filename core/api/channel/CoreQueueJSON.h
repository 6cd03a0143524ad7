#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "api/channel/CoreQueueJSONItem.h"
#include "base/object/Runnable.h"
#include "base/text/UniStr.h"

class UniLogger;
class UniThread;

// A first-in, first-out queue of items with a thread of its own that hands
// each item to processItem(): the base of the channel's workers and of its
// event pump. The queue runs from construction to destruction.
//
// Threads: enqueue() from any thread; processItem() only on the queue's
// thread, one item at a time, in order.
//
// Hand-over: the list is one vector under a plain mutex (nothing is called
// while it is held, so it need not be recursive). The thread takes the whole
// list in one swap and works through that batch without the lock; the items
// of a batch not yet begun still count in getQueueLength(). Having found the
// list empty, the thread watches it for a few microseconds before it sleeps on
// the condition, and an enqueue signals the condition only when the thread
// sleeps: a burst of items costs no system call per item, and no signal is
// lost, since "sleeping" is set and read under the list's mutex.
//
// Items: a processed item whose texts are all inline goes back to the
// queue's spares (at most kMaxSpareItems, returned with the next swap), and
// takeSpareItem() hands them out again, so that a steady stream of short
// texts allocates nothing per item.
//
// Lifetime: a derived class calls startQueue() as the last step of its
// constructor (the thread calls into the whole object, never into one still
// being built) and stopQueue() first in its destructor, so that its
// processItem() has returned for good before its members go; the base
// destructor then discards what is left, the rest of a batch included
// ("Destroying %d unprocessed items."), producing no response or event for it.
class CoreQueueJSON : public Runnable {
public:
    // Lengths reported to the worker choice are capped here.
    static constexpr int kMaxReportedLength = 65535;
    // Room of the list at the start; it doubles when full.
    static constexpr size_t kInitialCapacity = 32;
    // Processed items kept for reuse.
    static constexpr size_t kMaxSpareItems = 64;

    // Makes the thread, named after the queue; startQueue() starts it.
    CoreQueueJSON(UniLogger* logger, const char* name);
    ~CoreQueueJSON() override;

    CoreQueueJSON(const CoreQueueJSON&) = delete;
    CoreQueueJSON& operator=(const CoreQueueJSON&) = delete;

    // Appends an item and wakes the thread; false (nothing queued) when the
    // list cannot grow or the queue is stopping.
    bool enqueue(int appID, int seqN, bool broadcast, const UniStrAbstract& text1,
                 const UniStrAbstract& text2, const UniStrAbstract& text3);
    // Takes an item that the caller made (null is refused); false as above,
    // the item destroyed.
    bool enqueueItem(CoreQueueJSONItem* item);

    // Items waiting, capped at kMaxReportedLength.
    int getQueueLength() const;

    const UniStr& name() const { return name_; }
    // True on the queue's own thread.
    bool isQueueThread() const;

    void run() override;
    void setStopRequested(bool requested) override;

protected:
    // True when the item was dealt with; runs on the queue's thread.
    virtual bool processItem(bool isEvent, int appID, int seqN, bool broadcast, const UniStr& text1,
                             const UniStr& text2, const UniStr& text3) = 0;

    // A spare item, or a new blank one (null when none can be made); the
    // caller fills it and hands it to enqueueItem().
    CoreQueueJSONItem* takeSpareItem();

    // Starts the thread ("Queue started for (%s)").
    void startQueue();
    // Requests the stop, wakes the thread and waits until its loop has
    // returned (an item in hand is finished first). Idempotent.
    void stopQueue();

    UniLogger* logger() const { return logger_; }

private:
    // Waits (watching, then sleeping) until the list holds items or a stop is
    // requested; then swaps the list into batch_. False on a stop request.
    bool takeBatch();
    // Watches the list without its lock for a short while; true when items came.
    bool watchForItems() const;
    // Hands each item of batch_ to processItem() in order, until a stop request.
    void processBatch();
    void processOne(CoreQueueJSONItem* item);

    UniLogger* logger_;
    UniStr name_;
    mutable std::mutex itemsMutex_;
    std::condition_variable itemsReady_;
    std::vector<CoreQueueJSONItem*> items_;  // under itemsMutex_
    bool closed_ = false;                    // under itemsMutex_
    bool sleeping_ = false;                  // under itemsMutex_
    // Set with the first item of an empty list, cleared by the swap: what the
    // thread watches before it sleeps.
    std::atomic<bool> hasItems_{false};
    // The queue thread's batch (the destructor's once the thread is joined):
    // batchNext_ is the first item not begun; batchLeft_ their count, read by
    // getQueueLength() under itemsMutex_ and written on the queue thread.
    std::vector<CoreQueueJSONItem*> batch_;
    size_t batchNext_ = 0;
    std::atomic<int> batchLeft_{0};
    // Processed items on their way back (queue thread), and the spares
    // (under itemsMutex_).
    std::vector<CoreQueueJSONItem*> done_;
    std::vector<CoreQueueJSONItem*> spare_;
    UniThread* thread_ = nullptr;
    bool stopped_ = false;
};
