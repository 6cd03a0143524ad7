#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/text/UniStr.h"
#include "calls/host/EndpointProvisioning.h"

class EndpointCore;
class TlcEpConfig;
class TlcRetryTimer;
class TlcRetryTimerFactory;
class UniLogger;

// What the endpoint handler does when its registration goes wrong: reads the
// carrier server's "#WORD#" events from the registration texts, follows an
// announced registrar redirect once (a second one is a loop), falls back to
// the HTTP tunnel, retries final failures after growing random delays and
// reinitialises the endpoint in carrier-server mode. It never initialises
// the endpoint itself: each recovery ends in a core event, so init and
// uninit run on the core's event thread.
//
// Threads: registration changes and redirects arrive on the endpoint's
// threads, the timers fire on the timer thread, the core's calls on its
// event thread; the state is under one mutex that is never held while
// calling out (provisioning, core, timers' actions).
class EndpointRecovery {
public:
    // Core events posted.
    static constexpr int CORE_EVENT_INIT_ENDPOINT = 1;
    static constexpr int CORE_EVENT_INIT_AFTER_RANDOM_DELAY = 11;
    static constexpr int CORE_EVENT_REINIT_ENDPOINT = 13;

    // parseRegistrationEvent's reasons.
    static constexpr int REASON_SEIZED = -2;
    static constexpr int REASON_DROPPED = -1;
    static constexpr int REASON_NONE = 0;
    static constexpr int REASON_SERVER_SHUTDOWN = 1;
    static constexpr int REASON_CONNECTION_RESET = 2;
    static constexpr int REASON_UNREACHABLE = 3;

    static constexpr int REINIT_MIN_MS = 50;
    static constexpr int REINIT_MAX_MS = 5000;
    static constexpr int REINIT_DEFAULT_MS = 60000;
    static constexpr int MAX_FAILURE_COUNT = 6;

    // What the recovery reads of, and does to, the handler's endpoint.
    struct Endpoint {
        std::function<int()> callCount;
        // Drops every call for a signalling failure.
        std::function<void()> dropAllCalls;
        std::function<bool()> tunnelMode;
        std::function<int()> applicationStatus;
        std::function<int()> successfulRegistrationsTotal;
        std::function<UniStr()> lastVerboseMessage;
    };
    // Uniform in low..high, both included.
    using RandomRange = std::function<int(int low, int high)>;

    // timers: null for the process's timer thread; random: empty for the
    // core's secure generator. The reinitialisation timer exists only when
    // the core is in carrier-server mode now.
    EndpointRecovery(EndpointCore* core, UniLogger* logger, Endpoint endpoint,
                     TlcRetryTimerFactory* timers = nullptr, RandomRange random = {});
    ~EndpointRecovery();

    EndpointRecovery(const EndpointRecovery&) = delete;
    EndpointRecovery& operator=(const EndpointRecovery&) = delete;

    // The reason a registration change carries (REASON_*), from the word
    // between the first two '#' of its text. successesSinceInit counts the
    // change itself when it is REGISTERED. Runs under the handler's status
    // lock, which the timers' actions take: what it decides to do to the
    // timer and the calls waits for afterRegistrationChange.
    int parseRegistrationEvent(int state, const UniStr& verbose, bool useRegistrar,
                               unsigned successesSinceInit);
    // Once the handler let go of its status lock: stops the retries and
    // drops the calls as the last change asked.
    void afterRegistrationChange();
    // A redirect was announced and not yet followed: the failure that comes
    // with it is not a registration failure.
    bool isRedirectDetected() const;

    // The registration failed before any success since init.
    void onRegistrationFailure(int reason);
    // The registration ended after a success since init.
    void onUnregistration(int reason);
    // The registrar answered our REGISTER with a redirect to host:port.
    void onRegistrationRedirectRequest(const UniStr& host, int port);
    void onFinalRegistrationFailure(int reason);

    // The core, after uninit, on its events 11 and 13.
    void startRandomReinitialization();
    void startReinitialization(int ms);

    // Carrier-server mode, redirected: the registrar (and the proxy when
    // used) become the stored redirect server when it is a valid target.
    void applyRedirectServer(TlcEpConfig& config);
    bool stickToRedirectedServer() const;

    // uninit: no retry outlives the endpoint.
    void stopRetryTimer();
    // The endpoint is destroyed.
    void stopReinitializationTimer();

    // A redirect target we hand to provisioning: a host name (RFC 1123
    // labels) or an IPv4 or IPv6 address, and a port in 1..65535.
    static bool isValidRedirectTarget(const UniStr& host, int port);

    // ---- what tests read ----
    int getFinalFailureCount() const;
    bool isRedirected() const;
    bool hasReinitializationTimer() const { return reinitTimer_ != nullptr; }
    bool isRetryTimerRunning() const;
    int getRetryPeriod() const;
    bool isReinitializationTimerRunning() const;
    int getReinitializationPeriod() const;

private:
    void redirectRegistration(int reason);
    void onRedirectedRegistrationFailure(int reason);
    // generation: the retries' generation when the retry timer fired, or
    // null; a retry cancelled meanwhile (by a success, a drop, uninit)
    // neither counts nor schedules another.
    void finalRegistrationFailure(int reason, const uint64_t* generation);
    void cancelRetries();
    void onRetryRegistrationTimer();
    void onReinitializationTimer();
    void resetRedirectProcedure();
    int provision(bool towardRedirectServer);
    void post(int kind, const char* parameter);
    bool carrierServerMode() const;
    void restartTimer(TlcRetryTimer* timer, int periodMs);

    EndpointCore* const core_;
    UniLogger* const logger_;
    const Endpoint endpoint_;
    const RandomRange random_;
    mutable std::mutex mutex_;
    int finalFailureCount_ = 0;       // under mutex_
    bool redirectDetected_ = false;   // under mutex_
    bool redirected_ = false;         // under mutex_
    bool stickToRedirected_ = false;  // under mutex_
    bool stopRetryPending_ = false;   // under mutex_
    bool dropCallsPending_ = false;   // under mutex_
    uint64_t retryGeneration_ = 0;    // under mutex_; grows with each cancel
    bool retryArmed_ = false;         // under mutex_; a firing not cancelled
    std::unique_ptr<TlcRetryTimer> retryTimer_;
    std::unique_ptr<TlcRetryTimer> reinitTimer_;  // carrier-server mode only
};
