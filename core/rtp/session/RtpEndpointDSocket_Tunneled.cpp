#include "rtp/session/RtpEndpointDSocket_Tunneled.h"

#include <cstring>

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "net/socket/PortManager.h"
#include "net/tunnel/DSocketUDP_Tunneled.h"
#include "net/tunnel/TunnelCommon.h"
#include "rtp/session/RtpSessionDSocket.h"

namespace {

constexpr const char* kNoLogId = "UNKNOWN";

// "RTP-" or "RTCP-" and the log id, cut to the tunnel type's 255 characters.
UniStr tunnelType(const char* prefix, const char* logId) {
    UniStr type(prefix);
    type += logId && *logId ? logId : kNoLogId;
    if (type.length() > TunnelCommon::MAX_TEXT_LENGTH) {
        type = UniStr(type.c_str(), TunnelCommon::MAX_TEXT_LENGTH);
    }
    return type;
}

bool fitsTunnelText(const UniStr& text) {
    return text.length() <= TunnelCommon::MAX_TEXT_LENGTH;
}

}  // namespace

RtpEndpointDSocket_Tunneled::RtpEndpointDSocket_Tunneled(const DSocketAddr& bindAddress,
                                                         int firstPort, int lastPort, int diffServ,
                                                         int readerThreads, int threadUnits,
                                                         const DSocketAddr& readerControlAddress,
                                                         const RtpTunnelSettings* settings)
    : RtpEndpointDSocket(bindAddress, firstPort, lastPort, diffServ, readerThreads, threadUnits,
                         readerControlAddress) {
    if (!settings || !settings->enabled) return;
    // A cut host name would name another host: over-long texts disable the
    // tunnel instead.
    if (!fitsTunnelText(settings->server) || !fitsTunnelText(settings->user)) {
        getLogger()->error("Tunnel settings refused: server or user longer than %d characters.",
                           TunnelCommon::MAX_TEXT_LENGTH);
        return;
    }
    enabled_ = true;
    server_ = settings->server;
    port_ = settings->port;
    tls_ = settings->tls;
    user_ = settings->user;
    proxy_.copyProxyFrom(&settings->proxy);
}

RtpEndpointDSocket_Tunneled::~RtpEndpointDSocket_Tunneled() = default;

RtpSession* RtpEndpointDSocket_Tunneled::createSession(const char* logId) {
    const DSocketAddr& bind = getBindAddress();
    if (bind.isNull()) getLogger()->info("Binding on INADDR_ANY - null binding address");
    if (!enabled_) return nullptr;
    PortManager* ports = getPortManager();
    if (!ports || !getReader()) return nullptr;

    const int freeBefore = ports->getFreePortCount();
    if (freeBefore < 1) {
        logCreationFailure(freeBefore, logId);
        return nullptr;
    }
    const UniStr localIp = bind.isNull() ? UniStr() : bind.getHostString();
    const UniStr rtpType = tunnelType("RTP-", logId);
    const UniStr rtcpType = tunnelType("RTCP-", logId);

    UniRef<DSocketUDP_Tunneled> rtp;
    UniRef<DSocketUDP_Tunneled> rtcp;
    int port = -1;
    for (int attempt = 0; attempt < freeBefore; ++attempt) {
        rtp = UniRef<DSocketUDP_Tunneled>::adopt(
            new DSocketUDP_Tunneled(server_.c_str(), port_, tls_, rtpType.c_str(), localIp.c_str(),
                                    user_.c_str(), &proxy_));
        getLogger()->info("Tunnel Enable %s", rtpType.c_str());
        rtcp = UniRef<DSocketUDP_Tunneled>::adopt(
            new DSocketUDP_Tunneled(server_.c_str(), port_, tls_, rtcpType.c_str(), localIp.c_str(),
                                    user_.c_str(), &proxy_));
        getLogger()->info("Tunnel Enable %s", rtcpType.c_str());

        port = ports->allocatePortPair();
        bool bound = port >= 0;
        if (!bound) getLogger()->error("Failed to get a valid port from port manager.");
        // Once a proxy has been seen to reconnect, the sockets have made their
        // proxy connection already and cannot be bound any more.
        if (bound && !proxyReconnectSeen.load()) {
            const DSocketAddr rtpAddress = bindAddressWithPort(port);
            bound = rtp->bind(rtpAddress);
            if (!bound) {
                getLogger()->warn("Failed bind RTP port to %s, DSocketError %d",
                                  describeBind(port).c_str(), rtp->getLastError());
            }
        }
        if (bound && !proxyReconnectSeen.load()) {
            bound = rtcp->bind(bindAddressWithPort(port + 1));
            if (!bound) {
                getLogger()->warn("Failed bind RTCP port to %s, DSocketError %d",
                                  describeBind(port + 1).c_str(), rtcp->getLastError());
            }
        }
        if (bound) break;
        if (port >= 0) ports->releasePortPair(port);
        rtp.reset();
        rtcp.reset();
    }
    if (!rtp) {
        logCreationFailure(freeBefore, logId);
        return nullptr;
    }

    // The session takes references of its own to the sockets.
    auto session =
        UniRef<RtpSessionDSocket>::adopt(new RtpSessionDSocket(this, rtp.get(), rtcp.get(), logId));
    const int bufferSize =
        logId && std::strcmp(logId, "AUDIO") == 0 ? kAudioBufferSize : kOtherBufferSize;
    rtp->setReceiveBufferSize(bufferSize);
    rtp->setSendBufferSize(bufferSize);
    applyQoS(bind);
    if (!registerSession(session.get(), port)) return nullptr;
    DSocketAddr localRtp;
    DSocketAddr localRtcp;
    session->getAddress(RtpSession::SITE_LOCAL, RtpSession::DIR_DST, RtpSession::PROTO_RTP,
                        RtpSession::CTX_CURRENT, localRtp);
    session->getAddress(RtpSession::SITE_LOCAL, RtpSession::DIR_DST, RtpSession::PROTO_RTCP,
                        RtpSession::CTX_CURRENT, localRtcp);
    getLogger()->debug("Created RtpSessionDSocket RTP: %s RTCP: %s", localRtp.toString().c_str(),
                       localRtcp.toString().c_str());
    return session.release();
}
