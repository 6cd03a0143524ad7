#pragma once

#include <atomic>
#include <vector>

#include "base/object/UniRef.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/sdp/TlcMediumSDP.h"
#include "sdp/offeranswer/SDPCallHandler.h"

class AuthCertificate;
class SDPDescSession;
class SDPFieldM;

// A call whose media are negotiated with SDP offers and answers. The SDP text,
// parsing and the assembly of sections belong to core/sdp; this class keeps
// what spans descriptions: the far end's m= lines (port 0) so that every
// later local description keeps its media order, the offer/answer counters,
// the flags of the last description, the o= id and version, and the DTLS
// certificate shared by the media.
//
// Abstract: the SIP call supplies the signalling operations of TlcCall.
//
// Threads: processRemoteSDP, buildLocalSDP, checkSDPChange and
// canChangeMediaEncryptionPolicy run on the call thread; the media write
// their sections under their own locks (never under the call mutex, which the
// listener contract of TlcCall forbids around reports). The counters, flags
// and the secure-signalling flag are atomics so that the SIP stack may read
// them from its threads. reportMediaEncryptionFailure may come from any
// thread (DTLS retransmit thread included).
class TlcCallSDP : public TlcCall, private SDPCallHandler {
public:
    // SDP flags of a description (a bit set).
    static constexpr int SDP_LOCAL = 1;
    static constexpr int SDP_REMOTE = 2;
    static constexpr int SDP_OFFER = 4;
    static constexpr int SDP_ANSWER = 8;
    static constexpr int SDP_FIRST = 16;
    static constexpr int SDP_LATER = 32;
    // Keying mask bits, the transport options of the media's SDP sections:
    // accept a fixed DTLS role in an offer, RFC 4568 keys, RTP/SAVP with them.
    static constexpr int KEYING_FIXED_DTLS_ROLE = 0x01;
    static constexpr int KEYING_SDES = 0x08;
    static constexpr int KEYING_SAVP_WITH_SDES = 0x10;
    static constexpr int KEYING_DEFAULT =
        KEYING_FIXED_DTLS_ROLE | KEYING_SDES | KEYING_SAVP_WITH_SDES;
    // An offer repeated unchanged after its answer left a change unmet gets
    // the same answer again: after this many such repeats in a row the call
    // stops offering it and the media's open elements end as rejected.
    static constexpr int kMaxRepeatedOffers = 1;
    // Remembered far-end m= lines: as many as a call answers.
    static constexpr int kRememberedMediaCapacity = SDPCallHandler::kMaxMediaLines;

    TlcCallSDP(TlcEndpoint* endpoint, int maxOutputBps, int maxInputBps,
               MillisecondClock* clock = nullptr);
    ~TlcCallSDP() override;

    // TlcCall: every medium of an SDP call is an SDP medium, so the call
    // reads its media back as such without asking.
    TlcMediumSDP* createMedium(int type) override = 0;

    // --- offer/answer (call thread) -------------------------------------------
    // Applies the far end's description to the media. A null description
    // does nothing.
    void processRemoteSDP(SDPDescSession* description, int flags);
    // Lays out this side's description: the far end's lines (port 0), then
    // each medium's section, the o= line; counts it. Null does nothing.
    void buildLocalSDP(SDPDescSession* description, int flags);
    // The flags with which the next local offer or answer is asked for:
    // 21/37 and 25/41.
    int nextLocalOfferFlags() const;
    int nextLocalAnswerFlags() const;
    void applyNegotiableOutputCapabilities();
    // TlcCall: after each negotiation step. A change that an answer left
    // unmet is offered again, but an unchanged offer only kMaxRepeatedOffers
    // times in a row (a far end whose answer the media refuse would
    // otherwise get re-INVITEs without end).
    void checkSDPChange() override;
    // Local offers in a row that repeated the one before unchanged (since
    // a negotiation with other wishes started).
    int getRepeatedOffers() const { return repeatedOffers_.load(); }
    // TlcCall: a local offer went out and its answer is not in yet.
    bool isOfferAwaitingAnswer() const override;
    // The last local offer is settled: answered, or refused or never sent
    // (the protocol tells). A negotiation that waited for it starts.
    void onOfferSettled();
    bool canChangeMediaEncryptionPolicy(TlcMediaEncryptionPolicy policy) override;
    // The presentation medium's direction changed by a remote description.
    virtual void onRemotePresentationChanged(int newValue, int oldValue) {
        (void)newValue;
        (void)oldValue;
    }

    // --- state the SDP code and the SIP stack read ---------------------------------
    // With a reference added, or null.
    AuthCertificate* getDtlsCertificate() const;
    // The last description handled was a remote offer (flags 2 and 4).
    bool lastWasRemoteOffer() const;
    int getLastSdpFlags() const { return lastFlags_.load(); }
    int getLocalOffers() const { return localOffers_.load(); }
    int getRemoteOffers() const { return remoteOffers_.load(); }
    int getLocalAnswers() const { return localAnswers_.load(); }
    int getRemoteAnswers() const { return remoteAnswers_.load(); }
    uint32_t getSessionId() const { return sessionId_.load(); }
    uint32_t getSessionVersion() const { return sessionVersion_.load(); }
    int getRememberedMediaCount() const;
    void setSipOption2(bool on) { sipOption2_.store(on); }
    bool getSipOption2() const { return sipOption2_.load(); }
    void setSecureSignalling(bool secure) { secureSignalling_.store(secure); }
    bool isSecureSignalling() const { return secureSignalling_.load(); }
    int getKeyingMask() const { return keyingMask_.load(); }
    void setKeyingMask(int mask) { keyingMask_.store(mask); }
    // RTP/RTCP multiplexing (RFC 5761) may be offered and accepted (the
    // default); off, DTLS-SRTP runs a second association on the RTCP port.
    void setRtcpMuxAllowed(bool allowed) { rtcpMuxAllowed_.store(allowed); }
    bool isRtcpMuxAllowed() const { return rtcpMuxAllowed_.load(); }
    // RFC 4568 keys may travel in this call's SDP (the signalling decides).
    void setSdesAllowed(bool allowed) { sdesAllowed_.store(allowed); }
    bool isSdesAllowed() const { return sdesAllowed_.load(); }
    // Whether RFC 4568 master keys may go into (or be taken from) the SDP of
    // the current hop: over TLS always; over a plain hop only when the
    // endpoint's sdesOverPlainSignalling setting allows it for old peers,
    // which is logged once per call (RFC 4568 section 8.3 wants the keys
    // protected by the signalling). Any thread.
    bool maySdesKeysTravel();

    // A medium agreed on SRTP and could not put keys in place (RFC 4568 keys
    // that do not install, a DTLS handshake that failed): its media stay
    // blocked; the call counts and logs it and the protocol may end the call.
    // Any thread.
    void reportMediaEncryptionFailure(int mediumType, const char* reason);
    int getMediaEncryptionFailures() const { return encryptionFailures_.load(); }

    // The call's implementation of the SDP code's call interface.
    SDPCallHandler* sdpHandler() { return this; }

protected:
    // Protocol hook: a medium's encryption failed (any thread, no lock held).
    virtual void onMediaEncryptionFailed(int mediumType) { (void)mediumType; }
    // TlcCall: other wishes than the last negotiation's may make another
    // offer, so repeats count afresh; the same wishes again do not.
    void onNegotiationStarted(const UniStr& wishes) override;

private:
    // SDPCallHandler.
    SDPMediumHandler* getMedium(int mediumType) override;
    bool sendsEmptyPacketsToNewAddress() override;
    void setSessionBandwidths(bool remote, int tias, int bandwidth) override;
    void onPresentationDirectionChanged(int newDirection, int oldDirection) override;

    void rememberRemoteMediaLines(SDPDescSession& description);
    void countDescription(int flags);
    // Call thread: a later local answer carries the proposals when no
    // negotiation is running.
    void adoptProposalsForAnswer();
    void writeSessionVersion(SDPDescSession& description, int flags);
    // The media present, each with a reference, in medium order.
    std::vector<UniRef<TlcMediumSDP>> sdpMedia() const;
    // The medium of a type (made by createMedium), with a reference, or null.
    UniRef<TlcMediumSDP> sdpMedium(int type) const;

    std::vector<UniRef<SDPFieldM>> rememberedLines_;  // call thread
    UniStr lastLocalDigest_;                          // call thread
    UniStr lastWishes_;                               // call thread
    std::atomic<uint32_t> sessionId_{0};
    std::atomic<uint32_t> sessionVersion_{0};
    std::atomic<int> localOffers_{0};
    std::atomic<int> remoteOffers_{0};
    std::atomic<int> localAnswers_{0};
    std::atomic<int> remoteAnswers_{0};
    std::atomic<int> lastFlags_{0};
    std::atomic<bool> offerAwaitingAnswer_{false};
    std::atomic<uint32_t> offerSentMs_{0};
    std::atomic<bool> sipOption2_{false};
    std::atomic<bool> secureSignalling_{false};
    std::atomic<bool> sdesAllowed_{true};
    std::atomic<bool> sdesInClearLogged_{false};
    std::atomic<bool> rtcpMuxAllowed_{true};
    std::atomic<int> keyingMask_{KEYING_DEFAULT};
    std::atomic<int> encryptionFailures_{0};
    std::atomic<int> repeatedOffers_{0};
    mutable UniMutex certificateMutex_;
    UniRef<AuthCertificate> certificate_;  // under certificateMutex_
};
