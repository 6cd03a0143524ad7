#pragma once

#include <atomic>
#include <cstdint>

#include "base/event/EvEvent.h"
#include "base/event/EvEventProducer.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "base/time/UniClock.h"

class UniTimerManager;
struct UniTimerNode;

// The kind of a timer's firing: "TimerFired", no parameters.
class UniTimerEvDesc : public EvNullEventDescriptor {
public:
    static constexpr uint32_t kId = 0x71E38971;

    uint32_t getId() const override { return kId; }
    const char* getName() const override { return "TimerFired"; }
};

// The event a timer raises: source = the timer, value = the firing time in
// milliseconds of the monotonic clock (cut to 32 bits). No parameters.
class UniTimerEv : public EvEvent {
public:
    UniTimerEv(void* timer, EvEventDescriptor* descriptor) : EvEvent(timer, descriptor, 0) {}

    const void* getParamData(int) const override { return nullptr; }
};

// A named timeout: once started it raises "TimerFired" to its listeners when
// its period has elapsed, once (one-shot) or again every period (periodic).
// All timers of the process are fired, one at a time in due order, by the one
// "TimerManager" thread; listeners run there, with the timer's producer mutex
// held, and may stop, restart or re-period their own timer from onEvent.
//
// Times are MillisecondClock::monotonicNowMs(), the monotonic clock held in
// 32 bits; they wrap about every 49.7 days, which ordering and waits allow for. A periodic
// timer's next period counts from its firing, so lateness is not made up.
//
// A timer must not be destroyed from inside its own listener.
class UniTimer : public EvEventProducer {
public:
    // A null manager means the process's (UniTimerManager::getInstance());
    // tests hand in one of their own.
    UniTimer(const char* name, int periodMs, bool periodic, UniTimerManager* manager = nullptr);
    UniTimer(const UniStrAbstract& name, int periodMs, bool periodic,
             UniTimerManager* manager = nullptr);
    // Stops the timer and waits until a firing in progress on the manager
    // thread has returned; then removes all listeners.
    ~UniTimer() override;

    // Starts a stopped timer: the period begins now. False when running.
    bool start();
    // Stops a running timer; nothing for a stopped one.
    void stop();
    // stop(), then start(): the period begins again now.
    bool restart();
    // Stores the period; a running timer becomes due at the start of its
    // current period plus ms (at once when that has passed).
    bool setPeriod(int ms);
    int getPeriod() const { return periodMs_.load(std::memory_order_relaxed); }
    bool isPeriodic() const { return periodic_; }
    bool isRunning() const;
    // Milliseconds since the current period began; 0 when stopped.
    int getElapsed() const;
    const UniStr& getName() const { return name_; }
    const EvEventDescriptor* getDescriptor() const { return &descriptor_; }

    // Called by the manager thread only: raises the event with nowMs. A timer
    // stopped since the manager picked it fires no more.
    void fire(uint32_t nowMs);

private:
    friend class UniTimerManager;

    UniTimerManager& manager_;
    UniTimerNode* managerNode_ = nullptr;  // the manager's entry while scheduled, under its mutex
    UniStr name_;
    std::atomic<int> periodMs_;
    const bool periodic_;
    bool stopped_ = true;
    uint32_t startMs_ = 0;
    UniTimerEv* event_ = nullptr;  // one reference; raised at every firing
    mutable UniMutex timerMutex_;  // stopped_, startMs_ and scheduling
    UniClock clock_;
    UniTimerEvDesc descriptor_;
};
