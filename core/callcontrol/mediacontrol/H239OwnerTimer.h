#pragma once

class EvEventListener;

// The periodic timer behind the H.239 owner announcement, as the handler sees
// it: a UniTimer of the process's timer manager by default
// (H239OwnerTimer::createDefault), or a timer that a test moves with its own
// clock. When due it raises an event whose source is getEventSource() to its
// one listener.
class H239OwnerTimer {
public:
    virtual ~H239OwnerTimer() = default;

    // Starts a stopped timer (the period begins now); a running timer keeps its
    // schedule and the result is false.
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // The source of the events it raises, so that a listener of several timers
    // tells them apart.
    virtual const void* getEventSource() const = 0;

    // A UniTimer (name, period, periodic) on the process's timer manager with
    // the listener added; its destructor removes the listener and waits for a
    // firing in progress.
    static H239OwnerTimer* createDefault(const char* name, int periodMs, bool periodic,
                                         EvEventListener* listener);
};

// Makes the owner timer of a handler. Null everywhere means createDefault.
class H239OwnerTimerFactory {
public:
    virtual ~H239OwnerTimerFactory() = default;
    virtual H239OwnerTimer* createTimer(const char* name, int periodMs, bool periodic,
                                        EvEventListener* listener) = 0;
};
