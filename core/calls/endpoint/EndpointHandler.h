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
#include "calls/endpoint/PresenceRefresh.h"
#include "calls/endpoint/RegistrationStatus.h"
#include "calls/handler/CallDisconnectFilter.h"
#include "calls/host/CredentialsRequester.h"

struct CfgParams;
class EndpointCore;
class LinesManager;
class MillisecondClock;
class TlcEndpoint;
class TlcRegClient;
class UniLogger;

// Binds the calls layer to one call-control endpoint: builds the endpoint's
// configuration from the core's, creates, initialises and registers the
// endpoint, follows its registration and tells the core, answers the
// stack's credentials requests (from its table, the configured account or
// the application), puts every new call on a line and places outgoing calls
// from dial strings. It is also the lines' disconnect filter.
//
// What depends on the endpoint's protocol (which endpoint it makes, how it
// registers, how it reads and recovers from a lost or refused registration)
// a subclass supplies: EndpointHandlerSIP for the SIP endpoint.
//
// Threads: call control reports on the endpoint's threads, credentials on
// the SIP stack's authentication thread; init, uninit, makeCall and the
// setters run on the core's threads. init and uninit are serialised by
// lifeMutex_; the registration status is followed under statusMutex_, which
// is never held while calling the core.
class EndpointHandler : public TlcEndpointListener,
                        public CallDisconnectFilter,
                        public CredentialsRequester {
public:
    // The core event that has the core's event thread recover the
    // registration ("tcs_recover_registration").
    static constexpr int CORE_EVENT_RECOVER_REGISTRATION = 7;
    // The endpoint kinds of getProtocolType (TlcEndpoint's).
    static constexpr int PROTOCOL_SIP = 1;
    static constexpr int PROTOCOL_EMU = 2;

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
    // "SIP", "EMU" or "?" by getProtocolType.
    const char* getProtocolName() const;
    // The endpoint kind: PROTOCOL_SIP or PROTOCOL_EMU.
    virtual int getProtocolType() const = 0;
    // The application's answer to a credentials request.
    void setUSernameAndPassword(bool given, const UniStr& user, const UniStr& password) override;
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
    // Puts the call on a line and hands it what the application asked for.
    bool onNewCall(TlcCall* call, std::unique_ptr<TlcCallAppParams> callParams) override;
    bool answersCredentials() const override { return true; }
    bool onCredentialsRequest(const UniStr& realm, UniStr& user, UniStr& password,
                              UniStr& domain) override;
    bool onCredentialsVerified(const UniStr& realm, bool accepted) override;
    void onRegistrationRedirect(const UniStr& host, int port) override;
    // A server publication goes to the core unchanged (onPublishReceived).
    bool onServerMessage(const UniStr& eventType, const UniStr& contentType, const UniBody& body,
                         TlcCall* call) override;
    // The chat reports the core posted into the endpoint's queue go back to
    // the core (onXmppReport).
    void onXmppPresenceNotification(TlcXmppPayload* payload) override;
    void onXmppInstantMessage(TlcXmppPayload* payload) override;
    void onXmppConversationsChanged(TlcXmppPayload* payload) override;
    void onXmppParticipantsChanged(TlcXmppPayload* payload) override;

    // ---- what tests and tools read ----
    // Shared with the caller (uninit ends it, the last holder frees it), or
    // null outside init .. uninit.
    virtual std::shared_ptr<TlcEndpoint> getEndpoint() const = 0;
    // The configuration the last configure built.
    TlcEpConfig getConfiguration() const;
    int getApplicationStatus() const;
    unsigned getSuccessfulRegistrations() const;
    int getSuccessfulRegistrationsTotal() const;
    // The verbose text of the last registration change applied.
    UniStr getLastVerboseMessage() const;
    UniStr getLastDisconnectText() const;
    const EndpointCredentials& credentials() const { return credentials_; }

    // Handlers alive in the process.
    static int liveCount() { return liveHandlers_.load(); }

protected:
    // lines outlives the handler. logger: the subclass's category. clock:
    // the credentials time-outs and the presence refresh period (null:
    // monotonic). The lines hold a reference to the handler between init
    // and uninit: its owner runs uninit before its last release.
    EndpointHandler(EndpointCore* core, LinesManager* lines, UniLogger* logger,
                    MillisecondClock* clock);
    // A subclass's destructor runs uninit: its endpoint goes while the
    // subclass still stands.
    ~EndpointHandler() override;

    // ---- the protocol's steps ----
    // Under endpointMutex_: what the protocol adds to the configuration
    // built from the core's (cfg).
    virtual void configureProtocol(TlcEpConfig& config, const CfgParams& cfg) = 0;
    // Makes and initialises the endpoint from config, with this handler as
    // its listener; false when it could not be initialised (no endpoint
    // then). Called without our locks: the endpoint may report at once.
    virtual bool createEndpoint(const TlcEpConfig& config) = 0;
    // Ends the endpoint, if any (its calls and registration). Called
    // without our locks; what it reports meanwhile finds the handler
    // uninitialising.
    virtual void destroyEndpoint() = 0;
    // Starts the registration; true when it started or the endpoint needs
    // none, false without an endpoint.
    virtual bool registerEndpoint() = 0;
    // The registration client of the current registration, or null.
    virtual UniRef<TlcRegClient> getRegistrationClient() const = 0;
    // uninit: no registration retry or reinitialisation outlives the
    // endpoint.
    virtual void stopRegistrationTimers() {}
    // The reason a registration change carries, read from its text; runs
    // under the status lock. successesSinceInit counts the change itself
    // when it is REGISTERED.
    virtual int parseRegistrationEvent(int state, const UniStr& verboseMsg, bool useRegistrar,
                                       unsigned successesSinceInit) = 0;
    // A redirect was announced and not yet followed: the failure that comes
    // with it is not a registration failure. Runs under the status lock.
    virtual bool isRedirectDetected() const { return false; }
    // Once the status lock is let go, after each registration change.
    virtual void afterRegistrationChange() {}
    // The registration failed before any success since init.
    virtual void onRegistrationFailure(int reason) = 0;
    // The registration ended after a success since init.
    virtual void onUnregistration(int reason) = 0;
    // The registrar answered a registration with a redirect to host:port.
    virtual void onRegistrationRedirectRequest(const UniStr& host, int port) = 0;

    void report(int event, int detail, const DSocketAddr* serverAddress, const UniStr& verbose);
    EndpointCore* core() const { return core_; }
    UniLogger* logger() const { return logger_; }

    // Guards config_ and what a subclass keeps of its endpoint.
    mutable std::mutex endpointMutex_;
    TlcEpConfig config_;  // under endpointMutex_

private:
    bool uninitLocked();
    void configure();
    UniStr accountOfConfiguration() const;
    // One presence refresh's subscriptions.
    void subscribePresence();

    static std::atomic<int> liveHandlers_;

    EndpointCore* const core_;
    LinesManager* const lines_;
    UniLogger* const logger_;
    std::mutex lifeMutex_;  // init and uninit
    mutable std::mutex statusMutex_;
    RegistrationStatus status_;  // under statusMutex_
    std::atomic<bool> uninitializing_{false};
    mutable std::mutex disconnectMutex_;
    UniStr lastDisconnectText_;  // under disconnectMutex_
    EndpointCredentials credentials_;
    PresenceRefresh presence_;
};
