#pragma once

#include <memory>

#include "base/text/UniStr.h"

class EvEventListener;

// One named protocol timer of a transaction (Timer A ... Timer K). Created
// periodic: once started it raises an event to its listener every period until
// stopped. The event's source is eventSource(), which is how the listener tells
// its timers apart.
class SIPTimer {
public:
    virtual ~SIPTimer() = default;

    // Starts a stopped timer: the period begins now. Nothing when running.
    virtual void start() = 0;
    virtual void stop() = 0;
    // A running timer becomes due at the start of its current period plus ms.
    virtual void setPeriod(int ms) = 0;
    virtual int getPeriod() const = 0;
    // Milliseconds since the current period began; 0 when stopped.
    virtual int getElapsed() const = 0;
    virtual bool isRunning() const = 0;
    virtual const UniStr& getName() const = 0;
    // The source pointer of the events this timer raises.
    virtual const void* eventSource() const = 0;
};

// Makes the timers of transactions. The process's source runs them on the
// runtime's timer thread (UniTimer); tests hand in a source driven by a
// clock they move by hand.
class SIPTimerSource {
public:
    virtual ~SIPTimerSource() = default;

    // A stopped periodic timer with the name and period that raises its
    // events to listener (not owned; it outlives the timer).
    virtual std::unique_ptr<SIPTimer> createTimer(const char* name, int periodMs,
                                                  EvEventListener* listener) = 0;

    // The source backed by the runtime's timer thread; never destroyed.
    static SIPTimerSource* system();
    // The given source, or system() when null.
    static SIPTimerSource* orSystem(SIPTimerSource* source) { return source ? source : system(); }
};
