#include "sip/transaction/SIPTransactionTimers.h"

#include <mutex>
#include <utility>

#include "base/event/EvEvent.h"

namespace {

constexpr const char* kNames[SIPTransactionTimers::SLOT_COUNT] = {
    "TimerA (UDP INVITE req retransmit interval)",
    "TimerB (INVITE transaction timeout)",
    "TimerD (UDP Wait time for res retransmit)",
    "TimerE (UDP Non-INVITE req retransmit interval)",
    "TimerF (Non-INVITE transaction timeout)",
    "TimerG (INVITE res retransmit interval)",
    "TimerH (Wait time for ACK receipt)",
    "TimerI (UDP Wait time for ACK retransmit)",
    "TimerJ (UDP Wait time for Non-INVITE req retransmit)",
    "TimerK (UDP Wait time for res retransmit)",
};

int index(SIPTimerId id) {
    return static_cast<int>(id);
}

}  // namespace

SIPTransactionTimers::SIPTransactionTimers(SIPTimerSource* source, EvEventListener* listener,
                                           SIPTransactionKind kind, int inviteTimeoutCount,
                                           int nonInviteTimeoutCount) {
    SIPTimerSource* timers = SIPTimerSource::orSystem(source);
    // A count that is not positive (or absurdly large) would make a timer that
    // fires without pause or never; such a count falls back to 64 x T1.
    auto checked = [](int count) { return count > 0 && count <= kMaxTimeoutCount ? count : 64; };
    const int n = checked(inviteTimeoutCount) * T1_MS;
    const int m = checked(nonInviteTimeoutCount) * T1_MS;
    auto make = [&](SIPTimerId id, int periodMs) {
        timers_[index(id)] = timers->createTimer(kNames[index(id)], periodMs, listener);
    };
    switch (kind) {
        case SIPTransactionKind::ICT:
            make(SIPTimerId::A, T1_MS);
            make(SIPTimerId::B, n);
            make(SIPTimerId::D, TIMER_D_MS);
            break;
        case SIPTransactionKind::NICT:
            make(SIPTimerId::E, T1_MS);
            make(SIPTimerId::F, m);
            make(SIPTimerId::K, TIMER_K_MS);
            break;
        case SIPTransactionKind::IST:
            make(SIPTimerId::G, T1_MS);
            make(SIPTimerId::H, m);
            make(SIPTimerId::I, TIMER_I_MS);
            break;
        case SIPTransactionKind::NIST:
            make(SIPTimerId::J, m);
            break;
    }
}

SIPTransactionTimers::~SIPTransactionTimers() {
    deleteAll();
}

const char* SIPTransactionTimers::name(SIPTimerId id) {
    const int i = index(id);
    return (i >= 0 && i < SLOT_COUNT) ? kNames[i] : "?";
}

SIPTimer* SIPTransactionTimers::slot(SIPTimerId id) const {
    const int i = index(id);
    return (i >= 0 && i < SLOT_COUNT) ? timers_[i].get() : nullptr;
}

bool SIPTransactionTimers::has(SIPTimerId id) const {
    std::lock_guard<UniMutex> guard(mutex_);
    return slot(id) != nullptr;
}

void SIPTransactionTimers::start(SIPTimerId id, int periodMs) {
    std::lock_guard<UniMutex> guard(mutex_);
    SIPTimer* timer = slot(id);
    if (timer == nullptr) return;
    timer->stop();
    timer->setPeriod(periodMs);
    timer->start();
}

void SIPTransactionTimers::stop(SIPTimerId id) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (SIPTimer* timer = slot(id)) timer->stop();
}

void SIPTransactionTimers::setPeriod(SIPTimerId id, int periodMs) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (SIPTimer* timer = slot(id)) timer->setPeriod(periodMs);
}

int SIPTransactionTimers::getPeriod(SIPTimerId id) const {
    std::lock_guard<UniMutex> guard(mutex_);
    SIPTimer* timer = slot(id);
    return timer != nullptr ? timer->getPeriod() : 0;
}

int SIPTransactionTimers::getElapsed(SIPTimerId id) const {
    std::lock_guard<UniMutex> guard(mutex_);
    SIPTimer* timer = slot(id);
    return timer != nullptr ? timer->getElapsed() : 0;
}

bool SIPTransactionTimers::isRunning(SIPTimerId id) const {
    std::lock_guard<UniMutex> guard(mutex_);
    SIPTimer* timer = slot(id);
    return timer != nullptr && timer->isRunning();
}

void SIPTransactionTimers::stopAll() {
    std::lock_guard<UniMutex> guard(mutex_);
    for (auto& timer : timers_) {
        if (timer) timer->stop();
    }
}

void SIPTransactionTimers::deleteAll() {
    std::unique_ptr<SIPTimer> doomed[SLOT_COUNT];
    {
        std::lock_guard<UniMutex> guard(mutex_);
        for (int i = 0; i < SLOT_COUNT; ++i) doomed[i] = std::move(timers_[i]);
    }
    // Destroyed outside the lock: a timer's destruction waits for a firing in
    // progress, whose listener may be inside identify().
    for (auto& timer : doomed) {
        if (timer) timer->stop();
        timer.reset();
    }
}

bool SIPTransactionTimers::identify(const EvEvent* event, SIPTimerId* id) const {
    if (event == nullptr) return false;
    std::lock_guard<UniMutex> guard(mutex_);
    for (int i = 0; i < SLOT_COUNT; ++i) {
        if (timers_[i] && timers_[i]->eventSource() == event->getSource()) {
            if (id != nullptr) *id = static_cast<SIPTimerId>(i);
            return true;
        }
    }
    return false;
}
