#pragma once

#include "base/text/UniStr.h"
#include "net/tunnel/HttpTunnel.h"
#include "rtp/session/RtpEndpointDSocket.h"

// What call control hands a tunnelled RTP endpoint: the tunnel server, the TLS
// flag, the user named in each tunnel's setup message and the HTTP-proxy
// settings the tunnels go through.
struct RtpTunnelSettings {
    bool enabled = false;
    UniStr server;
    int port = 0;
    bool tls = false;
    UniStr user;
    HttpTunnel proxy;
};

// The RTP endpoint whose sessions run over tunnelled UDP sockets: each
// datagram travels as a frame over a TCP (or TLS) stream to the tunnel server,
// through an HTTP proxy where one is configured. Session processing, closing
// and releasing are those of the plain endpoint.
class RtpEndpointDSocket_Tunneled : public RtpEndpointDSocket {
public:
    static constexpr int kAudioBufferSize = 8192;
    static constexpr int kOtherBufferSize = 65536;

    // settings may be null; without settings, or with the enabled flag clear,
    // the endpoint opens no session. Texts longer than 255 characters are
    // refused (the copy stays disabled).
    RtpEndpointDSocket_Tunneled(const DSocketAddr& bindAddress, int firstPort, int lastPort,
                                int diffServ, int readerThreads, int threadUnits,
                                const DSocketAddr& readerControlAddress,
                                const RtpTunnelSettings* settings);

    bool isTunnelEnabled() const { return enabled_; }
    const UniStr& getTunnelServer() const { return server_; }
    int getTunnelPort() const { return port_; }
    bool getTunnelTls() const { return tls_; }
    const UniStr& getTunnelUser() const { return user_; }
    const HttpTunnel& getProxy() const { return proxy_; }

protected:
    ~RtpEndpointDSocket_Tunneled() override;

    RtpSession* createSession(const char* logId) override;

private:
    bool enabled_ = false;
    UniStr server_;
    int port_ = 0;
    bool tls_ = false;
    UniStr user_;
    HttpTunnel proxy_;
};
