#pragma once

#include "base/container/TUniVector.h"
#include "base/event/EvEvent.h"
#include "base/event/EvEventListener.h"
#include "base/thread/UniMutex.h"

// Keeps a list of listeners and delivers each raised event to all of them.
//
// A synchronous producer calls the listeners on the raising thread, in list
// order, with its recursive mutex held: a listener may add or remove
// listeners, or raise further events, from inside onEvent. An asynchronous
// producer queues the event (with a reference of its own) and delivers it on
// its own "EvEventReporterAsync" thread, one event at a time in the order
// raised; raising then never waits for listeners.
//
// Listeners are plain pointers, not owned; duplicates are allowed (a listener
// added twice is called twice).
class EvEventProducer {
public:
    explicit EvEventProducer(bool asynchronous = false);
    // Stops the reporter thread (queued events are dropped), then waits for a
    // delivery in progress on another thread.
    virtual ~EvEventProducer();

    EvEventProducer(const EvEventProducer&) = delete;
    EvEventProducer& operator=(const EvEventProducer&) = delete;

    // Appends; false for null.
    bool addListener(EvEventListener* listener);
    // Removes every occurrence, keeping the others' order; true when one was
    // removed. Waits for a delivery in progress on another thread.
    bool removeListener(EvEventListener* listener);
    void removeAllListeners();
    int getListenerCount() const;

    // Synchronous: delivers now and returns true; the caller keeps its
    // reference. Asynchronous: queues the event with a reference of the
    // reporter's and returns true; false, with the event untouched, once the
    // reporter is stopping. A null event is never delivered (false).
    bool raiseEvent(EvEvent* event);

    // Calls every listener now, on this thread, under the mutex; the number called.
    int notifyListeners(EvEvent* event);

    bool isAsynchronous() const { return reporter_ != nullptr; }

protected:
    // Held while listeners run. Subclasses lock it around their own raising
    // (a timer's firing) and to wait for a delivery in progress.
    UniMutex& producerMutex() { return mutex_; }

private:
    class EvEventReporterAsync;

    mutable UniMutex mutex_;
    TUniVector<EvEventListener*> listeners_;
    EvEventReporterAsync* reporter_ = nullptr;  // owned; null when synchronous
};
