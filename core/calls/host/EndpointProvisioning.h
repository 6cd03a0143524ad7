#pragma once

#include "base/text/UniStr.h"
#include "net/tunnel/HttpTunnel.h"

// The carrier side of the registration recovery, which the core object
// implements over its configuration store: the provisioning exchange and the
// redirect server it keeps for the next configuration.
//
// The exchange toward a redirect server carries the account's credentials to
// a host named by a SIP response: it keeps TLS certificate and host-name
// verification, exactly like the exchange toward the configured servers.
class EndpointProvisioning {
public:
    static constexpr int RESULT_OK = 0;
    // The server rejected missing or mismatching credentials.
    static constexpr int RESULT_AUTH_REQUIRED = 0x80000;

    virtual ~EndpointProvisioning() = default;

    // RESULT_OK, RESULT_AUTH_REQUIRED or another non-zero failure. Blocks the
    // calling thread for the exchange.
    virtual int performProvisioning(bool towardRedirectServer, bool throughTunnel) = 0;
    virtual void setRedirectServer(const UniStr& host, int port) = 0;
    virtual UniStr getRedirectServerHost() const = 0;
    virtual int getRedirectServerPort() const = 0;
    // The carrier server the last exchange ended with.
    virtual UniStr getCurrentCarrierServer() const = 0;
    virtual void guessLocalAddress() = 0;
    // The last exchange's error reason code ("" when none).
    virtual UniStr getErrorReasonCode() const = 0;
    // The application learns that the account's credentials are not valid.
    virtual void notifyCredentialsNotValid() = 0;
    // The application learns that the server cannot be reached (proxy
    // credentials refused).
    virtual void notifyServerConnectionFailure() = 0;
    // The NAT address the carrier server provisioned ("defIPNAT"); empty
    // when it provisioned none.
    virtual UniStr getProvisionedNatAddress() const { return UniStr(); }
    // The HTTP proxy settings of the store's requests, which the endpoint's
    // tunnelled sockets use too; none (disabled) by default.
    virtual HttpTunnel getHttpProxy() const { return HttpTunnel(); }
    // The carrier server's token that provisioning stored ("token"); empty
    // when there is none.
    virtual UniStr getCarrierToken() const { return UniStr(); }
};
