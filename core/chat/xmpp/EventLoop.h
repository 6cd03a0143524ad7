#pragma once

#include <poll.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class MillisecondClock;

namespace xmpp {

class EventLoop;

// A one-shot timer of an event loop: started and stopped on the loop's
// thread, it calls onTick there once its delay has passed (measured on the
// loop's clock). Stopping a timer that is not running does nothing; a timer
// destroyed while running never ticks.
class Timer {
public:
    Timer(EventLoop& loop, int delayMs);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void start();
    void stop();
    bool isRunning() const { return running_; }
    int getDelay() const { return delayMs_; }

    std::function<void()> onTick;

private:
    friend class EventLoop;
    EventLoop& loop_;
    const int delayMs_;
    uint32_t dueMs_ = 0;
    bool running_ = false;
};

// The thread of the XMPP layer runs one of these: calls posted from any
// thread in posting order, then the timers that are due, then the input of
// the descriptors it watches, waiting in one poll on those descriptors and a
// wake-up descriptor that posting signals. Nothing else delivers into it.
//
// post() and wake() may be called from any thread; everything else (timers,
// watches, run) belongs to the loop's thread.
class EventLoop {
public:
    // The longest single wait, so that a stop request and the transports'
    // housekeeping (an idle BOSH session's next request) are seen in time.
    static constexpr int kMaxWaitMs = 1000;

    // clock: the clock the timers measure (null: the monotonic clock).
    explicit EventLoop(MillisecondClock* clock = nullptr);
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Queues a call for the loop's thread and wakes it.
    void post(std::function<void()> call);
    // Wakes a waiting loop (a test that moved its clock).
    void wake();

    // Watching a descriptor for input; onReadable runs on the loop's thread
    // while the descriptor is readable (or closed). Watching again replaces
    // the call.
    void watch(int descriptor, std::function<void()> onReadable);
    void unwatch(int descriptor);
    // Called at every turn of the loop after the timers (input not needed),
    // so that a transport can do its housekeeping; empty clears it.
    void setIdleCall(std::function<void()> call) { idleCall_ = std::move(call); }

    // One turn: posted calls, due timers, then a wait of at most maxWaitMs
    // (shorter when a timer falls due first) and the input that arrived.
    void runOnce(int maxWaitMs);
    // Turns until stopRequested answers true (checked at every turn), then
    // runs the calls posted until then (and those they post, for at most
    // kDrainRounds rounds).
    void run(const std::function<bool()>& stopRequested);
    static constexpr int kDrainRounds = 16;

    uint32_t nowMs() const;

private:
    friend class Timer;
    void addTimer(Timer* timer);
    void removeTimer(Timer* timer);
    bool runPosted();
    void runDueTimers();
    int waitBound(int maxWaitMs) const;

    MillisecondClock* clock_;
    int wakeDescriptor_ = -1;
    std::mutex postedLock_;
    std::deque<std::function<void()>> posted_;
    std::vector<Timer*> timers_;
    std::map<int, std::function<void()>> watched_;
    // Reused by every turn's poll.
    std::vector<pollfd> descriptors_;
    std::function<void()> idleCall_;
};

}  // namespace xmpp
