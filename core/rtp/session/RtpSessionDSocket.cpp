// The session over a UDP socket pair: peer addresses in their two contexts,
// the wire (writes to the current context's addresses), keep-alives and the
// receive timeout. What arrives on the sockets is handled in
// RtpSessionDSocketReceive.cpp.

#include "rtp/session/RtpSessionDSocket.h"

#include "net/socket/WriterDSocketUDP.h"

#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "net/socket/DSocketUDP.h"
#include "net/socket/WriterDSocket.h"
#include "net/socket/WriterDSocketUDP.h"
#include "rtp/packet/PacketAppRTPs.h"
#include "rtp/shared/RtpStats.h"

namespace {

constexpr const char* kDSocketLoggerName = "libquenbitrtp.RtpSessionDSocket";
// Four zero bytes. The two top bits of the first byte are 0 where RTP and RTCP carry version 2, so
// a peer cannot take this for a media packet or a report.
constexpr unsigned char kKeepAlive[RtpSessionDSocket::kKeepAliveLength] = {0, 0, 0, 0};

// The test for a usable address throughout this file. An address that is set but has port 0 counts
// as missing.
bool hasPort(const DSocketAddr& address) {
    return !address.isNull() && address.getPort() != 0;
}

}  // namespace

RtpSessionDSocket::RtpSessionDSocket(RtpEndpoint* endpoint, DSocketUDP* rtpSocket,
                                     DSocketUDP* rtcpSocket, const char* logId,
                                     MillisecondClock* clock)
    : RtpSession(endpoint, logId, KIND_SOCKET, clock),
      logger_(UniLogger::getLogger(kDSocketLoggerName)),
      rtpSocket_(rtpSocket),
      rtcpSocket_(rtcpSocket),
      rtpWriter_(nullptr),
      rtcpWriter_(nullptr) {
    // The clocks start at construction time, not at 0. Otherwise the first tick could see a huge
    // silence and at once send keep-alives or report a timeout.
    const uint32_t now = nowMs();
    lastReceiveMs_.store(now);
    lastRtpKeepAliveMs_.store(now);
    lastRtcpKeepAliveMs_.store(now);
    for (auto& count : learnCounts_) count.store(0);

    // The session keeps its own reference on each socket and on the writer obtained from it; the
    // destructor gives all four back. Either socket may be null, which leaves its writer null, and
    // the send methods check for that.
    if (rtpSocket_) {
        rtpSocket_->addRef();
        rtpWriter_ = rtpSocket_->getWriter();
    }
    if (rtcpSocket_) {
        rtcpSocket_->addRef();
        rtcpWriter_ = rtcpSocket_->getWriter();
    }
    // A missing socket or local address does not stop construction. The address is left empty, so
    // getAddress() reports false for it.
    if (!rtpSocket_ || !rtpSocket_->getLocalAddress(localRtp_)) {
        localRtp_.clear();
        logger_->error("%s Failed retrieve local IP for RTP.", describe().c_str());
    }
    if (!rtcpSocket_ || !rtcpSocket_->getLocalAddress(localRtcp_)) {
        localRtcp_.clear();
        logger_->error("%s Failed retrieve local IP for RTCP.", describe().c_str());
    }
}

RtpSessionDSocket::~RtpSessionDSocket() {
    std::lock_guard<UniMutex> guard(getSessionMutex());
    // Writers go before the sockets they were obtained from.
    if (rtpWriter_) rtpWriter_->release();
    if (rtcpWriter_) rtcpWriter_->release();
    if (rtpSocket_) rtpSocket_->release();
    if (rtcpSocket_) rtcpSocket_->release();
    rtpWriter_ = nullptr;
    rtcpWriter_ = nullptr;
    rtpSocket_ = nullptr;
    rtcpSocket_ = nullptr;
}

// --- addresses ---------------------------------------------------------------

bool RtpSessionDSocket::getAddress(int site, int direction, int protocol, int context,
                                   DSocketAddr& address) const {
    std::lock_guard<std::mutex> guard(addressMutex_);
    return getAddressLocked(site, direction, protocol, context, address);
}

// The caller holds addressMutex_. It is not recursive, so code already under it must use this
// variant and not getAddress().
bool RtpSessionDSocket::getAddressLocked(int site, int direction, int protocol, int context,
                                         DSocketAddr& address) const {
    // Cleared first, so that a combination matched by no branch yields an empty address and false,
    // not the caller's old value.
    address.clear();
    if (site == SITE_REMOTE) {
        // CTX_CURRENT is resolved here to the context in force. With CTX_REFLECTIVE in force, a
        // request for the current RTP address reads reflectiveRtp_.
        const int current = context == CTX_CURRENT ? getContext() : context;
        if (protocol == PROTO_RTCP) {
            if (current == CTX_REFLECTIVE) {
                // One learnt RTCP address serves both directions, while signalling keeps source
                // and destination apart. There, a direction other than DIR_SRC or DIR_DST finds
                // nothing.
                address = reflectiveRtcp_;
            } else if (current == CTX_SIGNALING) {
                if (direction == DIR_SRC) address = signalingRtcpSrc_;
                if (direction == DIR_DST) address = signalingRtcpDst_;
            }
        } else if (protocol == PROTO_RTP) {
            if (current == CTX_REFLECTIVE) address = reflectiveRtp_;
            if (current == CTX_SIGNALING) address = signalingRtp_;
        }
    } else if (site == SITE_LOCAL) {
        if (protocol == PROTO_RTCP) address = localRtcp_;
        if (protocol == PROTO_RTP) address = localRtp_;
    }
    // The address is filled in even when the result is false, for instance with a host and port 0.
    // Callers that need to send must check the result.
    return hasPort(address);
}

bool RtpSessionDSocket::setAddress(int site, int direction, int protocol, int context,
                                   const DSocketAddr& address) {
    bool rtcpChanged = false;
    bool result;
    {
        std::lock_guard<std::mutex> guard(addressMutex_);
        // For RTP both calls write the same field. The second finds the address already announced,
        // so one DIR_ALL request raises the signalling generation at most once. rtcpChanged is
        // only ever set, never reset, so a change seen by the first call survives the second.
        if (direction == DIR_ALL) {
            const bool source =
                setAddressLocked(site, DIR_SRC, protocol, context, address, rtcpChanged);
            const bool destination =
                setAddressLocked(site, DIR_DST, protocol, context, address, rtcpChanged);
            result = source && destination;
        } else {
            result = setAddressLocked(site, direction, protocol, context, address, rtcpChanged);
        }
    }
    // Outside the address lock: the FEC restart calls the listener.
    if (rtcpChanged) onRtcpAddressChanged();
    if (!result) {
        logger_->debug(
            "%s Unsatisfied IP and port set request, request Site=%s,Direction=%s,"
            "Proto=%s,Context=%s.",
            describe().c_str(), siteName(site), directionName(direction), protocolName(protocol),
            contextName(context));
    }
    return result;
}

bool RtpSessionDSocket::setAddressLocked(int site, int direction, int protocol, int context,
                                         const DSocketAddr& address, bool& rtcpChanged) {
    DSocketAddr* target = nullptr;
    // A remote address must be set with CTX_SIGNALING by name: CTX_CURRENT is refused even while
    // signalling is the current context. For local addresses, context and direction are ignored.
    if (site == SITE_REMOTE && context == CTX_SIGNALING) {
        if (protocol == PROTO_RTP) target = &signalingRtp_;
        if (protocol == PROTO_RTCP && direction == DIR_SRC) target = &signalingRtcpSrc_;
        if (protocol == PROTO_RTCP && direction == DIR_DST) target = &signalingRtcpDst_;
    } else if (site == SITE_LOCAL) {
        if (protocol == PROTO_RTP) target = &localRtp_;
        if (protocol == PROTO_RTCP) target = &localRtcp_;
    }
    // Learnt addresses come only from the peer's packets.
    if (!target) return false;
    // A copy, since the comparison below needs the old value after the field is overwritten.
    const DSocketAddr previous = *target;
    *target = address;
    if (target == &signalingRtp_) noteSignalledRtp(address);
    // Port 5005 to 5007 counts as a change; 5005 again, or a cleared address, does not. Local RTCP
    // addresses count as well.
    if (protocol == PROTO_RTCP && hasPort(address) && !address.equals(previous)) {
        rtcpChanged = true;
    }
    return true;
}

// The peer's RTP source follows what signalling announces: a move from the
// last announced address to another retires the source learnt before; an
// address without port means the medium is not negotiated (any longer). An
// unspecified host (0.0.0.0, the old form of hold) moves nothing. Under the
// address lock.
void RtpSessionDSocket::noteSignalledRtp(const DSocketAddr& address) {
    // lastAnnouncedRtp_ is kept while refusing. Announcing A, then port 0, then A again sets and
    // clears refusing_ but leaves the generation alone; a following B counts as a move.
    if (!hasPort(address)) {
        refusing_.store(true);
        return;
    }
    refusing_.store(false);
    if (address.isZeroNetwork() || lastAnnouncedRtp_.equals(address)) return;
    // Must be read before lastAnnouncedRtp_ is overwritten. The first announcement gives false, as
    // there was nothing to move from.
    signalMoved_.store(hasPort(lastAnnouncedRtp_));
    lastAnnouncedRtp_ = address;
    // Raised last: whoever reads the new generation with acquire order also sees the signalMoved_
    // value that belongs to it.
    signalGeneration_.fetch_add(1, std::memory_order_acq_rel);
}

// Returns -1 while either address is unusable, 0 when the learnt source equals the signalled one
// and 1 when they differ.
int RtpSessionDSocket::isReflectiveDifferent() const {
    std::lock_guard<std::mutex> guard(addressMutex_);
    if (!hasPort(signalingRtp_) || !hasPort(reflectiveRtp_)) return -1;
    return signalingRtp_.equals(reflectiveRtp_) ? 0 : 1;
}

bool RtpSessionDSocket::lookUpReportAddress(int direction, DSocketAddr& address) const {
    return getAddress(SITE_REMOTE, direction, PROTO_RTCP, CTX_CURRENT, address);
}

// --- the wire ------------------------------------------------------------------

int RtpSessionDSocket::sendRtp(const unsigned char* data, int length) {
    // -1 means bad arguments or no writer; a missing peer address has its own code below. The peer
    // is copied out and the address lock released before the write lock is taken, so a slow write
    // does not hold up address changes.
    if (!data || length <= 0 || !rtpWriter_) return -1;
    DSocketAddr peer;
    if (!getAddress(SITE_REMOTE, DIR_DST, PROTO_RTP, CTX_CURRENT, peer))
        return WriterDSocketUDP::ERROR_NO_ADDRESS;
    // The transmit work, the tick and feedback callers may write at once; a
    // tunnelled writer keeps framing state that must not interleave.
    std::lock_guard<std::mutex> guard(rtpWriteMutex_);
    return rtpWriter_->writeTo(data, length, peer);
}

void RtpSessionDSocket::setRtcpMux(bool accept, bool send) {
    // Sending on the RTP port implies taking RTCP from it.
    rtcpMuxAccept_.store(accept || send);
    // The exchange returns the old value, so repeated calls with the same setting log nothing.
    // Acceptance is stored before sending is switched on.
    const bool was = rtcpMuxSend_.exchange(send);
    if (was != send) {
        logger_->info("%s: RTP/RTCP multiplexing %s.", describe().c_str(), send ? "on" : "off");
    }
}

int RtpSessionDSocket::sendRtcp(const unsigned char* data, int length, int direction) {
    // Multiplexed: from the RTP socket (the RTCP addresses are the RTP ones).
    const bool mux = rtcpMuxSend_.load();
    WriterDSocket* writer = mux ? rtpWriter_ : rtcpWriter_;
    if (!data || length <= 0 || !writer) return -1;
    // The low two bits pick the address tried first; anything but DIR_SRC starts with the
    // destination.
    const int first = (direction & 3) == DIR_SRC ? DIR_SRC : DIR_DST;
    DSocketAddr peer;
    bool found = getAddress(SITE_REMOTE, first, PROTO_RTCP, CTX_CURRENT, peer);
    // The DIR_ANY family falls back to the other address.
    if (!found && (direction & DIR_ANY) != 0) {
        found = getAddress(SITE_REMOTE, first == DIR_SRC ? DIR_DST : DIR_SRC, PROTO_RTCP,
                           CTX_CURRENT, peer);
    }
    if (!found) return WriterDSocketUDP::ERROR_NO_ADDRESS;
    // Multiplexed reports share the RTP writer and so must share its mutex with sendRtp().
    std::lock_guard<std::mutex> guard(mux ? rtpWriteMutex_ : rtcpWriteMutex_);
    return writer->writeTo(data, length, peer);
}

void RtpSessionDSocket::describeTransport(UniStrBuf& text) const {
    DSocketAddr remote;
    // The result is ignored on purpose: without a usable address the text shows whatever is
    // stored.
    getAddress(SITE_REMOTE, DIR_DST, PROTO_RTP, CTX_CURRENT, remote);
    text.append(" CTX=");
    text.append(contextName(getContext()));
    text.append(" remote=");
    text.append(remote.toString().c_str());
}

void RtpSessionDSocket::onClose() {
    DSocketAddr local;
    DSocketAddr remote;
    getAddress(SITE_LOCAL, DIR_DST, PROTO_RTP, CTX_CURRENT, local);
    getAddress(SITE_REMOTE, DIR_DST, PROTO_RTP, CTX_CURRENT, remote);
    logger_->info("Closing RtpSession [%p] Local %s Remote %s", static_cast<void*>(this),
                  local.toString().c_str(), remote.toString().c_str());
}

// --- keep-alives and the receive timeout ---------------------------------------

void RtpSessionDSocket::sendKeepAlives(int count, bool toRtp, bool toRtcp) {
    DSocketAddr rtp;
    DSocketAddr source;
    DSocketAddr destination;
    // The lookups decide what is worth queuing. The addresses themselves are not handed on;
    // enqueueTx() gets protocol and direction.
    const bool hasRtp = getAddress(SITE_REMOTE, DIR_DST, PROTO_RTP, CTX_CURRENT, rtp);
    const bool hasSource = getAddress(SITE_REMOTE, DIR_SRC, PROTO_RTCP, CTX_CURRENT, source);
    const bool hasDestination =
        getAddress(SITE_REMOTE, DIR_DST, PROTO_RTCP, CTX_CURRENT, destination);
    for (int i = 0; i < count; ++i) {
        if (hasRtp && toRtp) {
            enqueueTx(kKeepAlive, kKeepAliveLength, kKeepAliveLength, Packet::TYPE_RAWBYTES,
                      PROTO_RTP, DIR_DST, false);
        }
        if (hasSource && toRtcp) {
            enqueueTx(kKeepAlive, kKeepAliveLength, kKeepAliveLength, Packet::TYPE_RAWBYTES,
                      PROTO_RTCP, DIR_SRC, false);
        }
        // Equal source and destination get one packet, not two, as in the reflective context,
        // where both are the same field. With count 3 and both flags set, that makes 3 RTP and 3
        // RTCP packets; with two distinct RTCP addresses, 3 and 6.
        if (hasDestination && toRtcp && !destination.equals(source)) {
            enqueueTx(kKeepAlive, kKeepAliveLength, kKeepAliveLength, Packet::TYPE_RAWBYTES,
                      PROTO_RTCP, DIR_DST, false);
        }
    }
}

// Zero or a negative value turns keep-alives off.
void RtpSessionDSocket::setKeepAliveInterval(int ms) {
    keepAliveIntervalMs_.store(ms > 0 ? ms : 0);
}

void RtpSessionDSocket::setUdpTimeout(int ms) {
    std::lock_guard<UniMutex> guard(getSessionMutex());
    // Re-arms the one-shot notice. The time of the last reception is not touched: after 8000 ms of
    // silence, setting 5000 expires on the next tick.
    udpTimeoutExpired_.store(false);
    udpTimeoutMs_.store(ms > 0 ? ms : 0);
    logger_->debug("%s: Setting up UDP timeout to %d.", describe().c_str(), udpTimeoutMs_.load());
}

void RtpSessionDSocket::onTimer() {
    RtpSession::onTimer();
    const uint32_t now = nowMs();
    checkKeepAlives(now);
    checkUdpTimeout(now);
}

void RtpSessionDSocket::checkKeepAlives(uint32_t now) {
    // Unsigned, like the clock, so differences survive its wrap: now 200 and last 4294967196 give
    // 300 ms.
    const auto interval = static_cast<uint32_t>(keepAliveIntervalMs_.load());
    if (interval == 0) return;
    const RtpStats& stats = currentStats();
    // Media and reports keep the bindings open as well; keep-alives fill the
    // silences only.
    const bool rtpQuiet = stats.txRtpPacketsCount.get() == 0 ||
                          now - static_cast<uint32_t>(stats.txLastSendTimeMs.get()) > interval;
    // Both the last keep-alive and the last media must be older than the interval. With 10000 ms,
    // a keep-alive 12000 ms ago and media 4000 ms ago, nothing is sent.
    if (now - lastRtpKeepAliveMs_.load() > interval && rtpQuiet) {
        sendKeepAlives(1, true, false);
        // Stamped even if no address was usable and nothing was queued; the next attempt then
        // waits another interval.
        lastRtpKeepAliveMs_.store(now);
    }
    const bool rtcpQuiet = stats.txRtcpPacketsCount.get() == 0 ||
                           now - static_cast<uint32_t>(stats.txLastRtcpSendTimeMs.get()) > interval;
    if (now - lastRtcpKeepAliveMs_.load() > interval && rtcpQuiet) {
        sendKeepAlives(1, false, true);
        lastRtcpKeepAliveMs_.store(now);
    }
}

void RtpSessionDSocket::checkUdpTimeout(uint32_t now) {
    const auto timeout = static_cast<uint32_t>(udpTimeoutMs_.load());
    // Once expired, the check stays silent until the flag is cleared, so one silence gives one
    // notice and not one per tick.
    if (timeout == 0 || udpTimeoutExpired_.load()) return;
    // Strictly longer: with a timeout of 5000, a silence of 5000 ms passes and 5001 expires.
    if (now - lastReceiveMs_.load() <= timeout) return;
    logger_->warn("%s: UDP timeout expired.", describe().c_str());
    queueTimeoutNotice(now);
    udpTimeoutExpired_.store(true);
}

// The timeout is reported in band: an APP packet is built locally and put on the receive queue, as
// if it had arrived. If encoding fails, no notice is queued, yet checkUdpTimeout() still marks the
// timeout as expired.
void RtpSessionDSocket::queueTimeoutNotice(uint32_t now) {
    unsigned char buffer[kTimeoutNoticeCapacity];
    PacketAppRTPs notice(buffer, kTimeoutNoticeCapacity);
    notice.setSequence(nextNoticeNumber());
    notice.setKind(PacketAppRTPs::KIND_UDP_TIMEOUT);
    const int length = notice.encode();
    if (length > 0) {
        enqueueRx(buffer, length, kTimeoutNoticeCapacity, Packet::TYPE_APP, now, false);
    }
}

void RtpSessionDSocket::queueReflectiveNotice(int which, const DSocketAddr& address, uint32_t now) {
    unsigned char buffer[kReflectiveNoticeCapacity];
    PacketAppRTPs_ReflectiveChanged notice(buffer, kReflectiveNoticeCapacity);
    // Numbered from the same source as the timeout notice, so both kinds share one sequence.
    notice.setSequence(nextNoticeNumber());
    notice.setWhichAddress(which);
    notice.setAddress(address);
    const int length = notice.encode();
    if (length > 0) {
        enqueueRx(buffer, length, kReflectiveNoticeCapacity, Packet::TYPE_APP, now, false);
    }
}
