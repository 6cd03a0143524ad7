#include "sip/transaction/SIPTimer.h"

#include <climits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/container/IndexedHeap.h"
#include "base/event/EvEventListener.h"
#include "base/thread/UniThread.h"
#include "base/time/MillisecondClock.h"
#include "base/time/UniTimer.h"

namespace {

class RuntimeSIPTimer;

// The process's transaction timers. They ride on one runtime timer, which is
// due when the earliest of them is; its firing raises, one at a time on the
// runtime's timer thread, the event of each transaction timer that is due.
// A transaction timer so costs about a hundred bytes instead of a runtime
// timer of its own (some 800): under an OPTIONS load hundreds of thousands
// of transactions wait out Timer J.
//
// Lock order: the source's mutex, then the runtime timer's own locks. The
// runtime timer raises its event without its own locks held, and listeners
// run with none of the source's.
class RuntimeSIPTimerSource : public SIPTimerSource, public EvEventListener {
public:
    RuntimeSIPTimerSource() : wake_("SIPTransactionTimers", 0, false) { wake_.addListener(this); }

    std::unique_ptr<SIPTimer> createTimer(const char* name, int periodMs,
                                          EvEventListener* listener) override;
    // The runtime timer fired (timer thread): raise what is due.
    void onEvent(EvEvent* event) override;

    UniMutex& mutex() { return mutex_; }
    // Under mutex(): (un)lists a started timer in due order.
    void schedule(RuntimeSIPTimer* timer, int64_t dueMs);
    void unschedule(RuntimeSIPTimer* timer);
    // Returns once the timer's event is not being raised, unless asked from
    // the thread raising it.
    void waitWhileFiring(const RuntimeSIPTimer* timer);
    // The shared copy of a timer name.
    static const UniStr& internName(const char* name);

private:
    static constexpr size_t kNotListed = static_cast<size_t>(-1);

    // Earliest due first; among equal due times the earlier scheduled.
    struct HeapOrder {
        static bool before(const RuntimeSIPTimer* a, const RuntimeSIPTimer* b);
        static size_t& slot(RuntimeSIPTimer* timer);
    };
    // Under mutex(): the runtime timer is made due no later than the earliest
    // listed timer.
    void rearm(int64_t nowMs);

    UniMutex mutex_;
    IndexedHeap<RuntimeSIPTimer, HeapOrder> heap_;
    uint64_t nextOrder_ = 0;
    const RuntimeSIPTimer* firing_ = nullptr;
    UniThreadId firingThread_{};
    int64_t armedDueMs_ = INT64_MAX;
    UniTimer wake_;
};

class RuntimeSIPTimer : public SIPTimer {
public:
    RuntimeSIPTimer(RuntimeSIPTimerSource& source, const char* name, int periodMs,
                    EvEventListener* listener)
        : source_(source),
          name_(RuntimeSIPTimerSource::internName(name)),
          listener_(listener),
          event_(new UniTimerEv(this, descriptor())),
          periodMs_(periodMs) {}
    ~RuntimeSIPTimer() override {
        stop();
        source_.waitWhileFiring(this);
        event_->release();
    }

    void start() override {
        std::lock_guard<UniMutex> guard(source_.mutex());
        if (running_) return;
        running_ = true;
        startMs_ = MillisecondClock::monotonicNowMs64();
        source_.schedule(this, startMs_ + periodMs_.load());
    }
    void stop() override {
        std::lock_guard<UniMutex> guard(source_.mutex());
        if (!running_) return;
        running_ = false;
        source_.unschedule(this);
    }
    void setPeriod(int ms) override {
        periodMs_.store(ms);
        std::lock_guard<UniMutex> guard(source_.mutex());
        if (!running_) return;
        source_.unschedule(this);
        source_.schedule(this, startMs_ + ms);
    }
    int getPeriod() const override { return periodMs_.load(); }
    int getElapsed() const override {
        std::lock_guard<UniMutex> guard(source_.mutex());
        if (!running_) return 0;
        return static_cast<int>(MillisecondClock::monotonicNowMs64() - startMs_);
    }
    bool isRunning() const override {
        std::lock_guard<UniMutex> guard(source_.mutex());
        return running_;
    }
    const UniStr& getName() const override { return name_; }
    const void* eventSource() const override { return this; }

private:
    friend class RuntimeSIPTimerSource;

    static EvEventDescriptor* descriptor() {
        static UniTimerEvDesc* shared = new UniTimerEvDesc();
        return shared;
    }

    RuntimeSIPTimerSource& source_;
    const UniStr& name_;
    EvEventListener* listener_;
    UniTimerEv* event_;  // one reference; raised at every firing
    std::atomic<int> periodMs_;
    // Under the source's mutex.
    bool running_ = false;
    int64_t startMs_ = 0;
    int64_t dueMs_ = 0;
    uint64_t order_ = 0;
    size_t heapIndex_ = static_cast<size_t>(-1);
};

std::unique_ptr<SIPTimer> RuntimeSIPTimerSource::createTimer(const char* name, int periodMs,
                                                             EvEventListener* listener) {
    return std::make_unique<RuntimeSIPTimer>(*this, name, periodMs, listener);
}

const UniStr& RuntimeSIPTimerSource::internName(const char* name) {
    // A handful of names (one per RFC 3261 timer), kept for the process's life.
    static std::mutex* lock = new std::mutex();
    static auto* names = new std::map<std::string, UniStr*>();
    std::lock_guard<std::mutex> guard(*lock);
    UniStr*& shared = (*names)[name != nullptr ? name : ""];
    if (shared == nullptr) shared = new UniStr(name);
    return *shared;
}

bool RuntimeSIPTimerSource::HeapOrder::before(const RuntimeSIPTimer* a, const RuntimeSIPTimer* b) {
    return a->dueMs_ != b->dueMs_ ? a->dueMs_ < b->dueMs_ : a->order_ < b->order_;
}

size_t& RuntimeSIPTimerSource::HeapOrder::slot(RuntimeSIPTimer* timer) {
    return timer->heapIndex_;
}

void RuntimeSIPTimerSource::schedule(RuntimeSIPTimer* timer, int64_t dueMs) {
    if (timer->heapIndex_ != kNotListed) return;
    timer->dueMs_ = dueMs;
    timer->order_ = nextOrder_++;
    heap_.push(timer);
    if (heap_.front() == timer) rearm(MillisecondClock::monotonicNowMs64());
}

void RuntimeSIPTimerSource::unschedule(RuntimeSIPTimer* timer) {
    // The runtime timer stays armed: a wake-up with nothing due re-arms it.
    const size_t index = timer->heapIndex_;
    if (index == kNotListed) return;
    heap_.removeAt(index);
    timer->heapIndex_ = kNotListed;
}

void RuntimeSIPTimerSource::rearm(int64_t nowMs) {
    if (heap_.empty()) return;
    const int64_t due = heap_.front()->dueMs_;
    if (due >= armedDueMs_) return;
    armedDueMs_ = due;
    const int64_t delay = due > nowMs ? due - nowMs : 0;
    wake_.stop();
    wake_.setPeriod(static_cast<int>(delay < INT_MAX ? delay : INT_MAX));
    wake_.start();
}

void RuntimeSIPTimerSource::onEvent(EvEvent*) {
    for (;;) {
        EvEventListener* listener = nullptr;
        UniTimerEv* event = nullptr;
        int64_t now = 0;
        {
            std::lock_guard<UniMutex> guard(mutex_);
            firing_ = nullptr;
            now = MillisecondClock::monotonicNowMs64();
            if (heap_.empty() || heap_.front()->dueMs_ > now) {
                armedDueMs_ = INT64_MAX;
                rearm(now);
                return;
            }
            // Periodic: the next period counts from this firing.
            RuntimeSIPTimer* timer = heap_.front();
            const int period = timer->periodMs_.load();
            timer->startMs_ = now;
            timer->dueMs_ = now + (period > 0 ? period : 1);
            timer->order_ = nextOrder_++;
            heap_.frontMovedLater();
            firing_ = timer;
            firingThread_ = UniThread::getCurrentThreadId();
            listener = timer->listener_;
            event = timer->event_;
        }
        event->setValue(static_cast<int>(static_cast<uint32_t>(now)));
        listener->onEvent(event);
    }
}

void RuntimeSIPTimerSource::waitWhileFiring(const RuntimeSIPTimer* timer) {
    for (;;) {
        {
            std::lock_guard<UniMutex> guard(mutex_);
            if (firing_ != timer) return;
            if (UniThread::isSameThread(UniThread::getCurrentThreadId(), firingThread_)) return;
        }
        UniThread::sleepMs(1);
    }
}

}  // namespace

SIPTimerSource* SIPTimerSource::system() {
    static RuntimeSIPTimerSource* source = new RuntimeSIPTimerSource();
    return source;
}
