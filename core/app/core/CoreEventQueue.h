#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/core/TaveshCoreEv.h"
#include "base/event/EvEventListener.h"
#include "base/event/EvEventProducer.h"
#include "base/text/UniStr.h"

class EndpointHandler;
class EvEvent;

// What handles the core's own events on the reporter thread: the core
// object's event actions (TaveshCoreEvents).
class CoreEventHandler {
public:
    virtual void onCoreEvent(const TaveshCoreEv& event) = 0;

protected:
    ~CoreEventHandler() = default;
};

// The core's own asynchronous events: what the parts of the core post to the
// core (a TaveshCoreEv: a kind and a parameter text) is raised on the core's
// asynchronous producer and handled later, one event at a time in the order
// posted, on the producer's reporter thread. The queue owns the one
// descriptor (TaveshCoreEvDesc) and lets through only events of its type id.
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
    // Kind 12: the handler's credentials, with the parameter "failed" when
    // given is false.
    bool postCredentials(EndpointHandler* handler, bool given, const UniStr& user,
                         const UniStr& password);
    // Runs the task on the reporter thread once every event posted before it
    // has been handled (in the events' order); never once closed.
    bool postTask(std::function<void()> task);
    const TaveshCoreEvDesc& descriptor() const { return *descriptor_; }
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
    bool raise(TaveshCoreEv* event);
    void deliver(EvEvent* event);

    CoreEventHandler& handler_;
    std::unique_ptr<TaveshCoreEvDesc> descriptor_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    bool closed_ = false;
    int handling_ = 0;
    std::thread::id handlingThread_;
    Listener listener_;
    // Last: its reporter thread stops before the members above go.
    EvEventProducer producer_;
};
