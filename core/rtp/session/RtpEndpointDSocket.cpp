#include "rtp/session/RtpEndpointDSocket.h"

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "net/socket/DSocketUDP.h"
#include "net/socket/PortManager.h"
#include "net/socket/QoSFilter.h"
#include "net/socket/ReaderHandlerUDP.h"
#include "rtp/session/RtpSessionDSocket.h"

RtpEndpointDSocket::RtpEndpointDSocket(const DSocketAddr& bindAddress, int firstPort, int lastPort,
                                       int diffServ, int readerThreads, int threadUnits,
                                       const DSocketAddr& readerControlAddress)
    : RtpEndpoint(threadUnits), bindAddress_(bindAddress), diffServ_(diffServ) {
    if (lastPort <= firstPort || firstPort < 1 || lastPort < 1) {
        getLogger()->error("Invalid RtpEnpdoint initialization. Initialization aborted.");
        return;
    }
    if (bindAddress_.isNull()) {
        getLogger()->error(
            "Invalid bind address - not init - for RTP session. Binding on "
            "INADDR_ANY (IPv4 - 0.0.0.0) is not supported.");
    }
    portManager_ = new PortManager(firstPort, lastPort);
    reader_ = new ReaderHandlerUDP(readerThreads, readerControlAddress);
}

RtpEndpointDSocket::~RtpEndpointDSocket() {
    // No processing thread may run into a session whose sockets are going.
    stopAndWaitRunnables();
    // Deleting the reader stops its threads: no delivery runs after this.
    if (reader_) reader_->release();
    if (portManager_) portManager_->release();
    reader_ = nullptr;
    portManager_ = nullptr;
}

DSocketAddr RtpEndpointDSocket::bindAddressWithPort(int port) const {
    DSocketAddr address = bindAddress_;
    if (address.isNull()) address.setIPv4(0, port);
    address.setPort(port);
    return address;
}

UniStr RtpEndpointDSocket::describeBind(int port) const {
    DSocketAddr address = bindAddress_;
    address.setPort(port);  // an address without family stays "null"
    return address.toString();
}

void RtpEndpointDSocket::applyQoS(const DSocketAddr& address) {
    if (diffServ_ <= 0) return;
    if (QoSFilter::getQoSManager() != nullptr) return;
    getLogger()->error("Failed getting QoS Manager for address %s, QoS not applied",
                       address.toString().c_str());
}

void RtpEndpointDSocket::logCreationFailure(int freeBefore, const char* logId) {
    const int freeAfter = portManager_ ? portManager_->getFreePortCount() : 0;
    getLogger()->error(
        "Failed creation of an RTP session. Num ports free before loop [%d], num "
        "ports free after loop [%d], logID [%s]",
        freeBefore, freeAfter, logId ? logId : "");
}

RtpSession* RtpEndpointDSocket::createSession(const char* logId) {
    if (bindAddress_.isNull()) {
        getLogger()->info("Binding on INADDR_ANY / unspecified address.");
    }
    if (!portManager_ || !reader_) return nullptr;

    const int freeBefore = portManager_->getFreePortCount();
    for (int attempt = 0; attempt < freeBefore; ++attempt) {
        // Held for this attempt: a failed bind drops both at the next try.
        auto rtp = UniRef<DSocketUDP>::adopt(new DSocketUDP());
        auto rtcp = UniRef<DSocketUDP>::adopt(new DSocketUDP());
        const int port = portManager_->allocatePortPair();
        if (port < 0) {
            getLogger()->error("Failed to get a valid port from port manager.");
            continue;
        }
        if (!rtp->bind(bindAddressWithPort(port))) {
            getLogger()->warn("Failed bind RTP port to %s:%d, DSocketError %d",
                              bindAddress_.toString().c_str(), port, rtp->getLastError());
            portManager_->releasePortPair(port);
            continue;
        }
        if (!rtcp->bind(bindAddressWithPort(port + 1))) {
            getLogger()->warn("Failed bind RTCP port to %s:%d, DSocketError %d",
                              bindAddress_.toString().c_str(), port + 1, rtcp->getLastError());
            portManager_->releasePortPair(port);
            continue;
        }

        // The session takes references of its own to the sockets.
        auto session = UniRef<RtpSessionDSocket>::adopt(
            new RtpSessionDSocket(this, rtp.get(), rtcp.get(), logId));
        rtp->setReceiveBufferSize(kRtpReceiveBufferSize);
        rtp->setSendBufferSize(kRtpSendBufferSize);
        rtp->setLowDelayTOS();
        applyQoS(bindAddress_);
        if (!registerSession(session.get(), port)) return nullptr;
        getLogger()->debug("Created RtpSessionDSocket IP: %s port RTP: %d RTCP: %d",
                           bindAddress_.toString().c_str(), port, port + 1);
        return session.release();
    }
    logCreationFailure(freeBefore, logId);
    return nullptr;
}

bool RtpEndpointDSocket::registerSession(RtpSessionDSocket* session, int port) {
    if (!reader_->addSocket(session->getRtpSocket(), session)) {
        getLogger()->error(
            "Failed registering socket RTP %s this error is not recoverable, this "
            "RTP session will be trashed",
            describeBind(port).c_str());
        reader_->removeListener(session);
        session->getRtpSocket()->close();
        session->getRtcpSocket()->close();
        portManager_->releasePortPair(port);
        return false;
    }
    if (!reader_->addSocket(session->getRtcpSocket(), session)) {
        getLogger()->error(
            "Failed registering socket RTCP %s RTCP RX will not work, continuing "
            "anyway",
            describeBind(port + 1).c_str());
    }
    rememberPair(session, port);
    return true;
}

void RtpEndpointDSocket::rememberPair(RtpSession* session, int port) {
    std::lock_guard<std::mutex> guard(pairsMutex_);
    pairs_[session] = port;
}

int RtpEndpointDSocket::forgetPair(RtpSession* session) {
    std::lock_guard<std::mutex> guard(pairsMutex_);
    const auto found = pairs_.find(session);
    if (found == pairs_.end()) return -1;
    const int port = found->second;
    pairs_.erase(found);
    return port;
}

void RtpEndpointDSocket::releaseSession(RtpSession* session) {
    auto* socketSession = dynamic_cast<RtpSessionDSocket*>(session);
    if (!socketSession) return;
    // Returns once no reader thread delivers to the session any more.
    if (reader_) reader_->removeListener(socketSession);
    if (socketSession->getRtpSocket()) socketSession->getRtpSocket()->close();
    if (socketSession->getRtcpSocket()) socketSession->getRtcpSocket()->close();
    // The pair handed out for the session; the local RTP address could have
    // been changed by setAddress and must not free someone else's ports.
    const int port = forgetPair(session);
    if (portManager_ && port > 0) portManager_->releasePortPair(port);
}
