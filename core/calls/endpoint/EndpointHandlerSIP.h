#pragma once

#include <memory>

#include "base/object/UniRef.h"
#include "calls/endpoint/EndpointHandler.h"
#include "calls/endpoint/EndpointRecovery.h"

class SIPMessageListener;
class TlcEndpointSIP;
class TlcRegClientLocalSIP;

// The endpoint handler of the SIP endpoint: it registers with the
// configured registrar (or the carrier server's), sets each new call's
// media encryption policy, and recovers a lost or refused registration
// through its EndpointRecovery (redirects, retries, reinitialisation through
// core events).
class EndpointHandlerSIP : public EndpointHandler {
public:
    // lines outlives the handler. clock: the credentials time-outs and the
    // presence refresh period (null: monotonic). timers, random: the
    // recovery's (null, empty: the process's).
    EndpointHandlerSIP(EndpointCore* core, LinesManager* lines, MillisecondClock* clock = nullptr,
                       TlcRetryTimerFactory* timers = nullptr,
                       EndpointRecovery::RandomRange random = {});

    // The handler the core makes on "init_endpoint_sip", holding its first
    // reference.
    static UniRef<EndpointHandlerSIP> create(EndpointCore* core, LinesManager* lines,
                                             MillisecondClock* clock = nullptr,
                                             TlcRetryTimerFactory* timers = nullptr,
                                             EndpointRecovery::RandomRange random = {});

    int getProtocolType() const override { return PROTOCOL_SIP; }
    std::shared_ptr<TlcEndpoint> getEndpoint() const override;

    // Sets the call's media encryption policy from "SIP_mediaEncryption"
    // (1 enabled, 2 required, else disabled), then puts the call on a line.
    bool onNewCall(TlcCall* call, std::unique_ptr<TlcCallAppParams> callParams) override;

    // Every SIP message the endpoints this handler makes send or receive, from
    // the first REGISTER of an init on (null: none). Set before init; the
    // listener outlives the handler's endpoints.
    void setSipMessageListener(SIPMessageListener* listener);

    // The last configure found the LCS prefix on a standalone account's
    // user name.
    bool isLcsRegistration() const;
    // The core's event handler starts the reinitialisation through it.
    EndpointRecovery& recovery() { return *recovery_; }

protected:
    ~EndpointHandlerSIP() override;

    void configureProtocol(TlcEpConfig& config, const CfgParams& cfg) override;
    bool createEndpoint(const TlcEpConfig& config) override;
    void destroyEndpoint() override;
    bool registerEndpoint() override;
    UniRef<TlcRegClient> getRegistrationClient() const override;
    void stopRegistrationTimers() override;
    int parseRegistrationEvent(int state, const UniStr& verboseMsg, bool useRegistrar,
                               unsigned successesSinceInit) override;
    bool isRedirectDetected() const override;
    void afterRegistrationChange() override;
    void onRegistrationFailure(int reason) override;
    void onUnregistration(int reason) override;
    void onRegistrationRedirectRequest(const UniStr& host, int port) override;

private:
    std::shared_ptr<TlcEndpointSIP> endpoint_;   // under endpointMutex_
    UniRef<TlcRegClientLocalSIP> regClient_;     // under endpointMutex_
    bool lcsRegistration_ = false;               // under endpointMutex_
    SIPMessageListener* sipMessages_ = nullptr;  // under endpointMutex_
    // Last: its timers, which read the status, go first.
    std::unique_ptr<EndpointRecovery> recovery_;
};
