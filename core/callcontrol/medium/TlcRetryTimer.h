#pragma once

#include <functional>
#include <memory>

#include "base/text/UniStr.h"

// A one-shot timer that retries an outgoing request. start(ms) arms it to run
// its action once, ms from now, on the timer's own thread; the action may
// start the same timer again. Destroying it waits for an action in progress
// on another thread; stopping it does not.
class TlcRetryTimer {
public:
    virtual ~TlcRetryTimer() = default;

    // False, and nothing changed, when the timer is already running.
    virtual bool start(int periodMs) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // The period of the last start (the initial period before any).
    virtual int getPeriod() const = 0;
    virtual const UniStr& getName() const = 0;
};

// Makes the retry timers of media. The process's factory runs them on the
// process's timer thread; tests hand a medium one that moves with a manual
// clock, so retries are tested without sleeping.
class TlcRetryTimerFactory {
public:
    virtual ~TlcRetryTimerFactory() = default;

    virtual std::unique_ptr<TlcRetryTimer> create(const UniStr& name, int initialPeriodMs,
                                                  std::function<void()> action) = 0;

    // UniTimer on the process's "TimerManager" thread; never destroyed.
    static TlcRetryTimerFactory* system();
};

// Destroys the timer while its member still names it: the destruction waits
// for an action in progress, and actions read their timer through the
// member, which a reset would have emptied first. The member is empty after.
inline void destroyRetryTimerWhileNamed(std::unique_ptr<TlcRetryTimer>& timer) {
    delete timer.get();
    (void)timer.release();
}
