#include "chat/xmpp/EventLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/time/MillisecondClock.h"

namespace xmpp {

namespace event_loop {

// Whether the 32-bit tick a is at or after b (the tick may wrap).
bool reached(uint32_t now, uint32_t due) {
    return static_cast<int32_t>(now - due) >= 0;
}

}  // namespace event_loop

Timer::Timer(EventLoop& loop, int delayMs) : loop_(loop), delayMs_(std::max(delayMs, 0)) {}

Timer::~Timer() {
    stop();
}

void Timer::start() {
    stop();
    dueMs_ = loop_.nowMs() + static_cast<uint32_t>(delayMs_);
    running_ = true;
    loop_.addTimer(this);
}

void Timer::stop() {
    if (!running_) return;
    running_ = false;
    loop_.removeTimer(this);
}

EventLoop::EventLoop(MillisecondClock* clock)
    : clock_(MillisecondClock::orMonotonic(clock)),
      wakeDescriptor_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

EventLoop::~EventLoop() {
    for (Timer* timer : timers_) timer->running_ = false;
    if (wakeDescriptor_ >= 0) close(wakeDescriptor_);
}

uint32_t EventLoop::nowMs() const {
    return clock_->nowMs();
}

void EventLoop::post(std::function<void()> call) {
    {
        std::lock_guard<std::mutex> guard(postedLock_);
        posted_.push_back(std::move(call));
    }
    wake();
}

void EventLoop::wake() {
    const uint64_t one = 1;
    if (wakeDescriptor_ >= 0) {
        ssize_t written;
        do {
            written = write(wakeDescriptor_, &one, sizeof(one));
        } while (written < 0 && errno == EINTR);
    }
}

void EventLoop::watch(int descriptor, std::function<void()> onReadable) {
    if (descriptor >= 0) watched_[descriptor] = std::move(onReadable);
}

void EventLoop::unwatch(int descriptor) {
    watched_.erase(descriptor);
}

void EventLoop::addTimer(Timer* timer) {
    timers_.push_back(timer);
}

void EventLoop::removeTimer(Timer* timer) {
    timers_.erase(std::remove(timers_.begin(), timers_.end(), timer), timers_.end());
}

bool EventLoop::runPosted() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> guard(postedLock_);
        batch.swap(posted_);
    }
    for (std::function<void()>& call : batch) {
        if (call) call();
    }
    return !batch.empty();
}

void EventLoop::runDueTimers() {
    // One at a time: a tick may start, stop or destroy other timers.
    for (;;) {
        const uint32_t now = nowMs();
        Timer* due = nullptr;
        for (Timer* timer : timers_) {
            if (event_loop::reached(now, timer->dueMs_) &&
                (due == nullptr || static_cast<int32_t>(timer->dueMs_ - due->dueMs_) < 0)) {
                due = timer;
            }
        }
        if (due == nullptr) return;
        due->running_ = false;
        removeTimer(due);
        if (due->onTick) {
            // The tick may destroy the timer itself: call a copy.
            const std::function<void()> tick = due->onTick;
            tick();
        }
    }
}

int EventLoop::waitBound(int maxWaitMs) const {
    int bound = std::max(maxWaitMs, 0);
    const uint32_t now = nowMs();
    for (const Timer* timer : timers_) {
        const int32_t left = static_cast<int32_t>(timer->dueMs_ - now);
        bound = std::min(bound, std::max<int32_t>(left, 0));
    }
    return bound;
}

void EventLoop::runOnce(int maxWaitMs) {
    runPosted();
    runDueTimers();
    if (idleCall_) idleCall_();
    std::vector<pollfd>& descriptors = descriptors_;
    descriptors.clear();
    descriptors.push_back({wakeDescriptor_, POLLIN, 0});
    for (const auto& [descriptor, call] : watched_) descriptors.push_back({descriptor, POLLIN, 0});
    {
        std::lock_guard<std::mutex> guard(postedLock_);
        if (!posted_.empty()) maxWaitMs = 0;
    }
    const int ready = poll(descriptors.data(), descriptors.size(), waitBound(maxWaitMs));
    if (ready <= 0) return;
    if (descriptors[0].revents != 0) {
        uint64_t count;
        while (read(wakeDescriptor_, &count, sizeof(count)) > 0) {
        }
    }
    for (size_t i = 1; i < descriptors.size(); ++i) {
        if (descriptors[i].revents == 0) continue;
        // A call may unwatch (or close) other descriptors: look each one up again.
        auto found = watched_.find(descriptors[i].fd);
        if (found == watched_.end()) continue;
        const std::function<void()> call = found->second;
        if (call) call();
    }
}

void EventLoop::run(const std::function<bool()>& stopRequested) {
    while (!stopRequested()) runOnce(kMaxWaitMs);
    // What was posted before the stop still runs here: an owner posts the
    // destruction of what lives on this thread (the client, its TLS session,
    // the timers) and then stops it. Left out, that work ran nowhere or on
    // the owner's thread, and the TLS session of a failed login leaked. A
    // call may post more (a client's last report); the rounds are bounded.
    for (int round = 0; round < kDrainRounds && runPosted(); ++round) {
    }
}

}  // namespace xmpp
