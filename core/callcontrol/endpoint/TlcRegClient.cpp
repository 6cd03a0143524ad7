#include "callcontrol/endpoint/TlcRegClient.h"

#include <cstdio>

#include "base/event/EvEvent.h"
#include "base/logging/UniLogger.h"
#include "base/time/UniTimer.h"
#include "callcontrol/endpoint/TlcEndpoint.h"

namespace {

constexpr const char* kRegClientTimerName = "Remote endpoint registration timer";

}  // namespace

TlcRegClient::TlcRegClient(TlcEndpoint* endpoint, UniTimerManager* timerManager)
    : endpoint_(endpoint),
      logger_(endpoint != nullptr ? endpoint->getLogger()
                                  : UniLogger::getLogger("libquenbittlc.TlcEndpoint")) {
    auto* timer = new UniTimer(kRegClientTimerName, kDefaultTimerPeriodMs, false, timerManager);
    timer->addListener(this);
    timer_.store(timer);
}

TlcRegClient::~TlcRegClient() {
    deleteTimer();
}

UniStr TlcRegClient::toString() const {
    char text[160];
    const int32_t state = getState();
    if (state == UNREGISTERED) {
        std::snprintf(text, sizeof text, "TlcRegClient[%p], status[%s], reason[%s]",
                      static_cast<const void*>(this), stateName(state),
                      reasonName(getUnregistrationReason()));
    } else {
        std::snprintf(text, sizeof text, "TlcRegClient[%p], status[%s]",
                      static_cast<const void*>(this), stateName(state));
    }
    return UniStr(text);
}

void TlcRegClient::setRegistered(int32_t expirySeconds) {
    state_.store(REGISTERED);
    expirySeconds_.store(expirySeconds);
    MillisecondClock* clock = endpoint_ != nullptr ? endpoint_->getClock() : nullptr;
    registeredAtMs_.store(MillisecondClock::orMonotonic(clock)->nowMs());
    restartTimer(expirySeconds);
}

void TlcRegClient::setUnregistered(int32_t reason) {
    state_.store(UNREGISTERED);
    unregistrationReason_.store(reason);
    stopTimer();
}

void TlcRegClient::restartTimer(int seconds) {
    UniTimer* timer = timer_.load();
    if (timer == nullptr) return;
    timer->stop();
    timer->setPeriod(seconds * 1000);
    timer->start();
}

void TlcRegClient::stopTimer() {
    if (UniTimer* timer = timer_.load()) timer->stop();
}

void TlcRegClient::deleteTimer() {
    UniTimer* timer = timer_.exchange(nullptr);
    if (timer == nullptr) return;
    timer->stop();
    timer->removeListener(this);
    delete timer;
}

bool TlcRegClient::isTimerStopped() const {
    UniTimer* timer = timer_.load();
    return timer != nullptr && !timer->isRunning();
}

bool TlcRegClient::isTimerRunning() const {
    UniTimer* timer = timer_.load();
    return timer != nullptr && timer->isRunning();
}

int TlcRegClient::getTimerPeriodMs() const {
    UniTimer* timer = timer_.load();
    return timer != nullptr ? timer->getPeriod() : -1;
}

bool TlcRegClient::isOwnTimerEvent(const EvEvent* event) const {
    return event != nullptr && event->getSource() == timer_.load();
}

const char* TlcRegClient::stateName(int32_t state) {
    switch (state) {
        case CREATED:
            return "CREATED";
        case REGISTERING:
            return "REGISTERING";
        case REGISTERED:
            return "REGISTERED";
        case UNREGISTERING:
            return "UNREGISTERING";
        case UNREGISTERED:
            return "UNREGISTERED";
        default:
            return "UNKNOWN";
    }
}

const char* TlcRegClient::reasonName(int32_t reason) {
    switch (reason) {
        case UNREGISTRATION_REASON_EXPIRED:
            return "UNREGISTRATION_REASON_EXPIRED";
        case UNREGISTRATION_REASON_REQUESTTIMEOUT:
            return "UNREGISTRATION_REASON_REQUESTTIMEOUT";
        case UNREGISTRATION_REASON_LOCAL:
            return "UNREGISTRATION_REASON_LOCAL";
        case UNREGISTRATION_REASON_REMOTE:
            return "UNREGISTRATION_REASON_REMOTE";
        case UNREGISTRATION_REASON_WRONGCREDENTIALS:
            return "UNREGISTRATION_REASON_WRONGCREDENTIALS";
        case UNREGISTRATION_REASON_CONNECTION_LOST:
            return "UNREGISTRATION_REASON_CONNECTION_LOST";
        default:
            return "UNREGISTRATION_REASON_UNKNOWN";
    }
}
