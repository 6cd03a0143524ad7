#pragma once

#include <cstdint>

class Capability;
class CapSet;
class PacketRtcp;
class PacketRtp;
class RtpSession;
class TlcInChannel;
class TlcOutChannel;

// What a medium reports to the media layer (the application's medium
// handler). Every operation has an empty default.
//
// Threads and locking: reports run on the call thread, except onRtpPacket,
// onRtcpPacket and onReflectiveChanged (RTP threads) and the direct setters'
// reports (the caller's thread). The medium makes every call while holding
// its listener mutex and never while holding its data mutex, so calls do not
// overlap and a listener may call back into the medium (getters, setters,
// even setListener) from inside a report. A listener must not block waiting
// for another thread that is itself calling a reporting operation of the same
// medium: that thread waits for the listener mutex. The RTP threads report
// with their session's listener lock held, so a report must not change the
// session's addresses either (setTransportAddresses restarts the session's
// FEC negotiation, which takes that lock).
class TlcMediumListener {
public:
    virtual ~TlcMediumListener() = default;

    // The medium went VALID (0) or IDLE (1).
    virtual void onStateChanged(int state) { (void)state; }
    virtual void onDirectionChanged(int direction) { (void)direction; }
    // A media-session change ended; mask: the negotiable elements still open
    // (1 input CapSet, 2 direction, 4 output capability).
    virtual void onNegotiableElementsChanged(int mask) { (void)mask; }
    // The medium's negotiation ended (both masks may be 0).
    virtual void onNegotiableElementRejected(int rejectedMask, int retriableMask) {
        (void)rejectedMask;
        (void)retriableMask;
    }
    // direction: 1 RX, 2 TX, 3 both; kind: the key exchange (0x11 none,
    // 0x81/0x82 RFC 4568, 0x22 DTLS-SRTP).
    virtual void onCryptoSuiteChanged(int suite, int kind, int direction) {
        (void)suite;
        (void)kind;
        (void)direction;
    }
    // The sets and capability are valid for the call only (or null).
    virtual void onInputCapSetChanged(const CapSet* set) { (void)set; }
    virtual void onOutputCapSetChanged(const CapSet* set) { (void)set; }
    virtual void onOutputCapabilityChanged(const Capability* capability) { (void)capability; }
    // Every received RTP / RTCP packet (RTP threads); the packet is a view
    // valid for the call only.
    virtual void onRtpPacket(RtpSession* session, PacketRtp& packet, uint32_t arrivalMs) {
        (void)session;
        (void)packet;
        (void)arrivalMs;
    }
    virtual void onRtcpPacket(RtpSession* session, PacketRtcp& packet, uint32_t arrivalMs) {
        (void)session;
        (void)packet;
        (void)arrivalMs;
    }
    virtual void onInputChannelCreated(TlcInChannel* channel) { (void)channel; }
    virtual void onOutputChannelCreated(TlcOutChannel* channel) { (void)channel; }
    // The far end asked for a fast update (intra picture).
    virtual void onFastUpdateRequest() {}
    virtual void onVideoFormatRequest(int sequenceNumber, int payloadType, int width, int height,
                                      uint8_t temporal, int frameRateNumerator,
                                      int frameRateDenominator) {
        (void)sequenceNumber;
        (void)payloadType;
        (void)width;
        (void)height;
        (void)temporal;
        (void)frameRateNumerator;
        (void)frameRateDenominator;
    }
    virtual void onVideoFormatResponse(int sequenceNumber, int payloadType, int match) {
        (void)sequenceNumber;
        (void)payloadType;
        (void)match;
    }
    virtual void onVideoFormatResendRequest(int sequenceNumber, int payloadType) {
        (void)sequenceNumber;
        (void)payloadType;
    }
    // bit/s, -1 = no limit.
    virtual void onMaxBitrateInChanged(int bps) { (void)bps; }
    virtual void onMaxBitrateOutChanged(int bps) { (void)bps; }
    // 0 NONE, 1 KVv1, 2 RFC2733.
    virtual void onFecModeChanged(int mode) { (void)mode; }
    virtual void onFecStart(int mode, int first, int last, int interleave) {
        (void)mode;
        (void)first;
        (void)last;
        (void)interleave;
    }
    virtual void onFecStop() {}
    // The reflective state of the medium's session: 1 the far end's packets
    // come from another address than signalled, 0 the same, -1 not known.
    virtual void onReflectiveChanged(int state) { (void)state; }
};
