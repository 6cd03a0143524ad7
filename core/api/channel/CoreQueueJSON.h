#pragma once

#include <deque>

#include "api/channel/CoreQueueJSONItem.h"
#include "base/object/Runnable.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "base/thread/UniSyncEvent.h"

class UniLogger;
class UniThread;

// A first-in, first-out queue of items with a thread of its own that hands
// each item to processItem(): the base of the channel's workers and of its
// event pump. The queue runs from construction to destruction.
//
// Threads: enqueue() from any thread; processItem() only on the queue's
// thread, one item at a time, in order. The wake-up event is auto-reset and
// the thread drains the list before it waits again, so a signal given while
// it is busy is never lost.
//
// Lifetime: a derived class calls startQueue() as the last step of its
// constructor (the thread calls into the whole object, never into one still
// being built) and stopQueue() first in its destructor, so
// that its processItem() has returned for good before its members go; the
// base destructor then discards what is left ("Destroying %d unprocessed
// items."), producing no response or event for it.
class CoreQueueJSON : public Runnable {
public:
    // Lengths reported to the worker choice are capped here.
    static constexpr int kMaxReportedLength = 65535;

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

    // Starts the thread ("Queue started for (%s)").
    void startQueue();
    // Requests the stop, wakes the thread and waits until its loop has
    // returned (an item in hand is finished first). Idempotent.
    void stopQueue();

    UniLogger* logger() const { return logger_; }

private:
    // Takes the first entry (false when the list is empty).
    bool takeFirst(CoreQueueJSONItem*& item);

    UniLogger* logger_;
    UniStr name_;
    mutable UniMutex itemsMutex_;
    std::deque<CoreQueueJSONItem*> items_;
    bool closed_ = false;
    UniSyncEvent wakeUp_;
    UniThread* thread_ = nullptr;
    bool stopped_ = false;
};
