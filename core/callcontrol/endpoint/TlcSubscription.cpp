#include "callcontrol/endpoint/TlcSubscription.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "base/logging/UniLogger.h"
#include "callcontrol/endpoint/TlcEndpoint.h"

namespace {

constexpr const char* kSubscriptionLoggerName = "libquenbittlc.TlcSubscription";
constexpr const char* kUnknownSubscriptionName = "?";

std::atomic<int32_t> nextSubscriptionId{1};

constexpr const char* kRoleNames[] = {"Subscriber", "Notifier"};
// Indexed by value; 0 has no name.
constexpr const char* kSubStateNames[] = {nullptr, "inactive", "pending", "active", "terminated"};
constexpr const char* kReasonNames[] = {nullptr,       "subscribed", "refreshed", "unsubscribed",
                                        "deactivated", "probation",  "rejected",  "timeout",
                                        "giveup",      "noresource"};
constexpr const char* kPresenceNames[] = {nullptr, "open", "inactive", "inuse", "closed"};

template <size_t N>
const char* nameIn(const char* const (&names)[N], int32_t value) {
    if (value < 0 || static_cast<size_t>(value) >= N || names[value] == nullptr) {
        return kUnknownSubscriptionName;
    }
    return names[value];
}

template <size_t N>
int32_t parseIn(const char* const (&names)[N], const char* text) {
    if (text == nullptr) return 0;
    for (size_t i = 0; i < N; ++i) {
        if (names[i] != nullptr && strcasecmp(names[i], text) == 0) return static_cast<int32_t>(i);
    }
    return 0;
}

}  // namespace

TlcSubscription::TlcSubscription(TlcEndpoint* endpoint, int32_t role, const UniStr& localUri,
                                 const UniStr& remoteUri, const UniStr& event)
    : id_(nextSubscriptionId.fetch_add(1)),
      role_(role),
      endpoint_(endpoint),
      localUri_(localUri),
      remoteUri_(remoteUri),
      event_(event),
      logger_(UniLogger::getLogger(kSubscriptionLoggerName)) {
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("[%s] Created", toString().c_str());
    }
}

TlcSubscription::~TlcSubscription() {
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("[%s] Destroyed", toString().c_str());
    }
    mutex_.lock();
    mutex_.unlock();
}

UniStr TlcSubscription::toString() const {
    char text[512];
    std::snprintf(text, sizeof text,
                  "TlcSubscription id=%d event=%-10.10s type=%-10.10s state=%-10.10s "
                  "reason=%-15.15s remoteAddress=\"%s\"",
                  id_, event_.c_str(), roleName(role_), stateName(getState()),
                  reasonName(getReason()), remoteUri_.c_str());
    return UniStr(text);
}

bool TlcSubscription::matchesRemote(const UniStr& uri) const {
    return remoteUri_.equals(uri.c_str());
}

uint32_t TlcSubscription::nowMs() const {
    MillisecondClock* clock = endpoint_ != nullptr ? endpoint_->getClock() : nullptr;
    return MillisecondClock::orMonotonic(clock)->nowMs();
}

void TlcSubscription::setState(int32_t state, int32_t reason) {
    state_.store(state);
    reason_.store(reason);
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger_->debug("[%s] State changed", toString().c_str());
    }
    onStateChanged(state, reason);
    if (role_ == ROLE_NOTIFIER) {
        doNotify();
        if (endpoint_ != nullptr) endpoint_->notifySubscriptionState(this);
    } else if (role_ == ROLE_SUBSCRIBER) {
        if (endpoint_ != nullptr) endpoint_->notifySubscriptionState(this);
    }
}

bool TlcSubscription::subscribe(int32_t seconds) {
    requestedDuration_.store(seconds);
    if (getState() == STATE_PENDING) return false;
    std::lock_guard<UniMutex> guard(mutex_);
    if (!doSubscribe(seconds)) return false;
    setState(STATE_PENDING, REASON_NONE);
    return true;
}

bool TlcSubscription::unsubscribe(int32_t reason) {
    std::lock_guard<UniMutex> guard(mutex_);
    autoRefresh_.store(false);
    if (reason == REASON_NONE) {
        reason = role_ == ROLE_NOTIFIER ? REASON_NORESOURCE : REASON_UNSUBSCRIBED;
    }
    const bool result = doUnsubscribe(reason);
    grantedDuration_.store(0);
    setState(STATE_TERMINATED, reason);
    return result;
}

void TlcSubscription::terminate(int32_t reason) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (reason == REASON_NONE) {
        reason = role_ == ROLE_NOTIFIER ? REASON_NORESOURCE : REASON_UNSUBSCRIBED;
    }
    grantedDuration_.store(0);
    setState(STATE_TERMINATED, reason);
}

void TlcSubscription::onSubStateACTIVE(uint32_t grantedSeconds) {
    logger_->debug("[%s] onSubStateACTIVE: grantedDuration=%d", toString().c_str(),
                   static_cast<int>(grantedSeconds));
    std::lock_guard<UniMutex> guard(mutex_);
    grantedDuration_.store(grantedSeconds);
    if (grantedSeconds != 0) {
        const bool wasActive = getState() == STATE_ACTIVE;
        grantedAtMs_.store(nowMs());
        everGranted_ = true;
        setState(STATE_ACTIVE, wasActive ? REASON_REFRESHED : REASON_SUBSCRIBED);
    } else if (!everGranted_) {
        grantedAtMs_.store(0);
        setState(STATE_TERMINATED, REASON_NONE);
    }
}

void TlcSubscription::setPresence(int32_t status, const UniStr& note) {
    std::lock_guard<UniMutex> guard(mutex_);
    setPresenceLocked(status, note);
}

void TlcSubscription::setPresenceLocked(int32_t status, const UniStr& note) {
    presenceStatus_.store(status);
    presenceNote_ = note;
    if (role_ == ROLE_NOTIFIER) {
        doNotify();
    } else if (role_ == ROLE_SUBSCRIBER && endpoint_ != nullptr) {
        endpoint_->notifySubscriptionState(this);
    }
}

UniStr TlcSubscription::getPresenceNote() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return presenceNote_;
}

int32_t TlcSubscription::remainingSeconds() const {
    const uint32_t granted = grantedDuration_.load();
    if (granted == 0) return 0;
    const uint32_t elapsedSeconds = (nowMs() - grantedAtMs_.load()) / 1000;
    if (elapsedSeconds >= granted) return 0;
    return static_cast<int32_t>(std::min<uint32_t>(granted - elapsedSeconds, INT32_MAX));
}

const char* TlcSubscription::roleName(int32_t role) {
    return nameIn(kRoleNames, role);
}
const char* TlcSubscription::stateName(int32_t state) {
    return nameIn(kSubStateNames, state);
}
const char* TlcSubscription::reasonName(int32_t reason) {
    return nameIn(kReasonNames, reason);
}
const char* TlcSubscription::presenceStatusName(int32_t status) {
    return nameIn(kPresenceNames, status);
}
int32_t TlcSubscription::parseRole(const char* text) {
    return parseIn(kRoleNames, text);
}
int32_t TlcSubscription::parseState(const char* text) {
    return parseIn(kSubStateNames, text);
}
int32_t TlcSubscription::parseReason(const char* text) {
    return parseIn(kReasonNames, text);
}
int32_t TlcSubscription::parsePresenceStatus(const char* text) {
    return parseIn(kPresenceNames, text);
}
