#pragma once

// A UdpLossRelay put into a call's media path on loopback: a medium
// handler's RTP session sends to the relay, which forwards to where the
// session sent before.

#include <cstdint>
#include <functional>
#include <memory>

#include "base/object/UniRef.h"
#include "media/handler/MediumHandler.h"
#include "net/socket/DSocketAddr.h"
#include "rtp/session/RtpSession.h"
#include "rtp/session/RtpSessionDSocket.h"
#include "testbed/UdpLossRelay.h"

namespace medium_relay {

// The handler's session when it sends over sockets of its own, or null.
inline RtpSessionDSocket* socketsOf(MediumHandler* handler) {
    if (handler == nullptr || handler->getMedium() == nullptr) return nullptr;
    return dynamic_cast<RtpSessionDSocket*>(handler->getMedium()->getSession().get());
}

// The port of one of the session's addresses; 0 when it has none.
inline int addressPort(RtpSessionDSocket& sockets, int site, int direction, int protocol) {
    DSocketAddr address;
    if (!sockets.getAddress(site, direction, protocol, RtpSession::CTX_SIGNALING, address))
        return 0;
    return address.getPort();
}

// Sends the session's RTP or RTCP to this loopback port instead (RTCP both
// ways: its reports are answered where they came from).
inline void pointAt(RtpSessionDSocket& sockets, int protocol, int port) {
    DSocketAddr address;
    sockets.getAddress(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, protocol,
                       RtpSession::CTX_SIGNALING, address);
    address.setPort(port);
    sockets.setAddress(
        RtpSession::SITE_REMOTE,
        protocol == RtpSession::PROTO_RTP ? RtpSession::DIR_DST : RtpSession::DIR_ALL, protocol,
        RtpSession::CTX_SIGNALING, address);
}

// The relay between the handler's RTP and the far end, dropping
// dropPerMille of the packets by the seed's pattern; null when the handler
// has no socket session or the relay could not open. configure runs before
// the session sends to the relay, so that its first packet meets the
// relay's settings. A far end's handler (farEnd) is told the relay is its peer
// now, as a re-INVITE announcing the move would: a plain RTP stream that
// moves to another source unannounced is refused (RFC 3550 section 8.2).
inline std::unique_ptr<UdpLossRelay> relayRtp(
    MediumHandler* handler, int dropPerMille, uint32_t seed,
    const std::function<void(UdpLossRelay&)>& configure = {}, MediumHandler* farEnd = nullptr) {
    RtpSessionDSocket* sockets = socketsOf(handler);
    if (sockets == nullptr) return nullptr;
    const int far =
        addressPort(*sockets, RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTP);
    const int near =
        addressPort(*sockets, RtpSession::SITE_LOCAL, RtpSession::DIR_SRC, RtpSession::PROTO_RTP);
    if (far == 0 || near == 0) return nullptr;
    auto relay = std::make_unique<UdpLossRelay>(near, far, dropPerMille, seed);
    if (!relay->isReady()) return nullptr;
    if (configure) configure(*relay);
    pointAt(*sockets, RtpSession::PROTO_RTP, relay->portForA());
    if (RtpSessionDSocket* farSockets = socketsOf(farEnd)) {
        pointAt(*farSockets, RtpSession::PROTO_RTP, relay->portForB());
    }
    return relay;
}

}  // namespace medium_relay
