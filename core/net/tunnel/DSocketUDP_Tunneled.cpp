#include "net/tunnel/DSocketUDP_Tunneled.h"

#include "base/logging/UniLogger.h"
#include "net/tunnel/ReaderDSocket_Tunneled.h"
#include "net/tunnel/WriterDSocket_Tunneled.h"
#include "net/tunnel/detail/TunnelEstablishment.h"

namespace {

UniLogger* tunneledUdpLogger() {
    static UniLogger* instance = UniLogger::getLogger("dedizezuvozav.DSocketUDP_Tunneled");
    return instance;
}

}  // namespace

DSocketUDP_Tunneled::DSocketUDP_Tunneled(const char* tunnelHost, int tunnelPort, bool tunnelTls,
                                         const char* type, const char* localIp,
                                         const char* localUser, const HttpTunnel* httpTunnel)
    : DSocketUDP(), TunnelCommon(), HttpTunnel(httpTunnel) {
    setConnected(false);
    setTunnelled(true);
    init(tunnelHost, tunnelPort, tunnelTls, type, localIp, localUser);
    // The datagram descriptor becomes a TCP stream to the tunnel server.
    close();
    open();
    if (isEnabled() && proxyReconnectSeen.load()) {
        preConnected_ = true;
        preConnectResult_ = httpTunnelConnect(this, getTunnelHost().c_str(), getTunnelPort(),
                                              PRECONNECT_TIMEOUT_MS);
    }
}

DSocketUDP_Tunneled::~DSocketUDP_Tunneled() = default;

bool DSocketUDP_Tunneled::connect(const char* host, int port, int timeoutMs) {
    std::lock_guard<UniMutex> guard(connectMutex_);
    if (isConnected()) return true;
    setRemoteHost(host, port);

    class Endpoint : public uni_detail::TunnelEndpoint {
    public:
        explicit Endpoint(DSocketUDP_Tunneled& owner) : owner_(owner) {}
        DSocketIP& socket() override { return owner_; }
        TunnelCommon& tunnel() override { return owner_; }
        HttpTunnel& proxy() override { return owner_; }
        int connectThroughProxy(int timeoutMs) override {
            if (owner_.preConnected_) return owner_.preConnectResult_;
            return owner_.httpTunnelConnect(&owner_, owner_.getTunnelHost().c_str(),
                                            owner_.getTunnelPort(), timeoutMs);
        }
        void setSocketError(int code) override { owner_.setLastError(code); }
        void markConnected() override { owner_.setConnected(true); }
        DSocketSecurityContext* tunnelTlsContext() override {
            return uni_detail::newTunnelServerTls(owner_.getTunnelHost());
        }
        void storeTunnelTls(DSocketSecurityContext* context) override {
            owner_.setTunnelAuth(context);
        }
        bool isUdp() const override { return true; }
        int setupReads() const override { return SETUP_READS; }

    private:
        DSocketUDP_Tunneled& owner_;
    };

    Endpoint endpoint(*this);
    if (!uni_detail::establishTunnel(endpoint, host, port, timeoutMs, "UDP", tunneledUdpLogger())) {
        // A failed establishment leaves the socket unconnected (a later send
        // tries again on a fresh stream).
        setConnected(false);
        setTunnelAuth(nullptr);
        preConnected_ = false;
        close();
        open();
        return false;
    }
    tunnelEstablished_.store(true, std::memory_order_release);
    return true;
}

ReaderDSocket* DSocketUDP_Tunneled::createReader() {
    return new ReaderDSocket_Tunneled(this);
}

WriterDSocket* DSocketUDP_Tunneled::createWriter() {
    return new WriterDSocket_Tunneled(this);
}
