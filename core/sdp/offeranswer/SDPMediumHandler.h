#pragma once

#include "base/text/UniStr.h"
#include "rtp/session/CallMediumType.h"

class CapSet;
class DSocketAddr;
class SDPDescSession;

// What building a local offer or answer and processing a remote one read and
// write of one medium of a call (audio, video, presentation video or H.224
// data). Call control's SDP medium implements it; the SDP code never sees the
// medium's own classes.
//
// Threads: offer/answer runs on the call's thread; the implementation guards
// its state with the medium's own lock inside each operation.
class SDPMediumHandler {
public:
    // Medium types; their SDP media names are "audio", "video", "video",
    // "application".
    static constexpr int MEDIUM_AUDIO = CallMediumType::AUDIO;
    static constexpr int MEDIUM_VIDEO = CallMediumType::VIDEO;
    static constexpr int MEDIUM_VIDEO_H239 = CallMediumType::VIDEO_H239;
    static constexpr int MEDIUM_H224 = CallMediumType::H224;
    static constexpr int MEDIUM_COUNT = CallMediumType::COUNT;

    // Medium direction bits; DIR_NOT_SET is the negotiable direction when
    // none was proposed.
    static constexpr int DIR_RX = 1;
    static constexpr int DIR_TX = 2;
    static constexpr int DIR_RXTX = 3;
    static constexpr int DIR_INACTIVE = 16;
    static constexpr int DIR_NOT_SET = static_cast<int>(0x80000000u);

    // Media encryption policies.
    static constexpr int POLICY_DISABLED = 0;
    static constexpr int POLICY_ENABLED = 1;
    static constexpr int POLICY_REQUIRED = 2;
    // Whether the policy offers or accepts SRTP at all.
    static constexpr bool isEncrypting(int policy) {
        return policy == POLICY_ENABLED || policy == POLICY_REQUIRED;
    }

    // Transport option bits.
    static constexpr int OPTION_FIXED_DTLS_ROLE = 0x01;  // accept active/passive in an offer
    static constexpr int OPTION_AVPF = 0x02;
    static constexpr int OPTION_CAPABILITY_NEGOTIATION = 0x04;  // RFC 5939
    static constexpr int OPTION_SDES = 0x08;                    // RFC 4568 keys
    static constexpr int OPTION_SAVP_WITH_SDES = 0x10;          // RTP/SAVP in the m= line

    // Negotiable element bits of resolveNegotiable.
    static constexpr int ELEMENT_CAPSET = 1;
    static constexpr int ELEMENT_DIRECTION = 2;
    static constexpr int ELEMENT_THIRD = 4;

    // Negotiation results of a section.
    static constexpr int RESULT_NOT_OFFERED = 0;
    static constexpr int RESULT_USABLE = 1;
    static constexpr int RESULT_FAILED = 2;

    // DTLS setup roles (RFC 4145/5763).
    static constexpr int SETUP_NONE = 0;
    static constexpr int SETUP_ACTIVE = 1;
    static constexpr int SETUP_PASSIVE = 2;
    static constexpr int SETUP_ACTPASS = 3;
    static constexpr int SETUP_HOLDCONN = 4;

    // The code of the encryption state when no SDP keys were agreed.
    static constexpr int CRYPTO_STATE_FAILED = 1;
    static constexpr int CRYPTO_CODE_NO_KEYS = 17;

    // --- identity -------------------------------------------------------------
    // The medium's log name.
    virtual UniStr getName() = 0;
    virtual int getMediumType() = 0;

    // --- what the local description offers --------------------------------------
    // The input capability set of the negotiable state, else the default input
    // set (reference added), or null.
    virtual CapSet* getNegotiableCapSetIn() = 0;
    // DIR_NOT_SET when none was proposed.
    virtual int getNegotiableDirection() = 0;
    virtual int getDirection() = 0;
    virtual void setDirection(int direction) = 0;
    virtual int getEncryptionPolicy() = 0;
    virtual int getTransportOptions() = 0;
    // The current transport protocol bit (SDPTransportProtocol).
    virtual int getTransportProtocol() = 0;
    virtual void setTransportProtocol(int protocol) = 0;
    // May be empty.
    virtual UniStr getLabel() = 0;
    // The local RTP port of the medium's session, -1 while it is not open.
    virtual int getLocalRtpPort() = 0;
    virtual bool isReducedSizeRtcpEnabled() = 0;
    // Of the medium's call: it holds the remote party; RFC 4568 keys may be
    // carried in SDP.
    virtual bool isRemoteHoldOn() = 0;
    virtual bool areSdesKeysAllowed() = 0;
    // The direction bits (RX) that the call's remote hold keeps out of this
    // medium's descriptions although the medium wants them. The answer to a
    // hold offer leaves the medium's direction without RX, so without this
    // record the offer that ends the hold could not ask for RX again.
    virtual int getHeldDirection() = 0;
    virtual void setHeldDirection(int direction) = 0;

    // --- stored negotiation values ------------------------------------------------
    // -1 when the medium has no section.
    virtual int getSectionIndex() = 0;
    virtual void setSectionIndex(int index) = 0;
    virtual int getNegotiationResult() = 0;
    virtual void setNegotiationResult(int result) = 0;
    // Of the remote offer's section: its port (-1 none) and direction code.
    virtual int getRemotePort() = 0;
    virtual void setRemotePort(int port) = 0;
    virtual int getRemoteDirection() = 0;
    virtual void setRemoteDirection(int code) = 0;
    // The RFC 5939 "acfg" text the answer carries; may be empty.
    virtual UniStr getPendingCapabilityAnswer() = 0;
    virtual void setPendingCapabilityAnswer(const UniStrAbstract& text) = 0;
    // The "*" feedback flags and 0x10 for rtcp-rsize of the remote section.
    virtual int getRemoteFeedbackFlags() = 0;
    virtual void setRemoteFeedbackFlags(int flags) = 0;
    // accepted, rejected and finally rejected element masks.
    virtual void resolveNegotiable(int accepted, int rejected, int rejectedFinal) = 0;

    // --- DTLS-SRTP -----------------------------------------------------------------
    virtual bool hasDtlsNegotiator() = 0;
    // Creates the negotiator when the policy is ENABLED or REQUIRED and there
    // is none; true only when it created one.
    virtual bool initDtlsNegotiator(const char* reason) = 0;
    virtual void destroyDtlsNegotiator(const char* reason) = 0;
    // SETUP_* of the negotiator's mode; SETUP_NONE without a negotiator.
    virtual int getLocalSetupRole() = 0;
    // Hash name, a blank and the colon-separated digest of the local
    // certificate ("SHA-256 AB:..."); empty without a certificate.
    virtual UniStr getLocalFingerprint() = 0;
    virtual void setRemoteDtlsParams(int setupRole, int hashKind, const UniStrAbstract& fingerprint,
                                     bool update) = 0;
    virtual void resumeDelayedHandshake() = 0;

    // --- RTP/RTCP multiplexing (RFC 5761) ----------------------------------------------
    // Whether this medium offers and accepts a=rtcp-mux. Asked when an offer
    // is written: a medium that answers true takes RTCP on its RTP port from
    // then on (the answerer may send it there as soon as it agreed).
    virtual bool offerRtcpMux() { return false; }
    // Whether an offer's a=rtcp-mux is accepted.
    virtual bool acceptRtcpMux() { return false; }
    // What the offer and answer settled: RTCP shares the RTP port both ways.
    virtual void setRtcpMux(bool agreed) { (void)agreed; }
    virtual bool isRtcpMux() { return false; }

    // --- RFC 4568 keys ---------------------------------------------------------------
    // Local offer: one crypto attribute per offered suite into the section;
    // local answer: the chosen one; remote description: match and apply the
    // section's crypto attributes. Acts only when the medium and its call allow
    // SDP keys; false when no usable crypto attribute results.
    virtual bool applyRemoteCryptoAnswer(SDPDescSession* description, int mediaIndex,
                                         int flags) = 0;
    virtual void setCryptoState(int receiveState, int sendState, int code) = 0;

    // --- what the remote description gives ------------------------------------------
    // The output capability set itself (reference added), or null.
    virtual CapSet* getOutputCapSet() = 0;
    // Replaces the output capability set with a copy of the given one.
    virtual void setOutputCapSet(const CapSet* set) = 0;
    virtual void clearOutputCapability() = 0;
    // Stores the TIAS (bit/s) and AS/CT (bit/s) bandwidths of one side and
    // recomputes the medium's maximum bit rates.
    virtual void setBandwidths(bool remote, int tias, int bandwidth) = 0;
    virtual void applyRtpOptions() = 0;
    virtual void setTransportAddresses(bool remote, const DSocketAddr& rtp, const DSocketAddr& rtcp,
                                       int rtcpPort, bool sendEmptyPackets) = 0;
    virtual void clearTransportAddresses(bool remote) = 0;

    // --- video-format requests (video media) ------------------------------------------
    virtual void startVideoFormatDiscovery() = 0;
    virtual void setVideoFormatSupported(int payloadType, bool supported) = 0;
    virtual void achieveVideoFormatDiscovery() = 0;
    virtual void invalidateVideoFormatDiscovery() = 0;

protected:
    ~SDPMediumHandler() = default;
};
