#pragma once

#include <atomic>

#include "net/socket/DSocketTCPClient.h"
#include "net/tunnel/HttpTunnel.h"
#include "net/tunnel/TunnelCommon.h"

// A TCP client that reaches its destination through the tunnel:
//  - with a tunnel host, it opens a tunnel to the tunnel server (through the
//    HTTP proxy when one is enabled) and carries its stream in frames (the
//    signalling connection, type "SIP");
//  - without one, it only asks the HTTP proxy for a connection to the
//    destination and then carries the plain stream (HTTP through a proxy),
//    with a TLS handshake to the destination when it has a TLS context.
class DSocketTCPClient_Tunneled : public DSocketTCPClient, public TunnelCommon, public HttpTunnel {
public:
    // Answers the tunnel server must give within this many reads.
    static constexpr int SETUP_READS = 2000;

    DSocketTCPClient_Tunneled(const char* tunnelHost, int tunnelPort, bool tunnelTls,
                              const char* type, const char* localIp, const char* localUser,
                              const HttpTunnel* httpTunnel);
    ~DSocketTCPClient_Tunneled() override;

    // True at once when connected. Otherwise the tunnel establishment (with a
    // tunnel host) or the proxy connection (without); last errors
    // ERROR_CONNECT tunnel or proxy failure, ERROR_RESOLVE_SETUP_SERVER tunnel
    // host without address, ERROR_TLS_HANDSHAKE.
    bool connect(const char* host, int port, int timeoutMs) override;
    bool shutdownWrite() override;
    bool shutdownRead() override;
    // The socket's last error; the proxy exchange's is HttpTunnel::getLastError().
    int getLastError() const override { return DSocketTCPClient::getLastError(); }
    bool isWriteOpen() const override { return streamWriteOpen_.load(std::memory_order_acquire); }
    bool isReadOpen() const override { return streamReadOpen_.load(std::memory_order_acquire); }
    // Keeps on/off; keep-alive probes start after 30 s of idleness.
    bool setKeepAlive(bool on, int intervalMs, int idleMs) override;

protected:
    ReaderDSocket* createReader() override;
    WriterDSocket* createWriter() override;

private:
    bool connectThroughProxy(const char* host, int port, int timeoutMs);
    void markStreamOpen();

    // The stream directions (the base class's own flags open only through
    // its own connect).
    std::atomic<bool> streamWriteOpen_{false};
    std::atomic<bool> streamReadOpen_{false};
};
