#pragma once

#include "api/channel/TaveshCoreJSONState.h"
#include "base/text/UniStr.h"

struct LogInRequest;

// What the commands that answer the start-up flow ask of the channel beyond
// posting: resuming the flow, its state, and the session cipher that
// enciphers passwords on their way through the channel. `TaveshCoreJSON`
// implements it; the tests of this folder use a recording fake.
//
// Threads: a channel worker, under the channel mutex.
class StartupFlowChannel {
public:
    // One run of the start-up flow with the sign-in request (null: none).
    virtual void runStartupFlow(LogInRequest* request) = 0;
    virtual TaveshCoreJSONState getState() const = 0;
    // Logs "Changing state from %s to %s." and stores the state.
    virtual void setState(TaveshCoreJSONState state) = 0;
    // The text deciphered with the session key; empty when it does not
    // decipher.
    virtual UniStr decryptString(const UniStrAbstract& text) = 0;

protected:
    ~StartupFlowChannel() = default;
};
