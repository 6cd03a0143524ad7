#pragma once

#include "net/socket/DSocketAddr.h"

class SIPRFC2616Connection;

// Told what a SIP stream connection (TCP or TLS) receives and when it ends.
// The SIP manager implements it; tests use fakes.
class SIPStreamListener {
public:
    virtual ~SIPStreamListener() = default;

    // One whole message: its header block up to and including the empty line,
    // then exactly the body its length field announces (a lone CR LF CR LF
    // keep-alive comes as a message of four bytes). data is NUL-terminated and
    // valid for the call only; from is the sender. Called on the thread that
    // runs readAvailable (the manager's monitor thread).
    virtual void onIncomingData(SIPRFC2616Connection* connection, const char* data, int length,
                                const DSocketAddr& from) = 0;
    // The connection has disconnected; called exactly once per connection, on
    // the thread that disconnected it.
    virtual void onStreamDisconnected(SIPRFC2616Connection* connection) = 0;
};
