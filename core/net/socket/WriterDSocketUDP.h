#pragma once

#include "net/socket/WriterDSocket.h"

// The writer of a UDP socket: datagrams to an address, never through a
// security context. A send that would block is retried retryCount more times
// after a pause of retryPauseMs each (none by default: one yield, then -1).
class WriterDSocketUDP : public WriterDSocket {
public:
    // sendTo's result when the host text gives no address.
    static constexpr int ERROR_NO_ADDRESS = -11;

    explicit WriterDSocketUDP(DSocket* socket) : WriterDSocket(socket) {}

    // Resolves the host text (blocking for names) and sends to it with the
    // port: ERROR_NO_ADDRESS when no address results,
    // DSocket::ERROR_READER_WRITER when the socket cannot be written, else as
    // writeTo.
    int sendTo(const void* data, int length, const char* host, int port);
    // DSocket::ERROR_READER_WRITER when the socket cannot be written; else
    // the datagram to the address
    // (over the connection when it has no family): the byte count or -1.
    int writeTo(const void* data, int length, const DSocketAddr& address) override;

    // More attempts when a send would block, each after pauseMs (the DNS
    // client asks for 5 and 2 ms). Negative values count as 0.
    void setRetryPolicy(int retryCount, int pauseMs);
    int getRetryCount() const { return retryCount_; }
    int getRetryPauseMs() const { return retryPauseMs_; }

private:
    int sendWithRetries(const void* data, int length, const DSocketAddr& address);

    int retryCount_ = 0;
    int retryPauseMs_ = 0;
};
