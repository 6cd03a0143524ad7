#pragma once

#include "base/object/UniRef.h"
#include "callcontrol/registrar/TlcGatekeeperRegistrationRequest.h"
#include "sip/message/SIPMessage.h"

// A remote endpoint's REGISTER as a registration request of the built-in
// registrar: it keeps the received message (reference) and answers from it.
class TlcGatekeeperRegistrationRequestSIP : public TlcGatekeeperRegistrationRequest {
public:
    TlcGatekeeperRegistrationRequestSIP(TlcRegClientRemote* client, SIPMessage* request,
                                        UniTimerManager* timerManager = nullptr);

    // The REGISTER (reference added), or null.
    SIPMessage* getRequest() const;
    const UniRef<SIPMessage>& requestRef() const { return request_; }

    // The To URI without its parameters.
    UniStr getAlias() const override;
    TlcAliasList getAliases() const override;
    UniStr getToken() const override;
    // The "username" of the request's credentials; empty without any.
    UniStr getUsername() const override;
    UniStr getProductId() const override;
    // The address the request came from (the connection's peer on TCP/TLS).
    UniStr getConnectionAddress() const override;
    int getConnectionPort() const override;
    // The first Contact's expires parameter when 0 or more, else the Expires
    // header, else -1.
    int getExpires() const override;
    int getCredentialsKind() const override;
    // The first Contact field's text (value and parameters), empty without one.
    UniStr getContactText() const;

    // The text of the first field of that kind's value, empty without one.
    static UniStr fieldValue(SIPMessage* message, int kind);
    // The To URI of the message without parameters, as text.
    static UniStr addressOfRecord(SIPMessage* message);

protected:
    ~TlcGatekeeperRegistrationRequestSIP() override = default;

private:
    const UniRef<SIPMessage> request_;
};
