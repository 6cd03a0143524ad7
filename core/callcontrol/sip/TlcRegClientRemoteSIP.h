#pragma once

#include <memory>
#include <vector>

#include "base/object/UniRef.h"
#include "base/text/UniHeaderField.h"
#include "callcontrol/registrar/TlcRegClientRemote.h"
#include "sip/api/SIPRemoteEndpoint.h"

class SIPAuthServer;
class SIPAuthServerConfig;
class SIPMessage;
class SIPRFC2616Connection;
class TlcEndpointSIP;
class TlcGatekeeperRegistrationRequestSIP;

// A remote SIP endpoint registered with the built-in registrar. It answers
// from the REGISTER it last received (binding, address of record, token,
// user agent, connection, Call-ID), keeps that REGISTER's stream connection
// open while it is registered, and checks the remote's Digest credentials
// with an authenticator of its own. Only a remote whose service token a
// validator accepted has no authenticator (TlcEndpointSIP decides).
class TlcRegClientRemoteSIP : public TlcRegClientRemote, public SIPRemoteEndpoint {
public:
    // authConfig: the registrar authentication (null: no authenticator).
    TlcRegClientRemoteSIP(TlcEndpointSIP* endpoint, SIPAuthServerConfig* authConfig,
                          UniTimerManager* timerManager = nullptr);

    int addRef() override { return ReferencedObject::addRef(); }
    int release() override { return ReferencedObject::release(); }

    // The TlcRegClientRemote text, then ", binding[", the binding and "]".
    UniStr toString() const override;
    // Stores the request; when its connection differs from the old request's,
    // the old connection may idle out again and the new one may not.
    void setLastRequest(TlcGatekeeperRegistrationRequest* request) override;

    bool hasNoAuthenticator() const override { return !authenticator_; }
    // The first Contact URI of the REGISTER as text.
    UniStr getBinding() const override;
    UniStr getAlias() const override;
    TlcAliasList getAliases() const override;
    UniStr getToken() const override;
    // The user part of the To URI.
    UniStr getUsername() const override;
    UniStr getProductId() const override;
    UniStr getConnectionAddress() const override;
    int getConnectionPort() const override;
    UniStr getProtocolName() const override { return UniStr("SIP"); }
    // The REGISTER's Call-ID.
    UniStr getDeviceId() const override;

    // The REGISTER's stream connection (reference added), or null.
    SIPRFC2616Connection* getConnection() const;
    // The REGISTER's connection id, -1 without one.
    int getConnectionId() override;
    // The connection id of the request replaced last (-1: none).
    int getPreviousConnectionId() const { return previousConnectionId_.load(); }

    // 200 without an authenticator. Otherwise the authenticator checks the
    // request against this remote's user name (getUsername) and the password given as
    // credentials (the last accepted one when credentials is empty); on a
    // challenge the fields are appended to challengeHeaders. Given
    // credentials are kept when they pass and forgotten when they do not.
    int authenticate(SIPMessage* request, const UniStr& credentials,
                     std::vector<UniRef<UniHeaderField>>& challengeHeaders);

    // Whether a password given by the registrar has passed a check (and is
    // kept for the remote's later requests).
    bool hasVerifiedCredentials() const;

    // ---- SIPRemoteEndpoint --------------------------------------------------------------
    bool requiresNoAuthentication() override { return hasNoAuthenticator(); }
    UniStr getRegistrationCallId() override { return getDeviceId(); }
    URI getToURI() override;
    UniStr getContact() override { return getBinding(); }

protected:
    ~TlcRegClientRemoteSIP() override;

private:
    // The current REGISTER (reference added), or null.
    UniRef<SIPMessage> currentMessage() const;

    TlcEndpointSIP* const sipEndpoint_;
    std::unique_ptr<SIPAuthServer> authenticator_;
    UniStr lastCredentials_;  // mutex_
    std::atomic<int> previousConnectionId_{-1};
};
