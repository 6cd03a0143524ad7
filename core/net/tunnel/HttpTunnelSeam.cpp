#include "net/tunnel/detail/HttpTunnelSeam.h"

#include "net/socket/DSocketTCPClient.h"
#include "net/tunnel/DSocketTCPClient_Tunneled.h"
#include "net/tunnel/HttpTunnel.h"

namespace uni_detail {

bool isProxyEnabled(const HttpTunnel* proxy) {
    return proxy != nullptr && proxy->isEnabled();
}

DSocketTCPClient* newHttpSocket(bool tunnelled, const HttpTunnel* proxy) {
    if (!tunnelled) return new DSocketTCPClient();
    // No tunnel server: only the proxy's CONNECT runs, then the plain (or
    // TLS) stream to the destination.
    return new DSocketTCPClient_Tunneled(nullptr, 0, true, nullptr, nullptr, nullptr, proxy);
}

bool applyProxy(DSocketTCPClient* socket, const HttpTunnel* proxy, bool enable) {
    auto* tunnelled = dynamic_cast<DSocketTCPClient_Tunneled*>(socket);
    if (tunnelled == nullptr) return false;
    tunnelled->copyProxyFrom(proxy);
    if (enable && proxy != nullptr && !proxy->isEnabled() && proxy->getProxyUser().isEmpty()) {
        tunnelled->setProxy(true, proxy->getProxyHost().c_str(), proxy->getProxyPort(), "", "");
    }
    return true;
}

int tunnelErrorOf(DSocketTCPClient* socket) {
    auto* tunnelled = dynamic_cast<DSocketTCPClient_Tunneled*>(socket);
    return tunnelled == nullptr ? 0 : static_cast<HttpTunnel*>(tunnelled)->getLastError();
}

}  // namespace uni_detail
