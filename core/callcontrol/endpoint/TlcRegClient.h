#pragma once

#include <atomic>
#include <cstdint>

#include "base/event/EvEventListener.h"
#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"

class TlcEndpoint;
class UniLogger;
class UniTimer;
class UniTimerManager;

// The state of one registration: this endpoint's own with a registrar
// (TlcRegClientLocal) or a remote endpoint's with the built-in registrar. The
// protocol code moves it through the states and uses its one timer for
// refreshes and expiries; the endpoint lists it and reports its changes.
//
// Read and written from endpoint threads, the registrar's thread and the
// timer's delivery: the plain fields are atomics. The timer's start and stop
// are safe from any thread.
class TlcRegClient : public ReferencedObject, public EvEventListener {
public:
    enum State : int32_t {
        CREATED = 0,
        REGISTERING = 1,
        REGISTERED = 2,
        UNREGISTERING = 3,
        UNREGISTERED = 4,
    };
    enum UnregistrationReason : int32_t {
        UNREGISTRATION_REASON_EXPIRED = 1,
        UNREGISTRATION_REASON_REQUESTTIMEOUT = 2,
        UNREGISTRATION_REASON_LOCAL = 3,
        UNREGISTRATION_REASON_REMOTE = 4,
        UNREGISTRATION_REASON_WRONGCREDENTIALS = 5,
        UNREGISTRATION_REASON_CONNECTION_LOST = 6,
    };
    static constexpr int kDefaultTimerPeriodMs = 60000;

    // timerManager: null means the process's (tests hand in their own).
    explicit TlcRegClient(TlcEndpoint* endpoint, UniTimerManager* timerManager = nullptr);

    // "TlcRegClient[%p], status[%s]" and, when UNREGISTERED, ", reason[%s]".
    virtual UniStr toString() const;
    // The timer expired: the subclass decides what that means.
    void onEvent(EvEvent* event) override = 0;

    TlcEndpoint* getEndpoint() const { return endpoint_; }
    int32_t getState() const { return state_.load(); }
    void setState(int32_t state) { state_.store(state); }
    int32_t getUnregistrationReason() const { return unregistrationReason_.load(); }
    int32_t getExpirySeconds() const { return expirySeconds_.load(); }
    uint32_t getRegisteredAtMs() const { return registeredAtMs_.load(); }

    // REGISTERED for expirySeconds from now; the timer restarted with that period.
    void setRegistered(int32_t expirySeconds);
    // UNREGISTERED with the reason; the timer stopped.
    void setUnregistered(int32_t reason);
    void restartTimer(int seconds);
    void stopTimer();
    // Stops and deletes the timer (before unregistering, when the endpoint
    // lets the client go).
    void deleteTimer();
    // True when the timer exists and is stopped.
    bool isTimerStopped() const;
    // The timer's period in ms; -1 without a timer.
    int getTimerPeriodMs() const;
    bool isTimerRunning() const;

    static const char* stateName(int32_t state);
    static const char* reasonName(int32_t reason);

protected:
    // Stops and deletes the timer.
    ~TlcRegClient() override;

    UniLogger* getLogger() const { return logger_; }
    // Whether the event came from this client's timer.
    bool isOwnTimerEvent(const EvEvent* event) const;

private:
    TlcEndpoint* const endpoint_;  // not counted
    UniLogger* const logger_;
    std::atomic<int32_t> state_{CREATED};
    std::atomic<int32_t> unregistrationReason_{0};
    std::atomic<int32_t> expirySeconds_{-1};
    std::atomic<uint32_t> registeredAtMs_{0};
    std::atomic<UniTimer*> timer_{nullptr};
};

// This endpoint's own registration with a registrar; the protocol (SIP)
// supplies what the timer's expiry means.
class TlcRegClientLocal : public TlcRegClient {
public:
    using TlcRegClient::TlcRegClient;
};
