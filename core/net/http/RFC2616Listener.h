#pragma once

#include "net/socket/DSocketAddr.h"

class RFC2616Connection;

// Told about the messages and the life of an RFC2616Connection. The calls come
// on the connection's own thread (or on whoever drives a connection whose thread
// is not started); a listener removes itself before it is destroyed.
class RFC2616Listener {
public:
    virtual ~RFC2616Listener() = default;

    // One whole message: its start line and header block up to and including the
    // empty line, then exactly the body that its length field announces. data is
    // NUL-terminated (the NUL is not counted in length) and valid for the call
    // only. from is the sender, to the local address (all zero when unknown).
    virtual void onMessage(RFC2616Connection* connection, const char* data, int length,
                           const DSocketAddr& from, const DSocketAddr& to) = 0;
    // Called by the stream connections built on this one once they stand, and
    // once they have disconnected; the base connection calls neither.
    virtual void onConnected(RFC2616Connection* connection) = 0;
    virtual void onDisconnected(RFC2616Connection* connection) = 0;
};
