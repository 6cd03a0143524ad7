#include "support/LoopbackRtpSession.h"

#include "rtp/packet/PacketRtp.h"
#include "rtp/shared/RtpDemux.h"

LoopbackRtpSession::LoopbackRtpSession(RtpEndpoint* endpoint, const char* logId, int kind)
    : RtpSession(endpoint, logId, kind, &sessionClock) {}

LoopbackRtpSession::~LoopbackRtpSession() = default;

void LoopbackRtpSession::connect(LoopbackRtpSession* a, LoopbackRtpSession* b) {
    a->setPeer(b);
    b->setPeer(a);
    DSocketAddr peerOfA;
    peerOfA.setIPv4(0x7F000001u, 40002);
    DSocketAddr peerOfB;
    peerOfB.setIPv4(0x7F000001u, 40000);
    a->setReportAddresses(peerOfA, peerOfA);
    b->setReportAddresses(peerOfB, peerOfB);
}

void LoopbackRtpSession::setPeer(LoopbackRtpSession* peer) {
    peer_.store(peer);
}

void LoopbackRtpSession::setRelay(Relay relay) {
    std::lock_guard<std::mutex> guard(mutex_);
    relay_ = std::move(relay);
}

void LoopbackRtpSession::setReportAddresses(const DSocketAddr& destination,
                                            const DSocketAddr& source) {
    std::lock_guard<std::mutex> guard(mutex_);
    destination_ = destination;
    source_ = source;
}

std::vector<LoopbackRtpSession::Datagram> LoopbackRtpSession::takeRtcp() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<Datagram> taken;
    taken.swap(rtcp_);
    return taken;
}

std::vector<std::vector<unsigned char>> LoopbackRtpSession::takeRtp() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::vector<unsigned char>> taken;
    taken.swap(rtp_);
    return taken;
}

int LoopbackRtpSession::sendRtp(const unsigned char* data, int length) {
    if (writeResult_.load() != 0) return writeResult_.load();
    LoopbackRtpSession* peer = peer_.load();
    if (!peer) return -11;
    ++rtpWrites_;
    bool drop = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Bounded: long runs keep only what a test can look at.
        if (recordRtp_ && rtp_.size() < 4096) rtp_.emplace_back(data, data + length);
        if (relay_) drop = relay_(data, length, true);
    }
    if (drop) return length;
    const uint32_t now = peer->nowMs();
    if (length >= PacketRtp::FIXED_HEADER_SIZE && rtp_demux::isVersion2(data, length)) {
        peer->onRtpDatagram(data, length, now);
    } else if (rtp_demux::isDtls(data, length)) {
        peer->onDtlsDatagram(data, length, now);
    }
    return length;
}

int LoopbackRtpSession::sendRtcp(const unsigned char* data, int length, int direction) {
    if (writeResult_.load() != 0) return writeResult_.load();
    LoopbackRtpSession* peer = peer_.load();
    if (!peer) return -11;
    ++rtcpWrites_;
    bool drop = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (rtcp_.size() < 4096)
            rtcp_.push_back({std::vector<unsigned char>(data, data + length), direction});
        if (relay_) drop = relay_(data, length, false);
    }
    // Keep-alives (four zero bytes) stop at the socket layer.
    const bool keepAlive =
        length == 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 0;
    if (drop || keepAlive) return length;
    // The RTCP port carries the RTCP component's DTLS association too.
    if (length >= 13 && rtp_demux::isDtls(data, length)) {
        peer->onRtcpDtlsDatagram(data, length, peer->nowMs());
    } else {
        peer->onRtcpDatagram(data, length, peer->nowMs());
    }
    return length;
}

void LoopbackRtpSession::onClose() {
    ++closeCalls_;
}

bool LoopbackRtpSession::lookUpReportAddress(int direction, DSocketAddr& address) const {
    std::lock_guard<std::mutex> guard(mutex_);
    address = direction == DIR_DST ? destination_ : source_;
    return address.getFamily() != 0 && address.getPort() != 0;
}

RtpSession* LoopbackRtpEndpoint::createSession(const char* logId) {
    return new LoopbackRtpSession(this, logId);
}

void LoopbackRtpEndpoint::releaseSession(RtpSession* session) {
    (void)session;
    ++released_;
}
