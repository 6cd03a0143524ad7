#pragma once

#include <vector>

#include "base/object/UniRef.h"
#include "base/text/UniHeaderField.h"
#include "sip/header/SIPStatusCodes.h"

class SIPMessage;
class SIPRemoteEndpoint;

// Verifies a request that a remote endpoint of the built-in registrar sent,
// with the Digest settings the registrar keeps for that endpoint. The server
// side of Digest implements it; the SIP manager asks it before it lets a
// registered endpoint that has Digest settings place a call.
class SIPRequestAuthenticator {
public:
    static constexpr int kAuthenticated = sip_status::kOk;

    virtual ~SIPRequestAuthenticator() = default;

    // kAuthenticated when the request passes; otherwise the status code to
    // answer (401 or 407 with the challenge fields appended to challenge,
    // 403 when the endpoint may not send it).
    virtual int authenticateRequest(SIPRemoteEndpoint* sender, SIPMessage* request,
                                    std::vector<UniRef<UniHeaderField>>& challenge) = 0;
};
