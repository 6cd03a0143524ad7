#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "net/socket/DSocketAddr.h"
#include "net/socket/ReaderHandlerUDPListener.h"
#include "rtp/session/RtpSession.h"

class DSocketUDP;
class UniLogger;
class WriterDSocket;

// An RTP session over a bound pair of UDP sockets (RTP on an even port, RTCP
// on the next). The UDP reader threads hand it every datagram of both sockets
// (onDatagram); it classifies them (RTP, RTCP, DTLS, keep-alive) and feeds the
// session's receive entry points, writes the session's RTP and RTCP to the
// peer, and keeps the peer's addresses in two contexts: the ones signalling
// gave (SDP) and the reflective ones learnt from where the peer's packets
// really come from (NAT). It also sends keep-alives and reports a receive
// timeout.
//
// Reflective addresses are learnt only from packets that prove they come from
// the peer: with SRTP keys for receiving, an RTP packet that passed SRTP
// authentication (an SRTCP compound that passed SRTCP authentication on the
// RTCP socket); without, an RTP or RTCP packet of the peer's stream (its SSRC
// once known). Keep-alives, DTLS, failed authentication and packets of other
// streams never move them, so a single off-path datagram cannot redirect the
// media in CTX_REFLECTIVE.
//
// RTP is admitted by its source address too (RFC 3550 section 8.2): the
// first RTP address learnt is the peer's source, and once it is known RTP
// from any other address is refused and counted (rxRtpRefusedAddressCount)
// before it reaches the session, whatever SSRC it carries. Only an SRTP
// packet that passes authentication may come from a new address (the peer's
// NAT binding moved): it proves the peer and becomes its source. A change of
// the signalled RTP address (a re-INVITE that moves the peer) moves the
// source with it: the address learnt before is retired (its packets are
// refused) and the next valid packet teaches the new one, a packet from the
// announced address at once. A signalled RTP address without port (the call
// did not negotiate the medium, or refused it) makes the session accept
// nothing on either socket (rxRtpRefusedNotNegotiatedCount) until an address
// with port is signalled again; a session never told anything accepts as
// before.
//
// Threads: onDatagram and onReadError run on UDP reader threads with the
// listener lock held (so they never overlap). All seven addresses are read
// and written under a lock of their own that is taken last and never held
// across a call: describe() reads them from under any other lock, and
// setAddress restarts the FEC negotiation (a listener call) after releasing it.
class RtpSessionDSocket : public RtpSession, public ReaderHandlerUDPListener {
public:
    // A keep-alive: four zero bytes, never protected.
    static constexpr int kKeepAliveLength = 4;
    static constexpr int kMinRtpLength = 12;
    // A DTLS record header (RFC 6347 section 4.1).
    static constexpr int kMinDtlsLength = 13;
    // The RTCP common header and the sender's SSRC.
    static constexpr int kMinRtcpLength = 8;
    // Datagrams longer than a packet chunk cannot be queued; they are dropped
    // before classification.
    static constexpr int kMaxDatagram = RtpSession::kChunkSize;
    static constexpr int kReflectiveNoticeCapacity = 500;
    static constexpr int kTimeoutNoticeCapacity = 100;

    // What the reflective-address learning did with a datagram from a sender
    // that is not the current reflective address (counted per kind; tests and
    // diagnostics read them).
    enum LearnOutcome {
        LEARNT = 0,         // the address was taken
        REFUSED_KEEPALIVE,  // a bare keep-alive
        REFUSED_AUTH,       // SRTP/SRTCP authentication failed (or no keys yet)
        REFUSED_SSRC,       // clear media of another stream
        REFUSED_NOT_MEDIA,  // DTLS, malformed or unclassified bytes
        REFUSED_ADDRESS,    // RTP from another address once the peer's is known
        LEARN_OUTCOMES
    };

    // Takes a reference on both sockets and their writers and reads their
    // local addresses. endpoint may be null (a session outside any endpoint);
    // logId and clock (null: the monotonic clock) must outlive the session.
    RtpSessionDSocket(RtpEndpoint* endpoint, DSocketUDP* rtpSocket, DSocketUDP* rtcpSocket,
                      const char* logId, MillisecondClock* clock = nullptr);

    // --- addresses ---------------------------------------------------------
    // The address of a site, direction, protocol and context (CTX_CURRENT:
    // the current one); true when it has a port. Combinations without an
    // address give an empty one and false.
    bool getAddress(int site, int direction, int protocol, int context, DSocketAddr& address) const;
    // Sets a signalled remote address (CTX_SIGNALING) or a local one; any
    // other context is refused (false). DIR_ALL sets DIR_SRC and DIR_DST. A
    // new RTCP address with a port restarts the FEC negotiation.
    bool setAddress(int site, int direction, int protocol, int context, const DSocketAddr& address);
    // 1 when the signalled and reflective RTP addresses both have ports and
    // differ, 0 when both have ports and are equal, -1 otherwise.
    int isReflectiveDifferent() const;

    // --- keep-alives and receive timeout -----------------------------------
    // Queues count keep-alives to the current context's RTP address and/or
    // both RTCP addresses (the destination one only when it differs from the
    // source one); paced like media, never protected.
    void sendKeepAlives(int count, bool toRtp, bool toRtcp);
    // 0 (or negative) turns keep-alives off.
    void setKeepAliveInterval(int ms);
    int getKeepAliveInterval() const { return keepAliveIntervalMs_.load(); }
    // 0 (or negative) turns the timeout off; clears the expired flag.
    void setUdpTimeout(int ms);
    int getUdpTimeout() const { return udpTimeoutMs_.load(); }
    bool isUdpTimeoutExpired() const { return udpTimeoutExpired_.load(); }

    // RtpSession: RTCP on the RTP port.
    void setRtcpMux(bool accept, bool send) override;
    bool isRtcpMuxSending() const override { return rtcpMuxSend_.load(); }
    bool isRtcpMuxAccepted() const { return rtcpMuxAccept_.load(); }

    DSocketUDP* getRtpSocket() const { return rtpSocket_; }
    DSocketUDP* getRtcpSocket() const { return rtcpSocket_; }
    // Datagrams from new senders, by what the learning made of them.
    uint32_t getLearnCount(LearnOutcome outcome) const;
    // Datagrams dropped before classification (too short or too long).
    uint32_t getMalformedCount() const { return malformed_.load(); }

    // --- the wire (RtpSession) ---------------------------------------------
    // -1 without bytes or writer, WriterDSocketUDP::ERROR_NO_ADDRESS without
    // a peer address, else the writer's result.
    int sendRtp(const unsigned char* data, int length) override;
    int sendRtcp(const unsigned char* data, int length, int direction) override;
    // " CTX=<context> remote=<remote RTP address>".
    void describeTransport(UniStrBuf& text) const override;
    // The session tick, then keep-alives and the receive timeout.
    void onTimer() override;

    // --- the UDP reader ----------------------------------------------------
    void onDatagram(DSocketUDP* socket, const unsigned char* data, int length,
                    const DSocketAddr& sender) override;
    void onReadError(DSocketUDP* socket, int readerError, int platformErrno) override;

protected:
    ~RtpSessionDSocket() override;
    void onClose() override;
    bool lookUpReportAddress(int direction, DSocketAddr& address) const override;

private:
    enum Socket { SOCKET_RTP = 1, SOCKET_RTCP = 2 };

    // Under the address lock; rtcpChanged is set when a new RTCP address
    // with a port was stored.
    bool getAddressLocked(int site, int direction, int protocol, int context,
                          DSocketAddr& address) const;
    bool setAddressLocked(int site, int direction, int protocol, int context,
                          const DSocketAddr& address, bool& rtcpChanged);
    // The admission's part of a new signalled RTP address (address lock).
    void noteSignalledRtp(const DSocketAddr& address);

    // Receive paths (reader threads, listener lock held).
    void onRtpSocketDatagram(const unsigned char* data, int length, const DSocketAddr& sender,
                             uint32_t now);
    void onRtcpSocketDatagram(const unsigned char* data, int length, const DSocketAddr& sender,
                              uint32_t now);
    // RTP from an address that is not the peer's known source.
    void onRtpFromNewAddress(const RtpHeader& header, const unsigned char* data, int length,
                             const DSocketAddr& sender, uint32_t now);
    // Picks up a change of the signalled RTP address (reader thread).
    void followSignalledSource();
    // Whether the source of an RTP datagram is refused before the intake.
    bool isRefusedSource(const DSocketAddr& sender) const;
    // Clear media: whether the packet's SSRC is the peer's stream (or no
    // stream is known yet).
    bool isExpectedStream(uint32_t ssrc) const;
    void noteStream(uint32_t ssrc);
    bool isReflectiveSender(Socket socket, const DSocketAddr& sender) const;
    // Takes the sender as the socket's reflective address; logs and queues a
    // notice when it changed.
    void learnReflective(Socket socket, const DSocketAddr& sender, uint32_t now);
    void countLearn(LearnOutcome outcome);
    void countMalformed(const char* what, int length);
    void queueReflectiveNotice(int which, const DSocketAddr& address, uint32_t now);
    void queueTimeoutNotice(uint32_t now);
    void checkKeepAlives(uint32_t now);
    void checkUdpTimeout(uint32_t now);

    UniLogger* logger_;
    DSocketUDP* rtpSocket_;
    DSocketUDP* rtcpSocket_;
    WriterDSocket* rtpWriter_;
    WriterDSocket* rtcpWriter_;

    mutable std::mutex addressMutex_;
    DSocketAddr localRtp_;
    DSocketAddr localRtcp_;
    DSocketAddr reflectiveRtp_;
    DSocketAddr signalingRtp_;
    DSocketAddr reflectiveRtcp_;
    DSocketAddr signalingRtcpDst_;
    DSocketAddr signalingRtcpSrc_;

    // Reader threads only (listener lock): copies of the two reflective
    // addresses, so that the per-datagram sender test takes no lock,
    // and the peer's stream as far as trusted packets told it.
    DSocketAddr rtpSender_;
    DSocketAddr rtcpSender_;
    bool streamKnown_ = false;
    uint32_t streamSsrc_ = 0;
    // The RTP source the last move of the signalled address retired, and the
    // signalled address the reader last picked up (its generation).
    DSocketAddr retiredRtpSource_;
    DSocketAddr signalledRtpSource_;
    uint32_t seenSignalGeneration_ = 0;

    // Signalling's side (written under the address lock): bumped when the
    // signalled RTP address moves from one address with port to another;
    // refusing while the signalled RTP address has no port after one was set.
    std::atomic<uint32_t> signalGeneration_{0};
    std::atomic<bool> signalMoved_{false};
    std::atomic<bool> refusing_{false};
    DSocketAddr lastAnnouncedRtp_;

    // One write at a time per writer.
    std::mutex rtpWriteMutex_;
    std::mutex rtcpWriteMutex_;

    std::atomic<bool> rtcpMuxAccept_{false};
    std::atomic<bool> rtcpMuxSend_{false};
    std::atomic<int> keepAliveIntervalMs_{0};
    std::atomic<uint32_t> lastRtpKeepAliveMs_;
    std::atomic<uint32_t> lastRtcpKeepAliveMs_;
    std::atomic<int> udpTimeoutMs_{0};
    std::atomic<bool> udpTimeoutExpired_{false};
    std::atomic<uint32_t> lastReceiveMs_;

    std::atomic<uint32_t> learnCounts_[LEARN_OUTCOMES];
    std::atomic<uint32_t> malformed_{0};
};
