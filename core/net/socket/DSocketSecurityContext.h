#pragma once

#include "base/object/ReferencedObject.h"

class DSocket;

// What a socket needs of the security context (TLS) attached to it: the
// handshake once the connection stands, then reads and writes through the
// encrypted session. The TLS connection context derives from this; sockets
// hold it by counted reference and never look further into it.
class DSocketSecurityContext : public virtual ReferencedObject {
public:
    // Read and write results besides byte counts.
    static constexpr int IO_FAILED = -1;
    static constexpr int IO_WRITE_WOULD_BLOCK = -9;
    static constexpr int IO_READ_FAILED = -10;
    static constexpr int IO_READ_WOULD_BLOCK = -12;
    static constexpr int IO_CLOSED = -900;

    ~DSocketSecurityContext() override = default;

    // The handshake over the socket's connected descriptor; true on success.
    virtual bool authenticate(DSocket* socket) = 0;
    // Up to size decrypted bytes, or a negative code: IO_READ_WOULD_BLOCK
    // nothing to read now, IO_CLOSED the peer closed the session, other
    // negative values failures.
    virtual int read(DSocket* socket, void* buffer, int size) = 0;
    // The bytes written, or a negative code (IO_WRITE_WOULD_BLOCK when the
    // session cannot take them now).
    virtual int write(DSocket* socket, const void* data, int length) = 0;
};
