#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "base/time/MillisecondClock.h"

class TlcEndpoint;
class UniLogger;

// One event subscription (RFC 3265 SUBSCRIBE/NOTIFY) as subscriber (this
// endpoint subscribed to a remote party) or notifier (a remote party
// subscribed to this endpoint's presence). The protocol subclass sends and
// receives the messages and calls the state operations; the endpoint lists
// the subscription and checks it every 500 ms.
//
// State changes and protocol calls happen under the subscription's mutex, and
// the endpoint (so its listener) is told while it is held: a listener must not
// wait on another thread that changes this subscription.
class TlcSubscription : public ReferencedObject {
public:
    enum Role : int32_t { ROLE_SUBSCRIBER = 0, ROLE_NOTIFIER = 1 };
    enum State : int32_t {
        STATE_NONE = 0,
        STATE_INACTIVE = 1,
        STATE_PENDING = 2,
        STATE_ACTIVE = 3,
        STATE_TERMINATED = 4,
    };
    enum Reason : int32_t {
        REASON_NONE = 0,
        REASON_SUBSCRIBED = 1,
        REASON_REFRESHED = 2,
        REASON_UNSUBSCRIBED = 3,
        REASON_DEACTIVATED = 4,
        REASON_PROBATION = 5,
        REASON_REJECTED = 6,
        REASON_TIMEOUT = 7,
        REASON_GIVEUP = 8,
        REASON_NORESOURCE = 9,
    };
    enum PresenceStatus : int32_t {
        PRESENCE_NONE = 0,
        PRESENCE_OPEN = 1,
        PRESENCE_INACTIVE = 2,
        PRESENCE_INUSE = 3,
        PRESENCE_CLOSED = 4,
    };

    // The endpoint is not counted; its clock times the grants.
    TlcSubscription(TlcEndpoint* endpoint, int32_t role, const UniStr& localUri,
                    const UniStr& remoteUri, const UniStr& event);

    UniStr toString() const;
    // remoteUri equals the text exactly.
    virtual bool matchesRemote(const UniStr& uri) const;

    bool subscribe(int32_t seconds);
    bool unsubscribe(int32_t reason);
    void terminate(int32_t reason);
    void onSubStateACTIVE(uint32_t grantedSeconds);
    void setPresence(int32_t status, const UniStr& note);
    // The same for callers that hold the mutex already.
    void setPresenceLocked(int32_t status, const UniStr& note);
    void setAutoRefresh(bool on) { autoRefresh_.store(on); }
    bool isAutoRefresh() const { return autoRefresh_.load(); }
    // Whole seconds left of the last grant, 0 when none or run out.
    int32_t remainingSeconds() const;

    int32_t getId() const { return id_; }
    int32_t getRole() const { return role_; }
    int32_t getState() const { return state_.load(); }
    int32_t getReason() const { return reason_.load(); }
    int32_t getPresenceStatus() const { return presenceStatus_.load(); }
    UniStr getPresenceNote() const;
    uint32_t getGrantedDuration() const { return grantedDuration_.load(); }
    int32_t getRequestedDuration() const { return requestedDuration_.load(); }
    const UniStr& getLocalUri() const { return localUri_; }
    const UniStr& getRemoteUri() const { return remoteUri_; }
    const UniStr& getEvent() const { return event_; }
    TlcEndpoint* getEndpoint() const { return endpoint_; }

    static const char* roleName(int32_t role);
    static const char* stateName(int32_t state);
    static const char* reasonName(int32_t reason);
    static const char* presenceStatusName(int32_t status);
    // Case-insensitive; 0 when nothing matches.
    static int32_t parseRole(const char* text);
    static int32_t parseState(const char* text);
    static int32_t parseReason(const char* text);
    static int32_t parsePresenceStatus(const char* text);

protected:
    // Logs, then takes and releases the mutex so that an operation still
    // running on another thread finishes first.
    ~TlcSubscription() override;

    // The protocol.
    virtual bool doSubscribe(int32_t seconds) = 0;
    virtual bool doUnsubscribe(int32_t reason) = 0;
    virtual void doNotify() = 0;
    virtual void onStateChanged(int32_t state, int32_t reason) = 0;

    UniMutex& getMutex() const { return mutex_; }
    UniLogger* getLogger() const { return logger_; }

private:
    // Under mutex_.
    void setState(int32_t state, int32_t reason);
    uint32_t nowMs() const;

    const int32_t id_;
    std::atomic<uint32_t> grantedDuration_{0};
    std::atomic<int32_t> requestedDuration_{0};
    mutable UniMutex mutex_;
    const int32_t role_;
    std::atomic<int32_t> state_{STATE_NONE};
    std::atomic<int32_t> reason_{REASON_NONE};
    std::atomic<int32_t> presenceStatus_{PRESENCE_NONE};
    UniStr presenceNote_;  // under mutex_
    std::atomic<bool> autoRefresh_{false};
    std::atomic<uint32_t> grantedAtMs_{0};
    bool everGranted_ = false;  // under mutex_: a grant above 0 arrived once
    TlcEndpoint* const endpoint_;
    const UniStr localUri_;
    const UniStr remoteUri_;
    const UniStr event_;
    UniLogger* const logger_;
};
