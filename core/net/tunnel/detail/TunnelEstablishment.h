#pragma once

class DSocketIP;
class DSocketSecurityContext;
class HttpTunnel;
class TunnelCommon;
class UniLogger;
class UniStr;

namespace uni_detail {

// What the tunnel establishment needs of a tunnelled socket (the TCP client
// and the UDP socket implement it over their protected state).
class TunnelEndpoint {
public:
    virtual ~TunnelEndpoint() = default;

    virtual DSocketIP& socket() = 0;
    virtual TunnelCommon& tunnel() = 0;
    virtual HttpTunnel& proxy() = 0;
    // The proxy connection to the tunnel server: httpTunnelConnect's result.
    virtual int connectThroughProxy(int timeoutMs) = 0;
    virtual void setSocketError(int code) = 0;
    // Marks the connection usable for the socket's reader and writer.
    virtual void markConnected() = 0;
    // The TLS context for the tunnel connection (one reference for the
    // caller), new or the socket's own.
    virtual DSocketSecurityContext* tunnelTlsContext() = 0;
    virtual void storeTunnelTls(DSocketSecurityContext* context) = 0;
    virtual bool isUdp() const = 0;
    // How many reads the tunnel server's answer may take.
    virtual int setupReads() const = 0;
};

// A new TLS client context (one reference for the caller) that verifies the
// tunnel server by its name: the certificate must name the server this
// connection goes to, not the destination behind it.
DSocketSecurityContext* newTunnelServerTls(const UniStr& tunnelHost);

// Opens the tunnel: connection to the tunnel server (through the proxy when
// enabled, else directly), TLS when asked, the setup message as a frame of
// kind 0, then the wait for the answer with "\"ResponseCode\":200". The
// destination is the one the tunnel server is to reach. False with the
// socket's error set (DSocket::ERROR_CONNECT, ERROR_RESOLVE_SETUP_SERVER or
// ERROR_TLS_HANDSHAKE) on failure.
bool establishTunnel(TunnelEndpoint& endpoint, const char* host, int port, int timeoutMs,
                     const char* transport, UniLogger* logger);

}  // namespace uni_detail
