#pragma once

#include <mutex>

#include "base/thread/UniMutex.h"
#include "net/socket/DSocketAddr.h"
#include "net/socket/DSocketSecurityContext.h"
#include "net/socket/DSocketTCP.h"

// A TCP connection: connect with a time-out, or adopted from accept; half
// close in either direction, keep-alive and no-delay; an optional security
// context (TLS) through which its reader and writer then go.
class DSocketTCPClient : public DSocketTCP {
public:
    // Unconnected, with an open descriptor, TCP_NODELAY and keep-alive on.
    DSocketTCPClient();
    // Adopts an accepted descriptor with its addresses; connected, both
    // directions open.
    DSocketTCPClient(int descriptor, const DSocketAddr& remote, const DSocketAddr& local);
    // Disconnects when connected, then drops the security context.
    ~DSocketTCPClient() override;

    // Resolves the host (blocking) and connects, within timeoutMs when it is
    // positive; then the TLS handshake when a context is set. Last errors:
    // ERROR_ALREADY_CONNECTED, ERROR_CREATE (no descriptor could be created),
    // ERROR_CONNECT (closed, or the connect failed or timed out),
    // ERROR_TLS_HANDSHAKE. The blocking mode is as before afterwards.
    virtual bool connect(const char* host, int port, int timeoutMs);
    // True when not connected; false while another disconnect runs; else
    // shuts the sending side down, closes, and clears the connected flag.
    virtual bool disconnect();
    virtual bool shutdownWrite();
    virtual bool shutdownRead();
    virtual bool isWriteOpen() const { return writeOpen_.load(std::memory_order_acquire); }
    virtual bool isReadOpen() const { return readOpen_.load(std::memory_order_acquire); }
    // Keeps a reference to the context (null clears), releasing the previous.
    virtual void setTLSContext(DSocketSecurityContext* context);
    // The context with one reference for the caller, or null.
    virtual DSocketSecurityContext* getTLSContext();
    virtual bool hasTLSContext();
    // SO_KEEPALIVE and the idle time (TCP_KEEPIDLE, idleMs / 1000 s); the
    // interval is not applied. True when both succeed.
    virtual bool setKeepAlive(bool on, int intervalMs, int idleMs);
    virtual bool setNoDelay(bool on);

    // Connected, not disconnecting and the direction open.
    bool canWrite() override;
    bool canRead() override;
    // DSocketIP's open, then no-delay and keep-alive; the open's result.
    bool open() override;
    // setNoDelay(true) and setKeepAlive(true, 1000, 30000).
    bool applyDefaultOptions();
    // The address the last connect went to.
    const DSocketAddr& getConnectedAddress() const { return connectedAddress_; }

protected:
    ReaderDSocket* createReader() override;
    WriterDSocket* createWriter() override;

private:
    std::atomic<bool> writeOpen_{false};
    std::atomic<bool> readOpen_{false};
    UniMutex contextMutex_;
    DSocketSecurityContext* context_ = nullptr;
    DSocketAddr connectedAddress_;
};
