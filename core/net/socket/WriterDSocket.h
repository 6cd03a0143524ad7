#pragma once

#include "base/stream/Writer.h"
#include "net/socket/DSocketAddr.h"

class DSocket;

// The byte writer of a socket. The socket owns it (and outlives it); the
// writer holds no reference back. Nothing is queued: a send that would block
// gives -1.
class WriterDSocket : public Writer {
public:
    explicit WriterDSocket(DSocket* socket);
    ~WriterDSocket() override = default;

    // writeTo with no address.
    int writeBytes(const void* data, int length) override;
    // DSocket::ERROR_READER_WRITER (also the last error) when the socket
    // cannot be written; through the
    // security context on a TCP client that has one; else sent raw: to the
    // address when it has a family, else on the connected socket. The bytes
    // sent, or -1 (after yielding the processor once when the send would block).
    virtual int writeTo(const void* data, int length, const DSocketAddr& address);
    virtual int getSendTimeout() const { return sendTimeoutMs_; }
    // Stores the time-out and sets SO_SNDTIMEO to it; true on success.
    virtual bool setSendTimeout(int ms);

    DSocket* getSocket() const { return socket_; }

protected:
    // One send (sendto when the address has a family), without SIGPIPE.
    int sendRaw(const void* data, int length, const DSocketAddr& address);

    DSocket* socket_;

private:
    int sendTimeoutMs_ = 0;
};
