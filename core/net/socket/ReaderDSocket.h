#pragma once

#include "base/stream/Reader.h"
#include "net/socket/DSocketAddr.h"

class DSocket;

// The byte reader of a socket: every receiving loop of the core reads through
// it, with an optional read time-out, the sender's address and, on request,
// the local address. A TCP client with a security context is read through the
// context. The socket owns the reader (and outlives it); one thread reads at
// a time.
//
// Results of readFrom (also kept as the last error): the byte count;
// SOCKET_CANT_READ the socket cannot be read; SOCKET_TIMEOUT nothing within
// the time-out; SOCKET_READ no descriptor, wait or receive failure (also
// "would block" on a non-blocking socket); END_OF_FILE zero bytes (peer
// closed, or an empty datagram); a context's own negative code. errno is left
// as the receive set it.
class ReaderDSocket : public Reader {
public:
    // Applies "no time-out" to the socket's receive and send time-outs. A
    // derived reader calls setTimeout(0) in its own constructor when it
    // handles time-outs itself.
    explicit ReaderDSocket(DSocket* socket);
    ~ReaderDSocket() override = default;

    // readFrom without addresses.
    int readBytes(void* buffer, int size) override;
    // One datagram, or the stream bytes available; from receives the sender
    // (all zero when a stream reports none), to the socket's local address.
    virtual int readFrom(void* buffer, int size, DSocketAddr* from, DSocketAddr* to);
    virtual unsigned getTimeout() const { return timeoutMs_; }
    // Stores the time-out (0 = none) and applies it to the socket's receive
    // and send time-out options; true.
    virtual bool setTimeout(unsigned ms);
    // Waits until readable or the time-out passed (0 polls): 0, SOCKET_TIMEOUT
    // or SOCKET_READ.
    int waitReadable() const;

    DSocket* getSocket() const { return socket_; }

    // One datagram of readDatagrams: the buffer it goes to and its size
    // (given), its length and sender (answered).
    struct Datagram {
        unsigned char* buffer;
        int size;
        int length;
        DSocketAddr from;
    };
    // True when this reader's datagrams can be received several at once with
    // readDatagrams: it is the plain reader (a derived reader frames or
    // decrypts what it reads) of a UDP socket, without a read time-out.
    bool readsDatagramsAtOnce() const;
    // Receives, without waiting, up to count datagrams that are already
    // there, in one system call: each one's length (0 for an empty datagram)
    // and sender into its slot. Answers how many it received (at least one),
    // or, when none was there or the receive failed, SOCKET_READ with errno as
    // the receive set it. Only where readsDatagramsAtOnce().
    int readDatagrams(Datagram* slots, int count);

protected:
    DSocket* socket_;

private:
    unsigned timeoutMs_ = 0;
};
