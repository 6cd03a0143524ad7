#pragma once

#include "base/text/UniStr.h"
#include "net/uri/URI.h"
#include "sip/api/SIPCountedHandle.h"

// A remote endpoint registered with the endpoint's built-in registrar, as the
// SIP manager's send path sees it.
class SIPRemoteEndpoint : public SIPCountedHandle {
public:
    // The stream connection of its last REGISTER, -1 when none.
    virtual int getConnectionId() = 0;
    // True when the registrar has no Digest settings for it.
    virtual bool requiresNoAuthentication() = 0;
    // Call-ID of its registration.
    virtual UniStr getRegistrationCallId() = 0;
    // To URI of its last REGISTER (parameters included) and its Contact text.
    virtual URI getToURI() = 0;
    virtual UniStr getContact() = 0;

protected:
    virtual ~SIPRemoteEndpoint() = default;
};
