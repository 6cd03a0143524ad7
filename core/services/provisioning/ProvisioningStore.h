#pragma once

#include "base/text/UniStr.h"

class HttpResponse;
class UserSettingsParams;
struct CfgParams;

// What the carrier sign-in asks of the configuration store: the values it
// reads for the request, applying an accepted reply, and the keys it keeps.
// The store implements it; tests put a recording fake in its place. Called on
// the provisioning caller's thread.
class ProvisioningStore {
public:
    virtual ~ProvisioningStore() = default;

    virtual CfgParams getCfgParams() const = 0;
    virtual UserSettingsParams getUserSettings() const = 0;
    // The local address that routes to the server (else the first one).
    virtual bool getBestLocalAddressFor(const UniStr& server, UniStr& address) = 0;
    // The server a registration redirect named; empty when none.
    virtual UniStr getRedirectServer() const = 0;
    // Whether the exchange asks for the signalling tunnel: the reply's
    // tunnel gateway counts only then.
    virtual void setNeedTunnel(bool needTunnel) = 0;
    // An accepted reply: the login and password become the SIP account's
    // credentials, the reply's keys and publish grants fill the defaults,
    // which are normalised into the values in force, and the local address is
    // chosen again. The values in force afterwards.
    virtual CfgParams applyAcceptedReply(const HttpResponse& reply, const UniStr& login,
                                         const UniStr& password) = 0;
    // "lastUserTCS" of the file; an empty list removes the key.
    virtual bool setLastUserTCS(const UniStrAbstract& list) = 0;
    // Reads the user's saved values over the ones in force.
    virtual bool load() = 0;
    // The carrier token of the last reply or refresh.
    virtual UniStr getProvisionedToken() const = 0;
    virtual void setProvisionedToken(const UniStr& token) = 0;
};
