#pragma once

#include <atomic>
#include <vector>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "callcontrol/medium/TlcMedium.h"
#include "rtp/dtls/DtlsNegotiatorListener.h"
#include "sdp/offeranswer/SDPMediumHandler.h"

class AuthCertificate;
class DtlsNegotiator;
class SDPFieldA_crypto;
class TlcCallSDP;

// The medium of an SDP call: what offer/answer needs per medium on top of
// TlcMedium. Its section index and bookkeeping for the SDP code, its a=label
// and a=acfg, the DTLS-SRTP role and negotiator, and the RFC 4568 keying
// (crypto candidates offered and received, the choice for an answer, the
// installation of keys in the RTP session).
//
// Keys fail closed: once a section agreed on SRTP, keys that cannot be put in
// place leave the session requiring protection in both directions (nothing
// leaves or is accepted in clear) and the call hears about it. Media go in
// clear only when the policy is ENABLED and the far end offered no protection.
//
// Threads: the SDPMediumHandler operations run on the call thread. The DTLS
// mutex serialises the negotiator between the call thread and the RTP
// receive threads (onDtlsData); the negotiator's failure report comes from
// its retransmit thread and takes no lock of the medium.
class TlcMediumSDP : public TlcMedium, public SDPMediumHandler, public DtlsNegotiatorListener {
public:
    using TlcMedium::DIR_INACTIVE;
    using TlcMedium::DIR_RX;
    using TlcMedium::DIR_RXTX;
    using TlcMedium::DIR_TX;
    using TlcMedium::getDirection;
    using TlcMedium::getEncryptionPolicy;
    using TlcMedium::getMediumType;
    using TlcMedium::getName;
    using TlcMedium::getNegotiableCapSetIn;
    using TlcMedium::getNegotiableDirection;
    using TlcMedium::getOutputCapSet;
    using TlcMedium::getTransportProtocol;
    using TlcMedium::POLICY_DISABLED;
    using TlcMedium::POLICY_ENABLED;
    using TlcMedium::POLICY_REQUIRED;
    using TlcMedium::setTransportAddresses;

    // DTLS setup roles (a=setup).
    static constexpr int SETUP_NONE = 0;
    static constexpr int SETUP_ACTIVE = 1;
    static constexpr int SETUP_PASSIVE = 2;
    static constexpr int SETUP_ACTPASS = 3;
    static constexpr int SETUP_HOLDCONN = 4;
    // The master key and salt of the 128-bit suites offered in SDP.
    static constexpr int kSdesKeyLength = 30;
    // Offered key lifetime, as the exponent of 2^n packets.
    static constexpr int kSdesLifetimeExponent = 31;
    static constexpr int kCryptoCandidateCapacity = 32;

    // The call's keying mask and certificate are copied in; the negotiator is
    // created when the policy allows encryption.
    TlcMediumSDP(TlcCallSDP* call, int mediumType, TlcRetryTimerFactory* timers = nullptr);

    // --- token tables ------------------------------------------------------------
    static const char* transportProtocolToSDP(int bit);
    static int parseTransportProtocol(const char* token);
    static const char* dtlsSetupName(int role);
    static int parseDtlsSetupRole(const char* token);
    static const char* hashName(int kind);
    const char* getTransportProtocolName() const;

    // --- protocol ---------------------------------------------------------------
    // Writes the medium's section into a local description (call thread).
    virtual void writeLocalSDP(SDPDescSession* description, int flags) = 0;
    // True when the negotiable state holds an input set or a direction that
    // differs from the current ones.
    bool hasNegotiableChanges() const;

    void setLabel(const UniStrAbstract& label);
    // Used for the local fingerprint instead of the call's certificate.
    void setExplicitCertificate(AuthCertificate* certificate);
    bool isReflective() const { return reflective_.load(); }
    // The RFC 4568 parameters installed for sending / receiving ("" none).
    UniStr getEncryptionContext() const;
    UniStr getDecryptionContext() const;
    // The local crypto candidates as attribute texts, in list order.
    std::vector<std::string> localCryptoCandidates() const;
    // True once keys were agreed and could not be put in place.
    bool isKeyingFailed() const { return keyingFailed_.load(); }

    // TlcMedium.
    bool switchContext(int context) override;
    // The last remote description gave this medium a section, usable or not.
    bool hasNegotiatedSection() const override {
        return negotiationResult_.load() != SDPMediumHandler::RESULT_NOT_OFFERED;
    }
    void onDtlsData(RtpSession* session, const unsigned char* data, int length,
                    uint32_t arrivalMs) override;
    void onRtcpDtlsData(RtpSession* session, const unsigned char* data, int length,
                        uint32_t arrivalMs) override;

    // --- SDPMediumHandler ----------------------------------------------------------
    UniStr getName() override { return TlcMedium::getName(); }
    int getMediumType() override { return TlcMedium::getMediumType(); }
    CapSet* getNegotiableCapSetIn() override;
    int getNegotiableDirection() override { return TlcMedium::getNegotiableDirection(); }
    int getDirection() override { return TlcMedium::getDirection(); }
    void setDirection(int direction) override { TlcMedium::setDirection(direction); }
    int getEncryptionPolicy() override { return TlcMedium::getEncryptionPolicy(); }
    int getTransportOptions() override { return keyingMask_.load(); }
    int getTransportProtocol() override { return TlcMedium::getTransportProtocol(); }
    void setTransportProtocol(int protocol) override { TlcMedium::setTransportProtocol(protocol); }
    UniStr getLabel() override;
    int getLocalRtpPort() override;
    bool isReducedSizeRtcpEnabled() override;
    bool isRemoteHoldOn() override;
    bool areSdesKeysAllowed() override;
    int getHeldDirection() override { return heldDirection_.load(); }
    void setHeldDirection(int direction) override { heldDirection_.store(direction); }
    int getSectionIndex() override { return mediaIndex_.load(); }
    void setSectionIndex(int index) override { mediaIndex_.store(index); }
    int getNegotiationResult() override { return negotiationResult_.load(); }
    void setNegotiationResult(int result) override { negotiationResult_.store(result); }
    int getRemotePort() override { return remotePort_.load(); }
    void setRemotePort(int port) override { remotePort_.store(port); }
    int getRemoteDirection() override { return remoteDirection_.load(); }
    void setRemoteDirection(int code) override { remoteDirection_.store(code); }
    UniStr getPendingCapabilityAnswer() override;
    void setPendingCapabilityAnswer(const UniStrAbstract& text) override;
    int getRemoteFeedbackFlags() override { return remoteFeedback_.load(); }
    void setRemoteFeedbackFlags(int flags) override { remoteFeedback_.store(flags); }
    void resolveNegotiable(int accepted, int rejected, int retriable) override;
    bool hasDtlsNegotiator() override;
    bool initDtlsNegotiator(const char* reason) override;
    void destroyDtlsNegotiator(const char* reason) override;
    int getLocalSetupRole() override;
    UniStr getLocalFingerprint() override;
    void setRemoteDtlsParams(int remoteSetup, int hashKind, const UniStrAbstract& fingerprint,
                             bool updated) override;
    void resumeDelayedHandshake() override;
    // RTP/RTCP multiplexing, unless the call turned it off: offered when the
    // policy allows SRTP (DTLS-SRTP then needs one association instead of
    // two), accepted whenever offered.
    bool offerRtcpMux() override;
    bool acceptRtcpMux() override;
    void setRtcpMux(bool agreed) override;
    bool isRtcpMux() override { return rtcpMux_.load(); }
    // RFC 4568 keying of one description (local or remote, offer or answer).
    bool applyRemoteCryptoAnswer(SDPDescSession* description, int mediaIndex, int flags) override;
    void setCryptoState(int receiveState, int sendState, int code) override;
    CapSet* getOutputCapSet() override { return TlcMedium::getOutputCapSet(); }
    void setOutputCapSet(const CapSet* set) override { TlcMedium::setOutputCapSet(set); }
    void clearOutputCapability() override;
    void setBandwidths(bool remote, int tias, int bandwidth) override;
    void applyRtpOptions() override;
    void setTransportAddresses(bool remote, const DSocketAddr& rtp, const DSocketAddr& rtcp,
                               int rtcpPort, bool sendEmptyPackets) override;
    void clearTransportAddresses(bool remote) override;
    void startVideoFormatDiscovery() override;
    void setVideoFormatSupported(int payloadType, bool supported) override;
    void achieveVideoFormatDiscovery() override;
    void invalidateVideoFormatDiscovery() override;

    // --- DtlsNegotiatorListener ------------------------------------------------------
    void dtlsStarted(int role) override { onDtlsNegotiationStarted(role); }
    void dtlsFailed(int role) override { onDtlsNegotiationFailed(role); }
    void dtlsKeysChanged(int role) override;
    virtual void onDtlsNegotiationStarted(int mode);
    virtual void onDtlsNegotiationFailed(int mode);
    virtual void onDtlsNegotiationCompleted();

    // RFC 4568 steps, public for the SDP call's tests of the keying.
    bool processCryptoAttributes(SDPDescSession* description, int flags);
    bool addLocalCryptoCandidate(int suite);
    bool applyCryptoAttribute(const SDPFieldA_crypto& attribute, bool forSending,
                              int sessionParams);

protected:
    ~TlcMediumSDP() override;
    // After the medium left its session: drops the negotiator (waiting for
    // a failure report in progress on the retransmit thread), so that no
    // report meets a medium whose derived parts are being destroyed.
    void beforeDestroy() override;

    // The SDP call with a reference, or null once the medium lost its call.
    UniRef<TlcCallSDP> getSdpCall() const;

private:
    // A DTLS datagram of the RTP port or of the RTCP port's association, to
    // the negotiator under the DTLS mutex with the keys applied around it.
    void handleDtlsDatagram(RtpSession* session, const unsigned char* data, int length,
                            bool rtcpPort);
    // Keys that cannot be put in place: both directions stay protected
    // (nothing in clear), unless the policy lets media go in clear because
    // the far end offered no protection.
    void failKeying(const char* reason, bool peerOfferedProtection);
    void removeSrtpPolicies();
    // After a local offer with keys: a session whose policy requires
    // protection accepts nothing in clear while the answer's keys are awaited.
    void expectProtectedMedia();
    void noteCryptoSuites(int& rx, int& tx);
    void reportSuitesIfChanged(int rxBefore, int txBefore);

    // The call this medium was made for, typed once here so that the SDP
    // paths need not find it again; it is reachable only while getCall()
    // still answers it (the medium's reference keeps it alive until IDLE).
    TlcCallSDP* const sdpCall_;
    std::atomic<int> mediaIndex_{-1};
    std::atomic<int> negotiationResult_{0};
    std::atomic<int> remotePort_{-1};
    std::atomic<int> remoteDirection_{-1};
    std::atomic<int> heldDirection_{0};
    std::atomic<int> remoteFeedback_{0};
    std::atomic<bool> rtcpMux_{false};
    std::atomic<int> keyingMask_;
    std::atomic<int> localSetup_{SETUP_ACTPASS};
    std::atomic<bool> reflective_{false};
    std::atomic<bool> keyingFailed_{false};

    mutable UniMutex textMutex_;  // label, acfg, contexts, candidates
    UniStr label_;
    UniStr acfg_;
    UniStr encryptionContext_;
    UniStr decryptionContext_;
    std::vector<UniRef<SDPFieldA_crypto>> localCandidates_;
    bool localCandidatesMade_ = false;
    std::vector<UniRef<SDPFieldA_crypto>> remoteCandidates_;

    mutable UniMutex dtlsMutex_;  // the negotiator and the certificates
    UniRef<AuthCertificate> certificate_;
    UniRef<AuthCertificate> explicitCertificate_;
    UniRef<DtlsNegotiator> negotiator_;
};
