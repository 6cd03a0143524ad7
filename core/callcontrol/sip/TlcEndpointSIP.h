#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "callcontrol/endpoint/TlcEndpoint.h"
#include "callcontrol/sip/SIPAuthServer.h"
#include "callcontrol/sip/TlcCallSIP.h"
#include "callcontrol/sip/TlcRegClientLocalSIP.h"
#include "callcontrol/sip/TlcSubscriptionSIP.h"
#include "net/uri/URI.h"
#include "sip/api/SIPEndpointConfig.h"
#include "sip/api/SIPEndpointHandler.h"
#include "sip/manager/SIPRequestAuthenticator.h"

class SIPAuthServerConfig;
class SIPManager;
class SIPMessageListener;
class SIPMessage;
class SIPRFC2616Connection;
class SIPRequest;
class SIPTransaction;
class TlcGatekeeperRegistrationRequest;
class TlcGatekeeperRegistrationResponse;
class TlcRegClientRemote;
class TlcRegClientRemoteSIP;
class UniLogger;

// Decides whether a service token ("X-Quenbit-TCS-Token") that a remote
// endpoint presents with its REGISTER stands in for Digest authentication.
// Without one configured, a token grants nothing: the remote endpoint is
// checked like any other.
class TlcRegistrationTokenValidator {
public:
    virtual ~TlcRegistrationTokenValidator() = default;
    // addressOfRecord: the To URI of the REGISTER without parameters.
    virtual bool isTokenValid(const UniStr& token, const UniStr& addressOfRecord) = 0;
};

// The SIP endpoint of call control: a TlcEndpoint (protocol 1) that owns the
// endpoint's SIPManager between protocolInit and protocolUninit and is the
// SIP manager's SIPEndpointHandler. It sends INVITE, REGISTER and PUBLISH
// through the manager, creates SIP calls and subscriptions, turns destination
// texts into SIP URIs, and runs on its queue threads the SIP work that
// belongs to no call (methods 12 "TlcEndpointSIP_onNewSIPMessage" and 13
// "TlcEndpointSIP_onTransactionTimerExpired"). With a built-in registrar it
// answers the REGISTER requests of remote endpoints.
//
// Threads: protocolInit/protocolUninit run on the application's thread
// (TlcEndpoint::init/uninit); the post operations on the SIP manager's reader
// and timer threads (they only queue); executeMethod on endpoint threads;
// handleIncomingRegister inside the manager's handling of the REGISTER (an
// endpoint thread); onConnectionDropped on the thread that saw the
// connection close. The manager pointer is atomic: readers see it or null.
class TlcEndpointSIP : public TlcEndpoint,
                       public SIPEndpointHandler,
                       public SIPRequestAuthenticator {
public:
    static constexpr const char* kLoggerName = "libquenbitsip.TlcEndpointSIP";
    static constexpr const char* kTokenHeader = "X-Quenbit-TCS-Token";
    static constexpr const char* kDefaultRegistrarRealm = "SIP Registrar";
    // Scheme flags of the registrar authentication.
    static constexpr int kRegistrarAuthFlags = 2;
    static constexpr int kRegistrarAuthFlagsStrict = 10;
    // A REGISTER without Expires header asks for this many seconds.
    static constexpr int kDefaultRegistrationSeconds = 3600;
    // The longest an endpoint thread waits for the name in a REGISTER's
    // Request-URI to resolve.
    static constexpr int kRequestHostResolveTimeoutMs = 1000;
    // doSendRegistrationResponse results.
    static constexpr int REGISTRATION_ACCEPTED = 2;
    static constexpr int REGISTRATION_CHALLENGED = 4;
    static constexpr int REGISTRATION_REFUSED = 1;

    explicit TlcEndpointSIP(MillisecondClock* clock = nullptr);
    // Stops the queue threads, then destroys the SIP manager if it still
    // exists and drops the registrar authentication.
    ~TlcEndpointSIP() override;

    // The SIP manager (no reference; valid between protocolInit and
    // protocolUninit), or null.
    SIPManager* getSipManager() const { return sipManager_.load(std::memory_order_acquire); }
    // The listener of every SIP message the endpoint's manager sends and
    // receives (null: none): given to the manager protocolInit makes, before
    // it opens its sockets, and to the running one at once. It must outlive
    // the manager or be replaced first.
    void setSipMessageListener(SIPMessageListener* listener);

    // The carrier server's token and whether the registration keeps to the
    // registrar it was redirected to: every REGISTER carries them
    // ("X-Quenbit-TCS-Token", empty: none; "X-Quenbit-TCS-Redirected"). Kept
    // for the manager protocolInit makes, and given to the running one at once.
    void setToken(const UniStr& token);
    UniStr getToken() const;
    void setKeepRegistrar(bool on);
    bool getKeepRegistrar() const;

    // The destination text as a SIP URI: "sip:" (or "sips:" when only TLS is
    // enabled) in front unless it has a sip/sips scheme; with useRegistrar, a
    // bare host becomes the user part of a URI on the local host.
    URI makeSipUri(const UniStr& text);

    // The registrar's verdict on a remote endpoint's registration request,
    // sent as the REGISTER's answer: REGISTRATION_ACCEPTED (200),
    // REGISTRATION_CHALLENGED (401/407) or REGISTRATION_REFUSED (anything
    // else, or the REGISTER is gone).
    int doSendRegistrationResponse(TlcRegClientRemote* remoteClient,
                                   TlcGatekeeperRegistrationRequest* registrationRequest,
                                   TlcGatekeeperRegistrationResponse* response);

    // Token registrations need a validator (null: tokens grant nothing).
    void setRegistrationTokenValidator(TlcRegistrationTokenValidator* validator) {
        tokenValidator_.store(validator);
    }

    // The registrar authentication made by protocolInit (no reference), or
    // null without a built-in registrar.
    SIPAuthServerConfig* getRegistrarAuthentication() const { return registrarAuth_.get(); }

    // ---- SIPEndpointHandler (what the SIP manager calls) -------------------------
    const SIPEndpointConfig& getConfig() override;
    void postNewSIPMessage(SIPMessage* message) override;
    void postTransactionEvent(SIPTransaction* transaction, EvEvent* event) override;
    std::vector<UniRef<SIPCallHandler>> getCalls() override;
    void onConnectionDropped(SIPRFC2616Connection* connection) override;
    int getRegClientCount() override { return TlcEndpoint::getRegClientCount(); }
    UniRef<SIPRegistrationClient> getRegClient(int index) override;
    UniRef<SIPRegistrationClient> findRegClient(const URI& uri) override;
    void notifyRegistrationStatus(SIPRegistrationClient* client, int state, int detail,
                                  const UniStr& reason) override;
    void changeRegStatus(SIPRegistrationClient* client, int state, const DSocketAddr* server,
                         const UniStr& reason) override;
    bool runsBuiltinRegistrar() override { return getRegistrar() != nullptr; }
    std::vector<UniRef<SIPRemoteEndpoint>> getRemoteEndpoints() override;
    void handleIncomingRegister(SIPRequest* request) override;
    void addRegClient(SIPRegistrationClient* client) override;
    void removeRegClient(SIPRegistrationClient* client) override;
    void onRegistrationRedirect(const UniStr& host, int port) override;
    // The listener's, when it answers credentials itself; else null (the
    // configured account answers).
    SIPAuthListener* getAuthListener() override;
    bool onIncomingMessage(SIPRequest* request) override;
    // The service's package goes to the endpoint's listener
    // (TlcEndpointListener::onServerMessage) on this thread.
    bool onIncomingServerMessage(const UniStr& eventType, const UniBody& body,
                                 SIPCallHandler* call) override;
    std::vector<UniRef<SIPSubscriptionHandler>> getSubscriptions() override;
    // A notifier subscription (To as local, From as remote URI, the Event
    // package), listed when the listener accepts it; null otherwise.
    UniRef<SIPSubscriptionHandler> createNotifier(SIPMessage* subscribe) override;
    UniRef<SIPCallHandler> createCall(SIPManagedDialog* dialog,
                                      SIPCallHandler* callToReplace) override;
    AuthCertificate* getTlsCertificate() override { return getCertificate(); }
    DSocketIP* createUdpSocket() override;

    // The base's operations of the same names stay reachable.
    using TlcEndpoint::addRegClient;
    using TlcEndpoint::changeRegStatus;
    using TlcEndpoint::createCall;
    using TlcEndpoint::findRegClient;
    using TlcEndpoint::getCalls;
    using TlcEndpoint::getRegClient;
    using TlcEndpoint::getSubscriptions;
    using TlcEndpoint::notifyRegistrationStatus;
    using TlcEndpoint::removeRegClient;

    // SIPRequestAuthenticator (installed with a built-in registrar): a
    // request of a Digest-checked remote endpoint, such as its INVITE, must
    // carry Digest credentials that pass its last accepted password.
    int authenticateRequest(SIPRemoteEndpoint* sender, SIPMessage* request,
                            std::vector<UniRef<UniHeaderField>>& challenge) override;

    // The registrar side of REGISTER (same as handleIncomingRegister).
    void onIncomingRegister(SIPMessage* request);

    // The SIP settings derived from an endpoint configuration.
    static SIPEndpointConfig sipConfigFrom(const TlcEpConfig& config);

protected:
    bool doRegister(TlcRegClient* regClient) override;
    bool doUnregister(TlcRegClient* regClient) override;
    // First local client whose user name equals the URI's user (ignoring
    // case) and whose domain ends with its host (ignoring case).
    TlcRegClient* lookupRegClient(const UniStr& address) override;
    // Every call and subscription of this endpoint is made here, so the
    // endpoint reads its lists back as SIP calls and subscriptions.
    TlcCallSIP* newCall(void* signalling, TlcCall* parentCall, TlcCall* replacedCall) override;
    bool bindIncomingCall(TlcCall* call, void* signalling) override;
    bool doStartCall(TlcCall* call, const UniStr& destination, const UniStr& callerDisplay,
                     const UniStr& calledDisplay, const UniStr& userUser) override;
    TlcSubscriptionSIP* newSubscription(int role, const UniStr& localUri, const UniStr& remoteUri,
                                        const UniStr& event) override;
    // -1 when a SIP manager exists; else the signalling sockets' result.
    int protocolInit(void* arg, const TlcEpConfig& config) override;
    int protocolUninit() override;
    void doChangeLocalPresenceStatus(TlcRegClient* regClient, int status,
                                     const UniStr& note) override;
    void doUnregisterFromGatekeeper(TlcRegClient* remoteRegClient, int reason) override;
    UniStr normalizeDestination(const UniStr& text) override;
    void doSendPresenceNotification(const UniStr&, const UniStr&, const UniStr&) override {}
    bool doSendPublish(const UniStr& destination, const UniStr& eventType, const UniBody& body,
                       TlcCall* call) override;
    void executeMethod(MethodContext& context) override;

private:
    // Hands the SIP stack's credentials requests and their outcomes to the
    // endpoint's listener.
    class CredentialsForwarder : public SIPAuthListener {
    public:
        explicit CredentialsForwarder(TlcEndpointSIP& endpoint) : endpoint_(endpoint) {}
        bool onCredentialsRequest(const UniStr& realm, UniStr& user, UniStr& password,
                                  UniStr& domain, bool retry) override;
        void onAuthenticationResult(const UniStr& realm, bool success) override;

    private:
        TlcEndpointSIP& endpoint_;
    };

    // The first local SIP client whose user name equals the URI's user and
    // whose domain ends with its host (both ignoring case), or null.
    UniRef<TlcRegClientLocalSIP> findLocalClient(const UniStr& address);
    // The remote endpoints registered through this endpoint, in the
    // registrar's order (references held by the vector).
    std::vector<UniRef<TlcRegClientRemoteSIP>> remoteClients();
    TlcRegClientRemoteSIP* findRemoteRegistration(const UniStr& callId, const UniStr& binding,
                                                  const UniStr& addressOfRecord);
    // Whether the Request-URI host of a REGISTER names this endpoint.
    // The host names this endpoint: its bind, external or receiving address.
    bool isOwnRequestHost(const UniStr& host, SIPMessage* request);
    void answer(SIPMessage* request, int status);

    UniLogger* const sipLogger_;
    CredentialsForwarder credentialsForwarder_{*this};
    std::atomic<SIPManager*> sipManager_{nullptr};
    // Held shared while an endpoint thread uses the manager, exclusively
    // while protocolInit/protocolUninit create or destroy it.
    mutable std::shared_mutex managerUse_;
    UniRef<SIPAuthServerConfig> registrarAuth_;  // managerUse_
    SIPEndpointConfig sipConfig_;                // written by protocolInit only
    std::atomic<TlcRegistrationTokenValidator*> tokenValidator_{nullptr};
    SIPMessageListener* messageListener_ = nullptr;  // managerUse_
    UniStr token_;                                   // managerUse_
    bool keepRegistrar_ = false;                     // managerUse_
};
