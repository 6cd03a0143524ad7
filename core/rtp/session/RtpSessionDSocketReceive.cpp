// What arrives on a session's UDP sockets: each datagram is length-checked,
// classified (RTP, RTCP, DTLS, keep-alive) and handed to the session's receive
// entry points; the peer's reflective addresses are learnt from the packets
// that prove they come from the peer.
//
// Proof, by what protects the media:
// - SRTP keys for receiving: the packet passed SRTP authentication, which the
//   session's intake does on this thread before it queues anything. On the
//   RTCP socket the session's RTCP walk authenticates SRTCP on this thread
//   too, and its count of decrypted compounds tells whether this one passed.
// - No keys: the packet belongs to the peer's stream, whose SSRC is taken from
//   the first packet that taught an address and afterwards followed only on
//   packets from the learnt address.
// Once the peer's RTP address is learnt, clear RTP (and FEC, which is never
// protected) from any other address is refused before the session sees it.
// A keep-alive, DTLS, a packet that fails authentication or one of another
// stream before that is still handed on, but never moves an address.

#include <cstring>
#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/stream/ByteOrder.h"
#include "net/socket/DSocketUDP.h"
#include "rtp/fec/FECHandler.h"
#include "rtp/packet/PacketAppRTPs.h"
#include "rtp/packet/PacketRtcp.h"
#include "rtp/packet/RtpHeader.h"
#include "rtp/session/RtpSessionDSocket.h"
#include "rtp/shared/RtpDemux.h"
#include "rtp/shared/RtpSessionLogLimits.h"
#include "rtp/shared/RtpStats.h"
#include "rtp/srtp/SrtpProcessor.h"

using rtp_session_detail::kLogEvery;

namespace {

// RTCP packet types a compound may start with: SR .. PSFB.
constexpr unsigned char kRtcpFirstType = PacketRtcp::PT_SR;
constexpr unsigned char kRtcpLastType = PacketRtcp::PT_PSFB;
// The RTCP head: V, P and count, the packet type, the length word; then the
// sender's SSRC.
constexpr int kRtcpOffsetPacketType = 1;
constexpr int kRtcpOffsetLengthWord = 2;
constexpr int kRtcpOffsetSenderSsrc = 4;

// Four zero bytes (RtpSessionDSocket::kKeepAliveLength).
bool isKeepAlive(const unsigned char* data, int length) {
    static constexpr unsigned char kZeros[RtpSessionDSocket::kKeepAliveLength] = {};
    return length >= RtpSessionDSocket::kKeepAliveLength &&
           std::memcmp(data, kZeros, sizeof kZeros) == 0;
}

// The head of a clear RTCP compound: version 2, a known first packet type and
// a first packet that fits; its sender SSRC goes to *ssrc.
bool readRtcpSender(const unsigned char* data, int length, uint32_t* ssrc) {
    if (length < RtpSessionDSocket::kMinRtcpLength) return false;
    if (!rtp_demux::isVersion2(data, length)) return false;
    const unsigned char packetType = data[kRtcpOffsetPacketType];
    if (packetType < kRtcpFirstType || packetType > kRtcpLastType) return false;
    const int declared =
        byte_order::readU16(data + kRtcpOffsetLengthWord) * 4 + PacketRtcp::HEADER_SIZE;
    if (declared > length) return false;
    *ssrc = byte_order::readU32(data + kRtcpOffsetSenderSsrc);
    return true;
}

const char* outcomeName(int outcome) {
    switch (outcome) {
        case RtpSessionDSocket::REFUSED_KEEPALIVE:
            return "keep-alive";
        case RtpSessionDSocket::REFUSED_AUTH:
            return "not authenticated";
        case RtpSessionDSocket::REFUSED_SSRC:
            return "other stream";
        case RtpSessionDSocket::REFUSED_NOT_MEDIA:
            return "not media";
        case RtpSessionDSocket::REFUSED_ADDRESS:
            return "other address";
        default:
            return "learnt";
    }
}

}  // namespace

uint32_t RtpSessionDSocket::getLearnCount(LearnOutcome outcome) const {
    if (outcome < 0 || outcome >= LEARN_OUTCOMES) return 0;
    return learnCounts_[outcome].load();
}

void RtpSessionDSocket::onReadError(DSocketUDP* socket, int readerError, int platformErrno) {
    (void)socket;
    logger_->warn("%s Failed reading from UDP socket ReaderError=%d, platformErrNo=%d",
                  describe().c_str(), readerError, platformErrno);
}

void RtpSessionDSocket::onDatagram(DSocketUDP* socket, const unsigned char* data, int length,
                                   const DSocketAddr& sender) {
    if (!data || length <= 0) return;
    if (refusing_.load(std::memory_order_relaxed)) {
        // The call did not negotiate this medium: nothing it carries is ours.
        noteRefusedDatagram(Refusal::NOT_NEGOTIATED, nullptr, length);
        return;
    }
    const uint32_t now = nowMs();
    lastReceiveMs_.store(now);
    if (socket && socket == rtcpSocket_) {
        if (length >= kMinDtlsLength && length <= kMaxDatagram && rtp_demux::isDtls(data, length)) {
            // The RTCP component's DTLS association; it proves nothing
            // about the sender's address.
            onRtcpDtlsDatagram(data, length, now);
            if (!isReflectiveSender(SOCKET_RTCP, sender)) countLearn(REFUSED_NOT_MEDIA);
            return;
        }
        onRtcpSocketDatagram(data, length, sender, now);
    } else if (socket && socket == rtpSocket_) {
        udpTimeoutExpired_.store(false);
        onRtpSocketDatagram(data, length, sender, now);
    }
}

void RtpSessionDSocket::onRtpSocketDatagram(const unsigned char* data, int length,
                                            const DSocketAddr& sender, uint32_t now) {
    if (length > kMaxDatagram) {
        countMalformed("RTP", length);
        return;
    }
    // RTCP multiplexed on the RTP port takes the RTCP socket's path (its
    // reflective address is then the peer's RTP one).
    if (rtcpMuxAccept_.load(std::memory_order_relaxed) && rtp_demux::isMuxedRtcp(data, length)) {
        onRtcpSocketDatagram(data, length, sender, now);
        return;
    }
    followSignalledSource();
    const bool known = isReflectiveSender(SOCKET_RTP, sender);

    if (length >= kMinRtpLength && rtp_demux::isVersion2(data, length)) {
        // The header is decoded here, once, and travels with the packet.
        RtpHeader header;
        if (header.decode(data, length) < 0) {
            // Its CSRC list or header extension runs past the datagram.
            countMalformed("RTP", length);
            if (!known) countLearn(REFUSED_NOT_MEDIA);
            return;
        }
        if (!known) {
            onRtpFromNewAddress(header, data, length, sender, now);
            return;
        }
        const bool keyed = getSrtpProcessor()->decryptSuite() != 0;
        if (!keyed && !isSrtpOnRx()) noteStream(header.ssrc);
        onRtpDatagram(header, data, length, now);
        return;
    }
    if (length >= kMinDtlsLength && rtp_demux::isDtls(data, length)) {
        onDtlsDatagram(data, length, now);
        if (!known) countLearn(REFUSED_NOT_MEDIA);
        return;
    }
    // Keep-alives and anything unclassified go no further.
    if (!known) countLearn(isKeepAlive(data, length) ? REFUSED_KEEPALIVE : REFUSED_NOT_MEDIA);
}

void RtpSessionDSocket::onRtpFromNewAddress(const RtpHeader& header, const unsigned char* data,
                                            int length, const DSocketAddr& sender, uint32_t now) {
    const uint32_t ssrc = header.ssrc;
    const bool keyed = getSrtpProcessor()->decryptSuite() != 0;
    const FECHandler* fec = getFecHandler();
    // The intake authenticates protected media (FEC packets travel in clear).
    const bool authenticated = keyed && !(fec && fec->isFecPayloadType(header));
    if (!authenticated && isRefusedSource(sender)) {
        noteRefusedDatagram(Refusal::WRONG_ADDRESS, &header, length);
        countLearn(REFUSED_ADDRESS);
        return;
    }
    const Intake intake = onRtpDatagram(header, data, length, now);
    if (authenticated) {
        // Only a packet that passed authentication proves the peer.
        if (intake != Intake::QUEUED) {
            countLearn(REFUSED_AUTH);
            return;
        }
    } else if (keyed || isSrtpOnRx()) {
        // Protected FEC, or keys still awaited: nothing proves the sender.
        countLearn(REFUSED_AUTH);
        return;
    } else if (intake != Intake::QUEUED || !isExpectedStream(ssrc)) {
        countLearn(REFUSED_SSRC);
        return;
    }
    noteStream(ssrc);
    learnReflective(SOCKET_RTP, sender, now);
}

void RtpSessionDSocket::followSignalledSource() {
    const uint32_t generation = signalGeneration_.load(std::memory_order_acquire);
    if (generation == seenSignalGeneration_) return;
    seenSignalGeneration_ = generation;
    {
        std::lock_guard<std::mutex> guard(addressMutex_);
        signalledRtpSource_ = lastAnnouncedRtp_;
    }
    if (!signalMoved_.load() || rtpSender_.isNull() || rtpSender_.equals(signalledRtpSource_)) {
        return;
    }
    logger_->info("%s: The peer moved to %s; RTP from %s is refused from now on.",
                  describe().c_str(), signalledRtpSource_.toString().c_str(),
                  rtpSender_.toString().c_str());
    retiredRtpSource_ = rtpSender_;
    rtpSender_.clear();
}

bool RtpSessionDSocket::isRefusedSource(const DSocketAddr& sender) const {
    // Once the peer's source is known, every other address is refused.
    if (!rtpSender_.isNull()) return true;
    return !retiredRtpSource_.isNull() && retiredRtpSource_.equals(sender) &&
           !signalledRtpSource_.equals(sender);
}

void RtpSessionDSocket::onRtcpSocketDatagram(const unsigned char* data, int length,
                                             const DSocketAddr& sender, uint32_t now) {
    if (length < kKeepAliveLength || length > kMaxDatagram) {
        countMalformed("RTCP", length);
        return;
    }
    const bool known = isReflectiveSender(SOCKET_RTCP, sender);
    if (length == kKeepAliveLength && isKeepAlive(data, length)) {
        if (!known) countLearn(REFUSED_KEEPALIVE);
        return;
    }
    if (known) {
        onRtcpDatagram(data, length, now);
        return;
    }

    // The RTCP walk authenticates SRTCP on this thread: a compound that
    // passed counts one more decrypted compound.
    const bool authenticate = isSrtcpOnRx();
    const int decryptedBefore = currentStats().rxSrtcpDecryptedCount.get();
    onRtcpDatagram(data, length, now);

    uint32_t ssrc = 0;
    const bool rtcp = readRtcpSender(data, length, &ssrc);
    if (authenticate) {
        if (currentStats().rxSrtcpDecryptedCount.get() == decryptedBefore) {
            countLearn(REFUSED_AUTH);
            return;
        }
        // The head (with the sender's SSRC) of an SRTCP compound is clear.
    } else if (!rtcp) {
        countLearn(REFUSED_NOT_MEDIA);
        return;
    } else if (!isExpectedStream(ssrc)) {
        countLearn(REFUSED_SSRC);
        return;
    }
    if (rtcp && !streamKnown_) noteStream(ssrc);
    learnReflective(SOCKET_RTCP, sender, now);
}

// --- learning ------------------------------------------------------------------

bool RtpSessionDSocket::isExpectedStream(uint32_t ssrc) const {
    return !streamKnown_ || ssrc == streamSsrc_;
}

void RtpSessionDSocket::noteStream(uint32_t ssrc) {
    streamKnown_ = true;
    streamSsrc_ = ssrc;
}

bool RtpSessionDSocket::isReflectiveSender(Socket socket, const DSocketAddr& sender) const {
    // A sender without address (a tunnelled socket's frames) is no new one.
    if (sender.isNull()) return true;
    return (socket == SOCKET_RTP ? rtpSender_ : rtcpSender_).equals(sender);
}

void RtpSessionDSocket::learnReflective(Socket socket, const DSocketAddr& sender, uint32_t now) {
    const bool rtp = socket == SOCKET_RTP;
    bool changed;
    {
        std::lock_guard<std::mutex> guard(addressMutex_);
        DSocketAddr& target = rtp ? reflectiveRtp_ : reflectiveRtcp_;
        changed = !target.equals(sender);
        target = sender;
    }
    (rtp ? rtpSender_ : rtcpSender_) = sender;
    countLearn(LEARNT);
    if (!changed) return;
    logger_->info("%s:Configuring reflective %s to %s", describe().c_str(), rtp ? "RTP" : "RTCP",
                  sender.toString().c_str());
    queueReflectiveNotice(rtp ? PacketAppRTPs_ReflectiveChanged::ADDRESS_RTP
                              : PacketAppRTPs_ReflectiveChanged::ADDRESS_RTCP,
                          sender, now);
}

void RtpSessionDSocket::countLearn(LearnOutcome outcome) {
    const uint32_t count = learnCounts_[outcome].fetch_add(1) + 1;
    if (outcome == LEARNT || count % kLogEvery != 1) return;
    logger_->info(
        "%s: Not learning a reflective address from a new sender (%s). Total = %u. "
        "Will log again after 100.",
        describe().c_str(), outcomeName(outcome), count);
}

void RtpSessionDSocket::countMalformed(const char* what, int length) {
    const uint32_t count = malformed_.fetch_add(1) + 1;
    if (count % kLogEvery != 1) return;
    logger_->warn(
        "%s: Dropped malformed %s datagram of %d bytes. Total dropped = %u. Will log "
        "again after 100.",
        describe().c_str(), what, length, count);
}
