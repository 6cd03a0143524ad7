#pragma once

#include <atomic>

#include "base/thread/UniMutex.h"
#include "net/socket/DSocketUDP.h"
#include "net/tunnel/HttpTunnel.h"
#include "net/tunnel/TunnelCommon.h"

// A UDP socket whose datagrams travel as frames over one TCP (or TLS)
// connection to the tunnel server. Its descriptor is a TCP stream socket. The
// tunnel opens on connect, or on the first datagram sent through its writer,
// whose destination becomes the setup message's remote address.
class DSocketUDP_Tunneled : public DSocketUDP, public TunnelCommon, public HttpTunnel {
public:
    // Answers the tunnel server must give within this many reads.
    static constexpr int SETUP_READS = 1000;
    // Time-out of the proxy connection made at construction.
    static constexpr int PRECONNECT_TIMEOUT_MS = 5000;

    DSocketUDP_Tunneled(const char* tunnelHost, int tunnelPort, bool tunnelTls, const char* type,
                        const char* localIp, const char* localUser, const HttpTunnel* httpTunnel);
    ~DSocketUDP_Tunneled() override;

    // Under the connect mutex: true when connected; else the tunnel
    // establishment to host:port (the datagrams' destination).
    virtual bool connect(const char* host, int port, int timeoutMs);
    // The socket's last error; the proxy exchange's is HttpTunnel::getLastError().
    int getLastError() const override { return DSocketUDP::getLastError(); }
    virtual bool isTunnelEstablished() const {
        return tunnelEstablished_.load(std::memory_order_acquire);
    }

    bool wasPreConnected() const { return preConnected_; }
    int getPreConnectResult() const { return preConnectResult_; }

protected:
    ReaderDSocket* createReader() override;
    WriterDSocket* createWriter() override;

private:
    std::atomic<bool> tunnelEstablished_{false};
    UniMutex connectMutex_;
    int preConnectResult_ = 0;
    bool preConnected_ = false;
};
