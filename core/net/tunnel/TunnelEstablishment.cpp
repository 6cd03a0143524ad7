#include "net/tunnel/detail/TunnelEstablishment.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "net/socket/DSocket.h"
#include "net/socket/DSocketIP.h"
#include "net/socket/DSocketSecurityContext.h"
#include "net/socket/NetUtils.h"
#include "net/socket/detail/ConnectWait.h"
#include "net/tls/AuthSSPI.h"
#include "net/tunnel/HttpTunnel.h"
#include "net/tunnel/ReaderDSocket_Tunneled.h"
#include "net/tunnel/TunnelCommon.h"
#include "net/tunnel/WriterDSocket_Tunneled.h"

namespace uni_detail {

namespace {

constexpr int kAnswerBufferSize = 1024;
constexpr const char* kAcceptedAnswer = "\"ResponseCode\":200";

// Connects the socket straight to the tunnel server. ERROR_RESOLVE_SETUP_SERVER
// when its host has no address, ERROR_CONNECT when the connect fails, 0 on
// success.
int connectDirect(TunnelEndpoint& endpoint, int timeoutMs) {
    DSocketIP& socket = endpoint.socket();
    DSocketAddr address;
    address.setFromString(endpoint.tunnel().getTunnelHost());
    if (address.isNull()) return DSocket::ERROR_RESOLVE_SETUP_SERVER;
    address.setPort(endpoint.tunnel().getTunnelPort());
    const int fd = socket.getDescriptor();
    if (fd < 0) return DSocket::ERROR_CONNECT;

    bool connected;
    if (timeoutMs > 0) {
        const bool wasBlocking = socket.isBlocking();
        socket.setBlocking(false);
        int result;
        do {
            result = ::connect(fd, address.sockAddr(), static_cast<socklen_t>(address.getLength()));
        } while (result != 0 && errno == EINTR);
        connected = result == 0 || (errno == EINPROGRESS && waitConnected(fd, 2 * timeoutMs));
        if (wasBlocking) socket.setBlocking(true);
    } else {
        int result;
        do {
            result = ::connect(fd, address.sockAddr(), static_cast<socklen_t>(address.getLength()));
        } while (result != 0 && errno == EINTR);
        connected = result == 0;
    }
    return connected ? 0 : DSocket::ERROR_CONNECT;
}

bool runTls(TunnelEndpoint& endpoint, UniLogger* logger) {
    DSocketIP& socket = endpoint.socket();
    DSocketSecurityContext* context = endpoint.tunnelTlsContext();
    if (context == nullptr) return false;
    endpoint.storeTunnelTls(context);
    // The handshake runs on a blocking descriptor; the tunnelled UDP socket
    // reads and writes without blocking afterwards.
    if (endpoint.isUdp()) socket.setBlocking(true);
    const bool authenticated = context->authenticate(&socket);
    if (endpoint.isUdp()) socket.setBlocking(false);
    context->release();
    if (!authenticated) return false;
    logger->info("Tunnel authenticate successful for %s",
                 endpoint.tunnel().getTunnelType().c_str());
    return true;
}

bool failSetup(TunnelEndpoint& endpoint, int code) {
    endpoint.setSocketError(code);
    return false;
}

}  // namespace

DSocketSecurityContext* newTunnelServerTls(const UniStr& tunnelHost) {
    auto* context = new AuthSSPI(AuthSSPI::ROLE_CLIENT, "", "", tunnelHost, "", "", "", "");
    context->setVerifyMode(AuthSSPI::VERIFY_STANDARD);
    return context;
}

bool establishTunnel(TunnelEndpoint& endpoint, const char* host, int port, int timeoutMs,
                     const char* transport, UniLogger* logger) {
    DSocketIP& socket = endpoint.socket();
    TunnelCommon& tunnel = endpoint.tunnel();
    const char* type = tunnel.getTunnelType().c_str();
    logger->info("Tunnel entered connect for %s", type);

    int result;
    if (endpoint.proxy().isEnabled()) {
        result = endpoint.connectThroughProxy(timeoutMs);
    } else {
        result = connectDirect(endpoint, timeoutMs);
        if (result == DSocket::ERROR_RESOLVE_SETUP_SERVER) {
            logger->error("Tunnel host %s has no address", tunnel.getTunnelHost().c_str());
            return failSetup(endpoint, DSocket::ERROR_RESOLVE_SETUP_SERVER);
        }
    }
    if (result != 0) {
        logger->info("Tunnel connect failed for %s rc=%d, %s", type, result,
                     endpoint.proxy().toString().c_str());
        return failSetup(endpoint, DSocket::ERROR_CONNECT);
    }
    logger->info("Tunnel connect successful for %s, %s", type, endpoint.proxy().toString().c_str());
    endpoint.markConnected();

    if (tunnel.getTunnelTls() && !runTls(endpoint, logger)) {
        logger->error("Tunnel authenticate failed for %s", type);
        return failSetup(endpoint, DSocket::ERROR_TLS_HANDSHAKE);
    }
    if (endpoint.isUdp()) {
        const int on = 1;
        setsockopt(socket.getDescriptor(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    }

    UniStr setup;
    tunnel.buildSetupMessage(setup, host, port, transport);
    WriterDSocket* writer = socket.getWriter();
    auto* framedWriter = dynamic_cast<WriterDSocket_Tunneled*>(writer);
    if (framedWriter == nullptr) {
        if (writer != nullptr) writer->release();
        logger->error("Tunnel creation failed for %s because writer is null", type);
        return failSetup(endpoint, DSocket::ERROR_CONNECT);
    }
    // The setup frame carries the text's terminating NUL byte.
    const int written = framedWriter->writeFrame(setup.c_str(), setup.length() + 1, true);
    writer->release();
    if (written != setup.length() + 1) {
        logger->error("Tunnel creation failed for %s because the setup could not be sent", type);
        return failSetup(endpoint, DSocket::ERROR_CONNECT);
    }
    logger->info("Tunnel written setup for %s %s", type, setup.c_str());

    ReaderDSocket* reader = socket.getReader();
    auto* framedReader = dynamic_cast<ReaderDSocket_Tunneled*>(reader);
    if (framedReader == nullptr) {
        if (reader != nullptr) reader->release();
        logger->error("Tunnel creation failed for %s because reader is null", type);
        return failSetup(endpoint, DSocket::ERROR_CONNECT);
    }
    char answer[kAnswerBufferSize];
    bool accepted = false;
    bool closed = false;
    for (int i = 0; i < endpoint.setupReads() && !accepted && !closed; ++i) {
        const int n = framedReader->readFrame(answer, kAnswerBufferSize - 1, true);
        if (n > 0) {
            answer[n] = '\0';
            logger->info("Tunnel recieved response for %s %s", type, answer);
            accepted = std::strstr(answer, kAcceptedAnswer) != nullptr;
        } else if (n < 0 ||
                   framedReader->getLastError() == ReaderDSocket_Tunneled::ERROR_BUFFER_TOO_SMALL) {
            // The stream ended, or an answer too large for any setup reply.
            closed = true;
        }
    }
    reader->release();
    if (!accepted) {
        logger->error("Tunnel creation failed for %s because of %s", type,
                      closed ? "a closed or unreadable answer" : "timeout");
        return failSetup(endpoint, DSocket::ERROR_CONNECT);
    }
    return true;
}

}  // namespace uni_detail
