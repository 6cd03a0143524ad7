#include "net/tunnel/DSocketTCPClient_Tunneled.h"

#include "base/logging/UniLogger.h"
#include "net/socket/ReaderDSocket.h"
#include "net/socket/WriterDSocket.h"
#include "net/socket/detail/SocketDefaults.h"
#include "net/tunnel/ReaderDSocket_Tunneled.h"
#include "net/tunnel/WriterDSocket_Tunneled.h"
#include "net/tunnel/detail/TunnelEstablishment.h"

namespace {

UniLogger* tunneledTcpLogger() {
    static UniLogger* instance = UniLogger::getLogger("dedizezuvozav.DSocketTCPClient_Tunneled");
    return instance;
}

}  // namespace

DSocketTCPClient_Tunneled::DSocketTCPClient_Tunneled(const char* tunnelHost, int tunnelPort,
                                                     bool tunnelTls, const char* type,
                                                     const char* localIp, const char* localUser,
                                                     const HttpTunnel* httpTunnel)
    : DSocketTCPClient(), TunnelCommon(), HttpTunnel(httpTunnel) {
    if (tunnelHost != nullptr && tunnelHost[0] != '\0') setTunnelled(true);
    init(tunnelHost, tunnelPort, tunnelTls, type, localIp, localUser);
}

DSocketTCPClient_Tunneled::~DSocketTCPClient_Tunneled() = default;

void DSocketTCPClient_Tunneled::markStreamOpen() {
    setConnected(true);
    streamWriteOpen_.store(true, std::memory_order_release);
    streamReadOpen_.store(true, std::memory_order_release);
}

bool DSocketTCPClient_Tunneled::connect(const char* host, int port, int timeoutMs) {
    if (isConnected()) return true;
    setRemoteHost(host, port);
    if (!isTunnelled()) return connectThroughProxy(host, port, timeoutMs);

    // The adapter that lets the shared establishment reach this socket.
    class Endpoint : public uni_detail::TunnelEndpoint {
    public:
        explicit Endpoint(DSocketTCPClient_Tunneled& owner) : owner_(owner) {}
        DSocketIP& socket() override { return owner_; }
        TunnelCommon& tunnel() override { return owner_; }
        HttpTunnel& proxy() override { return owner_; }
        int connectThroughProxy(int timeoutMs) override {
            return owner_.httpTunnelConnect(&owner_, owner_.getTunnelHost().c_str(),
                                            owner_.getTunnelPort(), timeoutMs);
        }
        void setSocketError(int code) override { owner_.setLastError(code); }
        void markConnected() override { owner_.markStreamOpen(); }
        DSocketSecurityContext* tunnelTlsContext() override {
            if (DSocketSecurityContext* own = owner_.getTLSContext()) return own;
            return uni_detail::newTunnelServerTls(owner_.getTunnelHost());
        }
        void storeTunnelTls(DSocketSecurityContext* context) override {
            owner_.setTunnelAuth(context);
        }
        bool isUdp() const override { return false; }
        int setupReads() const override { return SETUP_READS; }

    private:
        DSocketTCPClient_Tunneled& owner_;
    };

    Endpoint endpoint(*this);
    return uni_detail::establishTunnel(endpoint, host, port, timeoutMs,
                                       hasTLSContext() ? "TLS" : "TCP", tunneledTcpLogger());
}

bool DSocketTCPClient_Tunneled::connectThroughProxy(const char* host, int port, int timeoutMs) {
    if (!isEnabled() || getProxyHost().isEmpty() || getProxyPort() < 1) {
        setLastErrorCode(TUNNEL_ERROR_PROXY);
        setLastError(ERROR_CONNECT);
        return false;
    }
    if (httpTunnelConnect(this, host, port, timeoutMs) != 0) {
        setLastError(ERROR_CONNECT);
        return false;
    }
    markStreamOpen();
    if (DSocketSecurityContext* context = getTLSContext()) {
        const bool authenticated = context->authenticate(this);
        context->release();
        if (!authenticated) {
            setLastError(ERROR_TLS_HANDSHAKE);
            return false;
        }
    }
    setLastError(0);
    return true;
}

bool DSocketTCPClient_Tunneled::shutdownWrite() {
    streamWriteOpen_.store(false, std::memory_order_release);
    return DSocketTCPClient::shutdownWrite();
}

bool DSocketTCPClient_Tunneled::shutdownRead() {
    streamReadOpen_.store(false, std::memory_order_release);
    return DSocketTCPClient::shutdownRead();
}

bool DSocketTCPClient_Tunneled::setKeepAlive(bool on, int /*intervalMs*/, int /*idleMs*/) {
    return DSocketTCPClient::setKeepAlive(on, net_detail::kKeepAliveIntervalMs,
                                          net_detail::kKeepAliveIdleMs);
}

ReaderDSocket* DSocketTCPClient_Tunneled::createReader() {
    if (isTunnelled()) return new ReaderDSocket_Tunneled(this);
    return new ReaderDSocket(this);
}

WriterDSocket* DSocketTCPClient_Tunneled::createWriter() {
    if (isTunnelled()) return new WriterDSocket_Tunneled(this);
    return new WriterDSocket(this);
}
