#pragma once

#include "base/text/UniStr.h"
#include "net/uri/URI.h"

// What a message asks of the SIP manager it belongs to when it completes a
// request's mandatory fields. The SIP manager implements it; tests use fakes.
class SIPMessageOwner {
public:
    virtual ~SIPMessageOwner() = default;

    // The configured SIP alias up to "@" (the From display name).
    virtual UniStr getAliasUser() = 0;
    // The local URI for a security kind: 1 sips, 2 transport=tls, 0 plain.
    virtual URI buildLocalURI(int securityKind) = 0;
    // The local signalling address as text ("0.0.0.0" when unbound).
    virtual UniStr getLocalAddressText() = 0;
    virtual int getSignalingPort() = 0;
    virtual int getTlsSignalingPort() = 0;
};
