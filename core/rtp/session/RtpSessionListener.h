#pragma once

#include <cstdint>

class DSocketAddr;
class PacketRtcp;
class PacketRtp;
class RtpSession;

// What an RTP session reports to its owner (the call-control medium). The
// session makes every call with its listener mutex held, so calls never
// overlap; a listener may call back into the session (send, read statistics)
// but must not close it from inside a call, since close() waits for the work
// that is making the call. Packets handed in are views valid only for the call.
//
// Times are milliseconds of the monotonic clock kept in 32 bits.
class RtpSessionListener {
public:
    virtual ~RtpSessionListener() = default;

    // Each received RTP packet, in sequence order (delivery work).
    virtual void onRtpPacket(RtpSession* session, PacketRtp& packet, uint32_t arrivalMs) = 0;
    // Each received RTCP packet; a PacketRtcpAPP_LEGR for LEGR messages.
    virtual void onRtcpPacket(RtpSession* session, PacketRtcp& packet, uint32_t arrivalMs) = 0;
    // A datagram on the RTP socket whose first byte is 20 to 63 (receive work).
    virtual void onDtlsData(RtpSession* session, const unsigned char* data, int length,
                            uint32_t arrivalMs) = 0;
    // The same on the RTCP socket: the RTCP component's own association when
    // RTP and RTCP are not multiplexed (receive work).
    virtual void onRtcpDtlsData(RtpSession* session, const unsigned char* data, int length,
                                uint32_t arrivalMs) {
        (void)session;
        (void)data;
        (void)length;
        (void)arrivalMs;
    }
    // 1 for a PLI, 2 for a FIR.
    virtual void onFastUpdateRequest(RtpSession* session, int kind) {
        (void)session;
        (void)kind;
    }
    // A TMMBR: the requested bit rate and the measured overhead in bits.
    virtual void onBitrateRequest(RtpSession* session, uint32_t bitrate, int overheadBits) {
        (void)session;
        (void)bitrate;
        (void)overheadBits;
    }
    virtual void onVrfoRequest(RtpSession* session, int sequenceNumber, int codecPayloadType,
                               int width, int height, bool temporal, int frameRateNumerator,
                               int frameRateDenominator) {
        (void)session;
        (void)sequenceNumber;
        (void)codecPayloadType;
        (void)width;
        (void)height;
        (void)temporal;
        (void)frameRateNumerator;
        (void)frameRateDenominator;
    }
    virtual void onVrfoResponse(RtpSession* session, int sequenceNumber, int codecPayloadType,
                                int match) {
        (void)session;
        (void)sequenceNumber;
        (void)codecPayloadType;
        (void)match;
    }
    virtual void onVrfoAccepted(RtpSession* session, int sequenceNumber, int codecPayloadType) {
        (void)session;
        (void)sequenceNumber;
        (void)codecPayloadType;
    }
    // Nothing arrived on the session's sockets for the configured time.
    virtual void onUdpTimeout(RtpSession* session) { (void)session; }
    // The peer's learnt (reflective) RTP or RTCP address changed.
    virtual void onReflectiveRtpChanged(RtpSession* session, const DSocketAddr& address) = 0;
    virtual void onReflectiveRtcpChanged(RtpSession* session, const DSocketAddr& address) = 0;
    // 1 when the peer's FEC mode took effect, 0 when FEC was reset.
    virtual void onFecModeChanged(RtpSession* session, int mode) {
        (void)session;
        (void)mode;
    }
    // The values of the peer's FEC start request.
    virtual void onFecStartRequest(RtpSession* session, int kind, int window, int windowAgain,
                                   int value) {
        (void)session;
        (void)kind;
        (void)window;
        (void)windowAgain;
        (void)value;
    }
    virtual void onFecStopRequest(RtpSession* session) { (void)session; }
};
