// The medium's side of its RTP session: the session's callbacks, transport
// addresses, sending and FEC control.
#include <cstring>
#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "base/text/UniStrBuf.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/medium/TlcMediumListener.h"
#include "callcontrol/medium/TlcMediumOwner.h"
#include "callcontrol/method/MethodContext.h"
#include "net/socket/DSocketAddr.h"
#include "rtp/packet/PacketRtcp.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/ratecontrol/AIBC_Abstract.h"
#include "rtp/session/RtpSession.h"
#include "rtp/session/RtpSessionDSocket.h"

namespace {

// The session's refusal of a send without the state or session to do it.
constexpr int kCannotSend = RtpSessionTypes::ERROR_CANNOT_QUEUE;
// Empty packets sent towards changed addresses.
constexpr int kEmptyPacketCount = 5;

bool hasPort(const DSocketAddr& address) {
    return !address.isNull() && address.getPort() > 0;
}

}  // namespace

// --- session callbacks (RTP threads) ------------------------------------------------------

void TlcMedium::onRtpPacket(RtpSession* session, PacketRtp& packet, uint32_t arrivalMs) {
    if (getState() != VALID || !(getDirection() & DIR_RX)) return;
    currentRxPT_.store(packet.getPayloadType(), std::memory_order_relaxed);
    UniRef<TlcMediumOwner> call = getCall();
    AIBC_Abstract* rateControl = call ? call->getRateControl() : nullptr;
    std::lock_guard<UniMutex> guard(listenerMutex_);
    if (listener_) listener_->onRtpPacket(session, packet, arrivalMs);
    if (rateControl) rateControl->onRtpPacket(mediumType_, packet, arrivalMs);
}

void TlcMedium::onRtcpPacket(RtpSession* session, PacketRtcp& packet, uint32_t arrivalMs) {
    if (getState() == IDLE) return;
    UniRef<TlcMediumOwner> call = getCall();
    AIBC_Abstract* rateControl = call ? call->getRateControl() : nullptr;
    std::lock_guard<UniMutex> guard(listenerMutex_);
    if (listener_) listener_->onRtcpPacket(session, packet, arrivalMs);
    if (rateControl) {
        rateControl->onRtcpReport(mediumType_, packet.getPacketType(), packet.getLength(),
                                  static_cast<int>(arrivalMs));
    }
}

void TlcMedium::onDtlsData(RtpSession*, const unsigned char*, int, uint32_t) {}

void TlcMedium::onFastUpdateRequest(RtpSession*, int kind) {
    onRequestFastUpdateRTCP(kind);
}

void TlcMedium::onBitrateRequest(RtpSession*, uint32_t bitrate, int overheadBits) {
    const int bps =
        bitrate > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(bitrate);
    onRequestChangeBitrateRTCP(bps, overheadBits);
}

void TlcMedium::onVrfoRequest(RtpSession*, int sequenceNumber, int codecPayloadType, int width,
                              int height, bool temporal, int frameRateNumerator,
                              int frameRateDenominator) {
    if (getState() == IDLE) return;
    auto context =
        std::make_unique<MethodContext>(TlcMedium_onReceiveVideoFormatRequest, sequenceNumber);
    context->value2 = codecPayloadType;
    context->value3 = width;
    context->value4 = height;
    context->value5 = temporal ? 1 : 0;
    context->value6 = frameRateNumerator;
    context->value7 = frameRateDenominator;
    postMedium(std::move(context));
}

void TlcMedium::onVrfoResponse(RtpSession*, int sequenceNumber, int codecPayloadType, int match) {
    if (getState() == IDLE) return;
    auto context =
        std::make_unique<MethodContext>(TlcMedium_onReceiveVideoFormatResponse, sequenceNumber);
    context->value2 = codecPayloadType;
    context->value3 = match;
    postMedium(std::move(context));
}

void TlcMedium::onVrfoAccepted(RtpSession*, int sequenceNumber, int codecPayloadType) {
    if (getState() == IDLE) return;
    auto context = std::make_unique<MethodContext>(TlcMedium_onReceiveVideoFormatResendRequest,
                                                   sequenceNumber);
    context->value2 = codecPayloadType;
    postMedium(std::move(context));
}

void TlcMedium::onReflectiveRtpChanged(RtpSession* session, const DSocketAddr& address) {
    logger_->info("%s: Reflective RTP destination is now %s (current context is %s).",
                  getName().c_str(), address.toString().c_str(),
                  RtpSession::contextName(session ? session->getContext() : -1));
    notifyReflectiveState();
}

void TlcMedium::onReflectiveRtcpChanged(RtpSession* session, const DSocketAddr& address) {
    logger_->info("%s: Reflective RTCP destination is now %s (current context is %s).",
                  getName().c_str(), address.toString().c_str(),
                  RtpSession::contextName(session ? session->getContext() : -1));
    notifyReflectiveState();
}

void TlcMedium::onFecModeChanged(RtpSession*, int mode) {
    postMedium(std::make_unique<MethodContext>(TlcMedium_onRemoteFecModeChanged, mode));
}

void TlcMedium::onFecStartRequest(RtpSession*, int kind, int window, int windowAgain, int value) {
    auto context = std::make_unique<MethodContext>(TlcMedium_onRequestFecStart, kind);
    context->value2 = window;
    context->value3 = windowAgain;
    context->value4 = value;
    postMedium(std::move(context));
}

void TlcMedium::onFecStopRequest(RtpSession*) {
    postMedium(std::make_unique<MethodContext>(TlcMedium_onRequestFecStop));
}

// --- transport addresses ------------------------------------------------------------------

void TlcMedium::setTransportAddresses(int side, const DSocketAddr& rtpAddress,
                                      const DSocketAddr& rtcpAddress, int srcRtcpPort,
                                      int dstRtcpPort, bool sendEmptyOnChange) {
    if (sessionKind() != RtpSession::KIND_SOCKET) {
        logger_->warn("%s: Ignoring RTP and RTCP IPv4 addresses (session=%s).", getName().c_str(),
                      session_ ? session_->describe().c_str() : "null");
        return;
    }
    auto* session = static_cast<RtpSessionDSocket*>(session_);
    const int site =
        side == RtpSession::SITE_REMOTE ? RtpSession::SITE_REMOTE : RtpSession::SITE_LOCAL;
    const int otherSite =
        site == RtpSession::SITE_REMOTE ? RtpSession::SITE_LOCAL : RtpSession::SITE_REMOTE;
    constexpr int kCtx = RtpSession::CTX_SIGNALING;

    bool rtpChanged = false;
    bool rtcpChanged = false;
    if (sendEmptyOnChange && hasPort(rtpAddress)) {
        DSocketAddr other;
        DSocketAddr current;
        if (session->getAddress(otherSite, RtpSession::DIR_DST, RtpSession::PROTO_RTP, kCtx,
                                other)) {
            session->getAddress(site, RtpSession::DIR_DST, RtpSession::PROTO_RTP, kCtx, current);
            rtpChanged = !current.equals(rtpAddress);
        }
        if (session->getAddress(otherSite, RtpSession::DIR_DST, RtpSession::PROTO_RTCP, kCtx,
                                other)) {
            DSocketAddr currentSource;
            DSocketAddr currentDestination;
            session->getAddress(site, RtpSession::DIR_SRC, RtpSession::PROTO_RTCP, kCtx,
                                currentSource);
            session->getAddress(site, RtpSession::DIR_DST, RtpSession::PROTO_RTCP, kCtx,
                                currentDestination);
            rtcpChanged = !currentSource.equalsHost(rtcpAddress) ||
                          currentSource.getPort() != srcRtcpPort ||
                          currentDestination.getPort() != dstRtcpPort;
        }
    }

    const bool rtpSet =
        session->setAddress(site, RtpSession::DIR_DST, RtpSession::PROTO_RTP, kCtx, rtpAddress);
    DSocketAddr rtcpSource = rtcpAddress;
    DSocketAddr rtcpDestination = rtcpAddress;
    if (hasPort(rtcpAddress)) {
        rtcpSource.setPort(srcRtcpPort);
        rtcpDestination.setPort(dstRtcpPort);
    }
    const bool sourceSet =
        session->setAddress(site, RtpSession::DIR_SRC, RtpSession::PROTO_RTCP, kCtx, rtcpSource);
    const bool destinationSet = session->setAddress(site, RtpSession::DIR_DST,
                                                    RtpSession::PROTO_RTCP, kCtx, rtcpDestination);

    if (rtpChanged || rtcpChanged)
        session->sendKeepAlives(kEmptyPacketCount, rtpChanged, rtcpChanged);

    if (logger_->isEnabledFor(UniLogger::LEVEL_WARN)) {
        const UniStr name = getName();
        logger_->info("%s: Setting %s RTP=%s  RTCP=%s:%d,%d.", name.c_str(),
                      site == RtpSession::SITE_REMOTE ? "remote" : "local",
                      rtpAddress.toString().c_str(), rtcpAddress.getHostString().c_str(),
                      srcRtcpPort, dstRtcpPort);
        if (!rtpSet) logger_->error("%s: Failed to set RTP address.", name.c_str());
        if (!sourceSet) logger_->error("%s: Failed to set SRC RTCP address.", name.c_str());
        if (!destinationSet) logger_->error("%s: Failed to set DST RTCP address.", name.c_str());
        logger_->info("%s: %s.", name.c_str(), session->describe().c_str());
        if (rtpChanged || rtcpChanged) {
            logger_->info("%s: Empty %s%s%s packets sent.", name.c_str(), rtpChanged ? "RTP" : "",
                          rtpChanged && rtcpChanged ? "and " : "", rtcpChanged ? "RTCP" : "");
        }
    }
    notifyReflectiveState();
}

// --- sending and FEC --------------------------------------------------------------------------

int TlcMedium::sendRtp(PacketRtp& packet) {
    if (getState() != VALID || !(getDirection() & DIR_TX) || !session_) return kCannotSend;
    currentTxPT_.store(packet.getPayloadType(), std::memory_order_relaxed);
    return session_->sendRtpPacket(packet);
}

int TlcMedium::sendVideoFormatRequest(Packet& packet) {
    if (getState() != VALID || !session_) return kCannotSend;
    return session_->sendRtcpPacket(packet, RtpSession::DIR_DST);
}

// An application payload goes out inside a compound that starts like every
// feedback compound of the session (report and SDES).
int TlcMedium::sendRtcp(const unsigned char* data, int length) {
    if (getState() != VALID || !session_ || !data || length <= 0) return kCannotSend;
    unsigned char compound[RtpSession::kCompoundCapacity];
    const int prefix = session_->buildFeedbackPrefix(compound, sizeof(compound), nullptr, 0);
    if (prefix < 0 || length > static_cast<int>(sizeof(compound)) - prefix) {
        return RtpSessionTypes::ERROR_PACKET_TOO_BIG;
    }
    std::memcpy(compound + prefix, data, static_cast<size_t>(length));
    int total = prefix + length;
    bool isProtected = false;
    const int rc = session_->writeRtcp(Packet::TYPE_RTCP_APP, compound, total, sizeof(compound),
                                       RtpSession::DIR_DST, session_->nowMs(), isProtected);
    return rc >= 0 ? RtpSessionTypes::ERROR_NO_ERROR : rc;
}

void TlcMedium::requestFecStart() {
    if (session_) session_->startFec();
}

void TlcMedium::requestFecStop() {
    if (session_) session_->stopFec();
}

bool TlcMedium::isFecStarted() const {
    return session_ && session_->isFecStartRequested();
}

bool TlcMedium::isFecTxEnabled() const {
    return session_ && session_->isFecTxEnabled();
}
