#pragma once

#include "base/object/ReferencedObject.h"

class DSocket;

// What a socket needs of the security context (TLS) attached to it: the
// handshake once the connection stands, then reads and writes through the
// encrypted session. The TLS connection context derives from this; sockets
// hold it by counted reference and never look further into it.
class DSocketSecurityContext : public virtual ReferencedObject {
public:
    ~DSocketSecurityContext() override = default;

    // The handshake over the socket's connected descriptor; true on success.
    virtual bool authenticate(DSocket* socket) = 0;
    // Up to size decrypted bytes, or a negative code (-12 nothing to read now,
    // -900 the peer closed the session, other negative values failures).
    virtual int read(DSocket* socket, void* buffer, int size) = 0;
    // The bytes written, or a negative code.
    virtual int write(DSocket* socket, const void* data, int length) = 0;
};
