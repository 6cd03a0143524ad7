#pragma once

#include "base/text/UniStr.h"

// Where the application's answer to a credentials request goes: the
// endpoint handler that asked (EndpointHandler implements it). The core gets
// it with the request (EndpointCore::requestCredentials) and calls it once,
// from any thread other than the asking one, which waits for the answer.
class CredentialsRequester {
public:
    // given false: the application has none (the request fails).
    virtual void setUSernameAndPassword(bool given, const UniStr& user, const UniStr& password) = 0;

protected:
    ~CredentialsRequester() = default;
};
