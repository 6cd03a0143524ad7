#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "callcontrol/config/TlcEpConfig.h"
#include "callcontrol/endpoint/TlcEndpointListener.h"
#include "calls/endpoint/DisconnectFilter.h"
#include "calls/endpoint/EndpointCredentials.h"
#include "calls/endpoint/EndpointRecovery.h"
#include "calls/endpoint/PresenceRefresh.h"
#include "calls/endpoint/RegistrationStatus.h"
#include "calls/handler/CallDisconnectFilter.h"

struct CfgParams;
class EndpointCore;
class LinesManager;
class MillisecondClock;
class SIPMessageListener;
class TlcEndpoint;
class TlcEndpointSIP;
class TlcRegClientLocalSIP;
class UniLogger;

// Binds the calls layer to one SIP endpoint of call control: builds the
// endpoint's configuration from the core's, creates, initialises and
// registers the endpoint, follows its registration and tells the core,
// answers the stack's credentials requests (from its table, the configured
// account or the application), puts every new call on a line and places
// outgoing calls from dial strings. It is also the lines' disconnect filter.
//
// A lost or refused registration is recovered by its EndpointRecovery
// (redirects, retries, reinitialisation through core events).
//
// Threads: call control reports on the endpoint's threads, credentials on
// the SIP stack's authentication thread; init, uninit, makeCall and the
// setters run on the core's threads. init and uninit are serialised by
// lifeMutex_; the registration status is followed under statusMutex_, which
// is never held while calling the core.
class EndpointHandler : public TlcEndpointListener, public CallDisconnectFilter {
public:
    // The core event that has the core's event thread recover the
    // registration ("tcs_recover_registration").
    static constexpr int CORE_EVENT_RECOVER_REGISTRATION = 7;
    static constexpr int PROTOCOL_SIP = 1;

    // lines outlives the handler. clock: the credentials time-outs and the
    // presence refresh period (null: monotonic). timers, random: the
    // recovery's (null, empty: the process's). The lines hold a reference to
    // the handler between init and uninit: its owner runs uninit before its
    // last release.
    EndpointHandler(EndpointCore* core, LinesManager* lines, MillisecondClock* clock = nullptr,
                    TlcRetryTimerFactory* timers = nullptr,
                    EndpointRecovery::RandomRange random = {});

    EndpointHandler(const EndpointHandler&) = delete;
    EndpointHandler& operator=(const EndpointHandler&) = delete;

    // (Re)creates the endpoint from the configuration and registers it; the
    // registration's start (true without a registrar).
    bool init();
    // Ends the endpoint (its calls and registration), empties the
    // credentials table and reports EVENT_UNINIT. Always true.
    bool uninit();

    // One of EndpointDialString::RESULT_*. limits: ten media values or null.
    int makeCall(int line, const UniStr& dial, const UniStr& callerDisplay,
                 const UniStr& calledDisplay, const UniStr& context,
                 const int32_t* limits = nullptr);
    bool setCallRateUL(int bps);
    bool setCallRateDL(int bps);
    const char* getProtocolName() const;
    // The endpoint kind: 1, SIP (TlcEndpoint::PROTOCOL_SIP).
    int getProtocolType() const { return PROTOCOL_SIP; }
    // The application's answer to a credentials request.
    void setUSernameAndPassword(bool given, const UniStr& user, const UniStr& password);
    void forceRegistration();
    // With "SIP_enablePresence" and an endpoint: subscribes to the presence
    // of every contact the core follows (PresenceRefresh::targets), unless a
    // registrar is used and the account is not registered; restarts the
    // refresh period. Run by init, by each registration and every
    // PresenceRefresh::REFRESH_PERIOD_MS.
    void refreshPresenceSubscriptions();
    int getPresenceRefreshes() const { return presence_.refreshes(); }

    // CallDisconnectFilter: without the call the text cannot be traced to
    // the service, so the marker is never honoured.
    int filterDisconnectReason(int detail, const UniStr& verboseMsg) override;
    int filterCallDisconnect(TlcCall* call, int detail, const UniStr& verboseMsg) override;
    // Who wrote the disconnect text of call, from what the call and its
    // handler show and from how this endpoint routes its calls.
    DisconnectFacts factsOf(TlcCall* call) const;

    // TlcEndpointListener.
    int onChangeRegStatus(TlcRegClient* regClient, int state, const DSocketAddr* serverAddress,
                          const UniStr& verboseMsg) override;
    // Sets the call's media encryption policy from "SIP_mediaEncryption"
    // (1 enabled, 2 required, else disabled), then puts the call on a line.
    bool onNewCall(TlcCall* call, std::unique_ptr<TlcCallAppParams> callParams) override;
    bool answersCredentials() const override { return true; }
    bool onCredentialsRequest(const UniStr& realm, UniStr& user, UniStr& password,
                              UniStr& domain) override;
    bool onCredentialsVerified(const UniStr& realm, bool accepted) override;
    void onRegistrationRedirect(const UniStr& host, int port) override;
    // A server publication goes to the core unchanged (onPublishReceived).
    bool onServerMessage(const UniStr& eventType, const UniStr& contentType, const UniBody& body,
                         TlcCall* call) override;

    // Every SIP message the endpoints this handler makes send or receive, from
    // the first REGISTER of an init on (null: none). Set before init; the
    // listener outlives the handler's endpoints.
    void setSipMessageListener(SIPMessageListener* listener);

    // ---- what tests and tools read ----
    // Shared with the caller (uninit ends it, the last holder frees it), or
    // null outside init .. uninit.
    std::shared_ptr<TlcEndpoint> getEndpoint() const;
    // The configuration the last configure built.
    TlcEpConfig getConfiguration() const;
    // The last configure found the LCS prefix on a standalone account's
    // user name.
    bool isLcsRegistration() const;
    int getApplicationStatus() const;
    unsigned getSuccessfulRegistrations() const;
    int getSuccessfulRegistrationsTotal() const;
    UniStr getLastDisconnectText() const;
    const EndpointCredentials& credentials() const { return credentials_; }
    // The core's event handler starts the reinitialisation through it.
    EndpointRecovery& recovery() { return *recovery_; }

    // Handlers alive in the process.
    static int liveCount() { return liveHandlers_.load(); }

protected:
    ~EndpointHandler() override;

private:
    bool uninitLocked();
    void configure();
    void configureProtocol(const CfgParams& cfg);
    bool registerEndpoint();
    void report(int event, int detail, const DSocketAddr* serverAddress, const UniStr& verbose);
    UniStr accountOfConfiguration() const;
    // One presence refresh's subscriptions.
    void subscribePresence();

    static std::atomic<int> liveHandlers_;

    EndpointCore* const core_;
    LinesManager* const lines_;
    UniLogger* const logger_;
    std::mutex lifeMutex_;  // init and uninit
    mutable std::mutex endpointMutex_;
    std::shared_ptr<TlcEndpointSIP> endpoint_;   // under endpointMutex_
    UniRef<TlcRegClientLocalSIP> regClient_;     // under endpointMutex_
    TlcEpConfig config_;                         // under endpointMutex_
    bool lcsRegistration_ = false;               // under endpointMutex_
    SIPMessageListener* sipMessages_ = nullptr;  // under endpointMutex_
    mutable std::mutex statusMutex_;
    RegistrationStatus status_;  // under statusMutex_
    std::atomic<bool> uninitializing_{false};
    mutable std::mutex disconnectMutex_;
    UniStr lastDisconnectText_;  // under disconnectMutex_
    EndpointCredentials credentials_;
    PresenceRefresh presence_;
    // Last: its timers, which read the status, go first.
    std::unique_ptr<EndpointRecovery> recovery_;
};
