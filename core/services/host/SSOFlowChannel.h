#pragma once

#include <cstdint>

#include "base/text/UniStr.h"
#include "services/host/LogInRequest.h"

// What the single-sign-on flow reports to the core's JSON channel, which
// implements it. Called on the flow's own thread or on a worker of its
// loopback server; the channel posts its events asynchronously and returns.
class SSOFlowChannel {
public:
    virtual ~SSOFlowChannel() = default;

    // The sign-in failed or needs the user: the channel moves to
    // WAITING_TCS_CREDENTIALS and posts "authenticationNotification" with the
    // notification and errorReasonCode.
    virtual void requestTCSCredentials(const UniStr& email, const UniStr& notification,
                                       const UniStr& errorReasonCode) = 0;
    // A client with its own browser is to show the login page: the event
    // "needToInteractWithLogInServer" with the URL and {"txnId", "email"}.
    virtual void needToInteractWithLogInServer(const UniStr& email, const UniStr& logInServerUrl,
                                               uint32_t txnId) = 0;
    // A cookie was fetched: the channel resumes the core's start-up with the
    // request, which provisions with the cookie.
    virtual void resumeStartupFlow(const LogInRequest& request) = 0;
};
