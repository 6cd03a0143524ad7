#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/event/EvEventListener.h"
#include "base/event/EvEventProducer.h"
#include "base/text/UniStr.h"

class EvEvent;

// What handles the core's own events on the reporter thread: the core object
// (its handling of each kind comes with the core events' own work).
class CoreEventHandler {
public:
    virtual void onCoreEvent(int kind, const UniStr& parameter) = 0;

protected:
    ~CoreEventHandler() = default;
};

// The core's own asynchronous events: what the parts of the core post to the
// core (a kind and a parameter text) is queued and handled later, one event
// at a time in the order posted, on the producer's reporter thread.
//
// close() ends the queue for good: nothing posted afterwards is handled, and
// it returns only once no event is being handled any more, so that a
// shut-down step after it never meets an event handler that is still
// starting something the shut-down has already passed. Called on the
// reporter thread itself (an event's handling stops the core), it waits for
// nothing: that handling is the caller.
//
// Threads: post from any thread; the handler runs on the reporter thread.
class CoreEventQueue {
public:
    explicit CoreEventQueue(CoreEventHandler& handler);
    ~CoreEventQueue();
    CoreEventQueue(const CoreEventQueue&) = delete;
    CoreEventQueue& operator=(const CoreEventQueue&) = delete;

    // False once closed (or when the event could not be queued).
    bool post(int kind, const UniStr& parameter);
    void close();
    bool isClosed() const;
    // Events being handled now (0 or 1), for the tests.
    int handlingCount() const;

private:
    class Listener : public EvEventListener {
    public:
        explicit Listener(CoreEventQueue& queue) : queue_(queue) {}
        void onEvent(EvEvent* event) override;

    private:
        CoreEventQueue& queue_;
    };
    class Descriptor;

    void deliver(EvEvent* event);

    CoreEventHandler& handler_;
    std::unique_ptr<Descriptor> descriptor_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    bool closed_ = false;
    int handling_ = 0;
    std::thread::id handlingThread_;
    Listener listener_;
    // Last: its reporter thread stops before the members above go.
    EvEventProducer producer_;
};
