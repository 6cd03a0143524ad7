/*
 * Ties one medium to its call's offer/answer: translates transport, setup and hash values to and
 * from SDP tokens, passes addresses, bandwidths and RTCP options down to the base medium and the
 * RTP session, and runs DTLS-SRTP keying. A negotiator is made once the policy encrypts, with the
 * explicit certificate if one is set, else the call's. The remote setup and fingerprint settle its
 * role, DTLS datagrams from the session feed it, and its callbacks report agreed suites or a
 * failure. dtlsMutex_ guards the negotiator; textMutex_ guards the label and the crypto context
 * texts.
 */
#include "callcontrol/sdp/TlcMediumSDP.h"

#include <mutex>

#include "base/logging/UniLogger.h"
#include "callcontrol/sdp/TlcCallSDP.h"
#include "capability/CapSet.h"
#include "net/socket/DSocketAddr.h"
#include "net/tls/AuthCertificate.h"
#include "rtp/dtls/DtlsNegotiator.h"
#include "rtp/fec/VRFOHandler.h"
#include "rtp/session/RtpSession.h"
#include "rtp/session/RtpSessionDSocket.h"
#include "rtp/shared/RtpSessionTypes.h"
#include "sdp/attribute/SDPFieldA_crypto.h"
#include "sdp/session/SDPDescSession.h"

namespace {

// One row serves both directions, bit to token and token to bit, so a protocol added to the table
// is at once written and parsed.
struct TransportToken {
    int bit;
    const char* token;
};

// Compared in this order when a token is parsed.
constexpr TransportToken kTransportTokens[] = {
    {TlcMedium::TP_UDP_TLS_RTP_SAVP, "UDP/TLS/RTP/SAVP"},
    {TlcMedium::TP_RTP_AVP, "RTP/AVP"},
    {TlcMedium::TP_TCP, "TCP"},
    {TlcMedium::TP_TCP_RTP_AVP, "TCP/RTP/AVP"},
    {TlcMedium::TP_TCP_RTP_SAVP, "TCP/RTP/SAVP"},
    {TlcMedium::TP_UDP, "UDP"},
    {TlcMedium::TP_RTP_SAVP, "RTP/SAVP"},
    {TlcMedium::TP_RTP_AVPF, "RTP/AVPF"},
    {TlcMedium::TP_RTP_SAVPF, "RTP/SAVPF"},
    {TlcMedium::TP_UDP_TLS_RTP_SAVPF, "UDP/TLS/RTP/SAVPF"},
};

// Indexed by the SETUP_ role, so the order must follow those constants from active to holdconn.
// The empty entry only fills index 0.
constexpr const char* kSetupNames[] = {"", "active", "passive", "actpass", "holdconn"};

// Any policy other than these two counts as not encrypting, which means no negotiator and no offer
// of RTCP multiplexing.
bool encrypting(int policy) {
    return policy == TlcMedium::POLICY_ENABLED || policy == TlcMedium::POLICY_REQUIRED;
}

}  // namespace

// A null call is tolerated: the keying mask falls back to the default and there is no certificate.
// The mask is copied here, so setting it on the call later does not by itself change this medium.
TlcMediumSDP::TlcMediumSDP(TlcCallSDP* call, int mediumType, TlcRetryTimerFactory* timers)
    : TlcMedium(call, mediumType, timers),
      sdpCall_(call),
      keyingMask_(call ? call->getKeyingMask() : TlcCallSDP::KEYING_DEFAULT),
      label_(mediumTypeName(mediumType)) {
    // getDtlsCertificate returns a reference already added, and adopt takes it over without adding
    // another. This has to precede the negotiator, which is built with the certificate.
    if (call) certificate_ = UniRef<AuthCertificate>::adopt(call->getDtlsCertificate());
    // Does nothing unless the policy already encrypts; the null reason only leaves out the debug
    // line.
    initDtlsNegotiator(nullptr);
}

void TlcMediumSDP::beforeDestroy() {
    // The session first: its DTLS datagrams go to the negotiator.
    TlcMedium::beforeDestroy();
    // The negotiator was built with a pointer to this medium, so it is released while the medium
    // is still whole.
    std::lock_guard<UniMutex> guard(dtlsMutex_);
    negotiator_.reset();
}

TlcMediumSDP::~TlcMediumSDP() {
    // Covers a medium that is deleted without beforeDestroy; after beforeDestroy the reset finds
    // nothing to release.
    std::lock_guard<UniMutex> guard(dtlsMutex_);
    negotiator_.reset();
}

// --- token tables -----------------------------------------------------------------

const char* TlcMediumSDP::transportProtocolToSDP(int bit) {
    // TP_TS has no row of its own and is written as UDP. The way back is therefore not symmetric:
    // parsing "UDP" yields TP_UDP.
    if (bit == TP_UDP || bit == TP_TS) return "UDP";
    for (const TransportToken& entry : kTransportTokens) {
        // Tested for equality, not as a mask, so a value that matches no row exactly ends as
        // UNKNOWN.
        if (entry.bit == bit) return entry.token;
    }
    return "UNKNOWN";
}

// Matches the whole token without regard to case: "rtp/savp" gives TP_RTP_SAVP, while "RTP/SAVPF"
// passes that row and matches its own. Null or an unlisted token gives 0, no protocol.
int TlcMediumSDP::parseTransportProtocol(const char* token) {
    if (!token) return 0;
    const UniStr text(token);
    for (const TransportToken& entry : kTransportTokens) {
        if (text.equalsIgnoreCase(entry.token)) return entry.bit;
    }
    return 0;
}

const char* TlcMediumSDP::dtlsSetupName(int role) {
    // The range check protects the table index. SETUP_NONE and stray values give an empty string
    // rather than null, so the result can go straight into a log format.
    return role >= SETUP_ACTIVE && role <= SETUP_HOLDCONN ? kSetupNames[role] : "";
}

int TlcMediumSDP::parseDtlsSetupRole(const char* token) {
    if (!token) return SETUP_NONE;
    const UniStr text(token);
    // Starts at active so that the placeholder at index 0 is not a candidate. An unknown token
    // becomes SETUP_NONE, for which setRemoteDtlsParams leaves the negotiator's role alone.
    for (int role = SETUP_ACTIVE; role <= SETUP_HOLDCONN; ++role) {
        if (text.equalsIgnoreCase(kSetupNames[role])) return role;
    }
    return SETUP_NONE;
}

// An unlisted kind gives an empty string, not null, which keeps the result printable.
const char* TlcMediumSDP::hashName(int kind) {
    switch (kind) {
        case AuthCertificate::CERT_FINGERPRINT_SHA1:
            return "SHA-1";
        case AuthCertificate::CERT_FINGERPRINT_SHA224:
            return "SHA-224";
        case AuthCertificate::CERT_FINGERPRINT_SHA256:
            return "SHA-256";
        case AuthCertificate::CERT_FINGERPRINT_SHA384:
            return "SHA-384";
        case AuthCertificate::CERT_FINGERPRINT_SHA512:
            return "SHA-512";
        case AuthCertificate::CERT_FINGERPRINT_MD5:
            return "MD5";
        case AuthCertificate::CERT_FINGERPRINT_MD2:
            return "MD2";
        default:
            return "";
    }
}

const char* TlcMediumSDP::getTransportProtocolName() const {
    return transportProtocolToSDP(TlcMedium::getTransportProtocol());
}

// --- plain state -------------------------------------------------------------------

UniRef<TlcCallSDP> TlcMediumSDP::getSdpCall() const {
    // getCall() answers the owner given at construction (sdpCall_) until the
    // medium goes IDLE, then null.
    UniRef<TlcMediumOwner> owner = getCall();
    // The owner serves only as the sign that the medium is still attached; the typed pointer from
    // construction is what gets returned. The local reference keeps the call alive until the
    // result holds its own.
    if (!owner) return UniRef<TlcCallSDP>();
    return UniRef<TlcCallSDP>(sdpCall_);
}

// Tells whether the wishes differ from what is in force now. Direction and input capabilities are
// compared; a wish that equals the current state is no change.
bool TlcMediumSDP::hasNegotiableChanges() const {
    const TlcNegotiableState state = getNegotiableState();
    if (state.isEmpty()) return false;
    if (state.hasDirection() && state.getDirection() != TlcMedium::getDirection()) return true;
    const CapSet* wanted = state.peekCapSetIn();
    if (!wanted) return false;
    UniRef<CapSet> current = UniRef<CapSet>::adopt(getInputCapSet());
    // A wanted set with no current set to compare against counts as a change.
    return !current || !current->equals(*wanted, 0);
}

void TlcMediumSDP::setLabel(const UniStrAbstract& label) {
    std::lock_guard<UniMutex> guard(textMutex_);
    label_ = label;
}

UniStr TlcMediumSDP::getLabel() {
    std::lock_guard<UniMutex> guard(textMutex_);
    return label_;
}

UniStr TlcMediumSDP::getPendingCapabilityAnswer() {
    std::lock_guard<UniMutex> guard(textMutex_);
    return acfg_;
}

void TlcMediumSDP::setPendingCapabilityAnswer(const UniStrAbstract& text) {
    std::lock_guard<UniMutex> guard(textMutex_);
    acfg_ = text;
}

UniStr TlcMediumSDP::getEncryptionContext() const {
    std::lock_guard<UniMutex> guard(textMutex_);
    return encryptionContext_;
}

UniStr TlcMediumSDP::getDecryptionContext() const {
    std::lock_guard<UniMutex> guard(textMutex_);
    return decryptionContext_;
}

// Falls back to the current input set when nothing is being negotiated. That pointer carries a
// reference for the caller to adopt, as hasNegotiableChanges does.
CapSet* TlcMediumSDP::getNegotiableCapSetIn() {
    if (CapSet* negotiable = TlcMedium::getNegotiableCapSetIn()) return negotiable;
    return getInputCapSet();
}

// Answers -1 when there is no session, when the session is not socket based, or when it has no
// local RTP source address for signalling.
int TlcMediumSDP::getLocalRtpPort() {
    UniRef<RtpSession> session = getSession();
    if (!session || session->getKind() != RtpSession::KIND_SOCKET) return -1;
    DSocketAddr address;
    // The cast is valid only because the kind was checked above.
    if (!static_cast<RtpSessionDSocket*>(session.get())
             ->getAddress(RtpSession::SITE_LOCAL, RtpSession::DIR_SRC, RtpSession::PROTO_RTP,
                          RtpSession::CTX_SIGNALING, address)) {
        return -1;
    }
    return address.getPort();
}

bool TlcMediumSDP::isReducedSizeRtcpEnabled() {
    return (getLocalRtcpFlags() & RtpSessionTypes::RTCP_RSIZE) != 0;
}

bool TlcMediumSDP::isRemoteHoldOn() {
    UniRef<TlcCallSDP> call = getSdpCall();
    return call && call->isRemoteOnHold();
}

bool TlcMediumSDP::areSdesKeysAllowed() {
    UniRef<TlcCallSDP> call = getSdpCall();
    // The medium's mask and the call must both agree. The call is asked last because
    // maySdesKeysTravel may write its once-per-call log entry, which would be misleading for a
    // medium with SDES switched off.
    return (keyingMask_.load() & TlcCallSDP::KEYING_SDES) && call && call->maySdesKeysTravel();
}

void TlcMediumSDP::resolveNegotiable(int accepted, int rejected, int retriable) {
    resolveNegotiableElements(accepted, rejected, retriable);
}

void TlcMediumSDP::clearOutputCapability() {
    setOutputCapability(nullptr);
}

void TlcMediumSDP::setBandwidths(bool remote, int tias, int bandwidth) {
    // TIAS carries the media alone, AS/CT the packets with their overhead;
    // 0 or less means no limit.
    const int media = tias > 0 ? tias : -1;
    // For example, tias 64000 with bandwidth 0 sets a media limit of 64000 and leaves the limit
    // with overhead open (-1).
    const int withOverhead = bandwidth > 0 ? bandwidth : -1;
    // The far end's limits bound what this side sends; the local ones bound what it receives.
    if (remote) {
        setMaxMediumOutput(media);
        setMaxOutputWithOverhead(withOverhead);
    } else {
        setMaxMediumInput(media);
        setMaxInputWithOverhead(withOverhead);
    }
}

void TlcMediumSDP::applyRtpOptions() {
    // Only feedback both sides support is sent: remote flags 0x3 and local flags 0x6 leave 0x2.
    // The result must be stored before it is applied to the session.
    setOutputRtcpFlags(remoteFeedback_.load() & getLocalRtcpFlags());
    applyRtcpFeedbackToSession();
}

void TlcMediumSDP::setTransportAddresses(bool remote, const DSocketAddr& rtp,
                                         const DSocketAddr& rtcp, int rtcpPort,
                                         bool sendEmptyPackets) {
    TlcMedium::setTransportAddresses(remote ? RtpSession::SITE_REMOTE : RtpSession::SITE_LOCAL, rtp,
                                     rtcp, rtcpPort, rtcpPort, sendEmptyPackets);
}

// Also false once the medium has gone idle, since there is no call left to allow it.
bool TlcMediumSDP::acceptRtcpMux() {
    UniRef<TlcCallSDP> call = getSdpCall();
    return call && call->isRtcpMuxAllowed();
}

bool TlcMediumSDP::offerRtcpMux() {
    // Multiplexing is offered only when the policy encrypts, although acceptRtcpMux itself does
    // not look at the policy.
    if (!encrypting(TlcMedium::getEncryptionPolicy()) || !acceptRtcpMux()) return false;
    // The answerer may send RTCP to the RTP port as soon as it agreed.
    if (UniRef<RtpSession> session = getSession()) session->setRtcpMux(true, rtcpMux_.load());
    return true;
}

void TlcMediumSDP::setRtcpMux(bool agreed) {
    // Stored first because a negotiator created later reads this flag to decide whether RTCP needs
    // its own DTLS association.
    rtcpMux_.store(agreed);
    if (UniRef<RtpSession> session = getSession()) session->setRtcpMux(agreed, agreed);
    // Without multiplexing DTLS-SRTP keys RTCP on its own port.
    std::lock_guard<UniMutex> guard(dtlsMutex_);
    if (negotiator_) negotiator_->setRtcpComponent(!agreed);
}

void TlcMediumSDP::clearTransportAddresses(bool remote) {
    // Default-constructed addresses and port 0 overwrite the old ones, with no empty packets sent.
    const DSocketAddr none;
    setTransportAddresses(remote, none, none, 0, false);
}

// Like the three format methods that follow, this does nothing without a session that has a VRFO
// handler, so callers need not check first.
void TlcMediumSDP::startVideoFormatDiscovery() {
    UniRef<RtpSession> session = getSession();
    if (session && session->getVrfoHandler()) session->getVrfoHandler()->startDiscoveringTX();
}

void TlcMediumSDP::setVideoFormatSupported(int payloadType, bool supported) {
    UniRef<RtpSession> session = getSession();
    if (session && session->getVrfoHandler()) {
        session->getVrfoHandler()->setPayloadTypeSupported(payloadType, supported);
    }
}

void TlcMediumSDP::achieveVideoFormatDiscovery() {
    UniRef<RtpSession> session = getSession();
    if (session && session->getVrfoHandler()) session->getVrfoHandler()->achieve();
}

void TlcMediumSDP::invalidateVideoFormatDiscovery() {
    UniRef<RtpSession> session = getSession();
    if (session && session->getVrfoHandler()) session->getVrfoHandler()->invalidate();
}

bool TlcMediumSDP::switchContext(int context) {
    // Kept for setRemoteDtlsParams: when the far end leaves the DTLS role open, a reflective
    // context takes the passive side and any other the active one.
    reflective_.store(context == RtpSession::CTX_REFLECTIVE);
    return TlcMedium::switchContext(context);
}

// --- DTLS-SRTP ----------------------------------------------------------------------

bool TlcMediumSDP::hasDtlsNegotiator() {
    std::lock_guard<UniMutex> guard(dtlsMutex_);
    return negotiator_ != nullptr;
}

// Null returns the medium to the call's certificate. Call this before the remote parameters are
// applied, because the role and fingerprint given to the old negotiator are not copied to its
// replacement.
void TlcMediumSDP::setExplicitCertificate(AuthCertificate* certificate) {
    std::lock_guard<UniMutex> guard(dtlsMutex_);
    // The caller keeps its own reference; this one is for the member, which adopts it on the next
    // line.
    if (certificate) certificate->addRef();
    explicitCertificate_ = UniRef<AuthCertificate>::adopt(certificate);
    // The handshake must present the certificate whose fingerprint the SDP
    // carries: a negotiator made with the other one is replaced.
    if (negotiator_) {
        negotiator_.reset();
        negotiator_ = UniRef<DtlsNegotiator>::adopt(
            new DtlsNegotiator(certificate ? certificate : certificate_.get(), this));
    }
}

// Returns true only when it created a negotiator. A policy without encryption or an existing
// negotiator gives false and changes nothing, so repeated calls do not disturb a running
// handshake.
bool TlcMediumSDP::initDtlsNegotiator(const char* reason) {
    std::lock_guard<UniMutex> guard(dtlsMutex_);
    if (!encrypting(TlcMedium::getEncryptionPolicy()) || negotiator_) return false;
    if (reason) {
        getLogger()->debug("%s: Initializing DTLS Negotiator = %s.", getName().c_str(), reason);
    }
    // A medium made before the call raised its policy has no certificate yet.
    if (!certificate_) {
        if (UniRef<TlcCallSDP> call = getSdpCall()) {
            certificate_ = UniRef<AuthCertificate>::adopt(call->getDtlsCertificate());
        }
    }
    // The explicit certificate wins. getLocalFingerprint chooses the same way, and the two must
    // stay alike or the far end would see a certificate that does not match the SDP.
    AuthCertificate* certificate =
        explicitCertificate_ ? explicitCertificate_.get() : certificate_.get();
    negotiator_ = UniRef<DtlsNegotiator>::adopt(new DtlsNegotiator(certificate, this));
    // Without agreed multiplexing, RTCP has its own port and needs its own association.
    negotiator_->setRtcpComponent(!rtcpMux_.load());
    // Both roles stay open until the far end's setup value decides.
    localSetup_.store(SETUP_ACTPASS);
    return true;
}

void TlcMediumSDP::destroyDtlsNegotiator(const char* reason) {
    std::lock_guard<UniMutex> guard(dtlsMutex_);
    if (!negotiator_) return;
    getLogger()->debug("%s: Destroying DTLS Negotiator = %s.", getName().c_str(),
                       reason ? reason : "");
    negotiator_.reset();
    // Whatever keys SRTP next (RFC 4568) keys SRTCP too.
    if (UniRef<RtpSession> session = getSession()) session->setSeparateRtcpKeys(false);
    // A context text in either direction means SRTP is already keyed by other means, and
    // protection must then stay on.
    bool keyed = false;
    {
        // Lock order here is dtlsMutex_, then textMutex_. Code holding textMutex_ must not go on
        // to take dtlsMutex_, or the two could deadlock.
        std::lock_guard<UniMutex> textGuard(textMutex_);
        keyed = !encryptionContext_.isEmpty() || !decryptionContext_.isEmpty();
    }
    // The far end answered without DTLS: stop expecting protected packets,
    // unless the policy insists on protection.
    if (!keyed && TlcMedium::getEncryptionPolicy() != POLICY_REQUIRED) {
        UniRef<RtpSession> session = getSession();
        // With POLICY_ENABLED and no contexts the session goes back to plain RTP; with
        // POLICY_REQUIRED this is skipped and the session keeps expecting SRTP.
        if (session) {
            session->setSrtpOn(false);
            session->setSrtcpOn(false);
        }
    }
}

// Derived from the negotiator's actual role, not from localSetup_, so the SDP states what the
// handshake will do. An undecided role reads as actpass.
int TlcMediumSDP::getLocalSetupRole() {
    std::lock_guard<UniMutex> guard(dtlsMutex_);
    if (!negotiator_) return SETUP_NONE;
    switch (negotiator_->getRole()) {
        case DtlsNegotiator::ROLE_SERVER:
            return SETUP_PASSIVE;
        case DtlsNegotiator::ROLE_CLIENT:
            return SETUP_ACTIVE;
        default:
            return SETUP_ACTPASS;
    }
}

UniStr TlcMediumSDP::getLocalFingerprint() {
    std::lock_guard<UniMutex> guard(dtlsMutex_);
    const AuthCertificate* certificate =
        explicitCertificate_ ? explicitCertificate_.get() : certificate_.get();
    // An empty result means there is no usable certificate to announce.
    if (!certificate || !certificate->isValid()) return UniStr();
    return SDPDescSession::fingerprintText(certificate);
}

// Takes the complement of the far end's role: remote active makes this side passive, hence DTLS
// server; remote passive makes it active, hence client. Without a negotiator the parameters are
// logged and dropped.
void TlcMediumSDP::setRemoteDtlsParams(int remoteSetup, int hashKind,
                                       const UniStrAbstract& fingerprint, bool updated) {
    const UniStr name = getName();
    UniLogger* logger = getLogger();
    if (logger->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        logger->debug("%s: Remote %s DTLS setup = %s.", name.c_str(),
                      updated ? "updated" : "intial", dtlsSetupName(remoteSetup));
        logger->debug("%s: Remote %s DTLS hash  = %s %s.", name.c_str(),
                      updated ? "updated" : "intial", hashName(hashKind), fingerprint.c_str());
    }
    std::lock_guard<UniMutex> guard(dtlsMutex_);
    if (!negotiator_) return;
    int local = localSetup_.load();
    const int mode = negotiator_->getRole();
    switch (remoteSetup) {
        case SETUP_ACTIVE:
            local = SETUP_PASSIVE;
            break;
        case SETUP_PASSIVE:
            local = SETUP_ACTIVE;
            break;
        case SETUP_ACTPASS: {
            // The announced setup and the negotiator's role must tell the same story: passive with
            // server, or active with client.
            const bool fits = (local == SETUP_PASSIVE && mode == DtlsNegotiator::ROLE_SERVER) ||
                              (local == SETUP_ACTIVE && mode == DtlsNegotiator::ROLE_CLIENT);
            // A later description that repeats actpass keeps a consistent role; choosing again
            // could reverse the sides of an association already in use.
            if (updated && fits) break;
            if (updated) {
                logger->warn(
                    "%s: Must re-negotiate DTLS, current SDP setup: %s (%d), DTLS mode: %s (%d).",
                    name.c_str(), dtlsSetupName(local), local, DtlsNegotiator::roleName(mode),
                    mode);
            }
            // With the choice left to this side, it becomes the client and starts the handshake,
            // except in a reflective context, where it waits as server.
            if (reflective_.load()) {
                local = SETUP_PASSIVE;
                logger->debug("%s: choosing DTLS mode SERVER (SDP setup: passive).", name.c_str());
            } else {
                local = SETUP_ACTIVE;
                logger->debug("%s: choosing DTLS mode CLIENT (SDP setup: active).", name.c_str());
            }
            break;
        }
        default:
            // Reached for holdconn or a missing setup. Neither setRole call below then applies, so
            // the negotiator keeps its role, but the fingerprint is still updated.
            local = SETUP_NONE;
            break;
    }
    localSetup_.store(local);
    // The keys are applied once, with the role and the fingerprint this
    // description settles: applied before them as well, a first exchange
    // built a connection in the provisional role only to replace it at once
    // (a DTLS context and its key share each time, on both sides of every
    // call before its answer or ACK), and a handshake completed meanwhile was
    // checked against the fingerprint of before.
    UniRef<RtpSession> session = getSession();
    if (local == SETUP_PASSIVE) negotiator_->setRole(DtlsNegotiator::ROLE_SERVER);
    if (local == SETUP_ACTIVE) negotiator_->setRole(DtlsNegotiator::ROLE_CLIENT);
    negotiator_->setRemoteFingerprint(hashKind, UniStr(fingerprint.c_str()));
    negotiator_->applyKeysToSession(session.get());
}

void TlcMediumSDP::resumeDelayedHandshake() {
    std::lock_guard<UniMutex> guard(dtlsMutex_);
    if (negotiator_) negotiator_->resumeDelayedHandshake();
}

// Common path for both ports; the lock keeps RTP and RTCP datagrams from entering the negotiator
// at the same time. Datagrams that arrive without a negotiator are dropped.
void TlcMediumSDP::handleDtlsDatagram(RtpSession* session, const unsigned char* data, int length,
                                      bool rtcpPort) {
    std::lock_guard<UniMutex> guard(dtlsMutex_);
    if (!negotiator_) return;
    negotiator_->applyKeysToSession(session);
    if (rtcpPort) {
        negotiator_->onRtcpDatagram(data, length);
    } else {
        negotiator_->onDatagram(data, length);
    }
    // Applied again because this datagram may have completed the handshake, and the session needs
    // the new keys before protected media arrive.
    negotiator_->applyKeysToSession(session);
}

void TlcMediumSDP::onDtlsData(RtpSession* session, const unsigned char* data, int length,
                              uint32_t) {
    handleDtlsDatagram(session, data, length, false);
}

void TlcMediumSDP::onRtcpDtlsData(RtpSession* session, const unsigned char* data, int length,
                                  uint32_t) {
    // The flag steers the datagram to the separate RTCP association used when multiplexing is off.
    handleDtlsDatagram(session, data, length, true);
}

// The argument is not needed: completion reads the suites from the session, so a change of keys is
// reported just like a first handshake.
void TlcMediumSDP::dtlsKeysChanged(int) {
    onDtlsNegotiationCompleted();
}

void TlcMediumSDP::onDtlsNegotiationStarted(int mode) {
    getLogger()->debug("Starting DTLS negotiation (mode= %s).", DtlsNegotiator::roleName(mode));
}

void TlcMediumSDP::onDtlsNegotiationFailed(int mode) {
    getLogger()->error("Encryption negotiation failed (DTLS, mode= %s).",
                       DtlsNegotiator::roleName(mode));
    // The negotiator keeps the session requiring SRTP, so nothing flows in
    // clear while it retries; the call learns that this medium is blocked.
    keyingFailed_.store(true);
    // Once the medium is idle there is no call to tell, and only the flag records the failure.
    if (UniRef<TlcCallSDP> call = getSdpCall()) {
        call->reportMediaEncryptionFailure(TlcMedium::getMediumType(), "DTLS handshake failed");
    }
}

void TlcMediumSDP::onDtlsNegotiationCompleted() {
    UniRef<RtpSession> session = getSession();
    if (!session) return;
    // Read from the session, so what gets reported is what is in force there.
    const int rx = session->getDecryptSuite();
    const int tx = session->getEncryptSuite();
    const UniStr name = getName();
    // A mismatch is logged but does not stop the report: both suites are passed on as they are.
    if (rx != tx) {
        getLogger()->error("%s: Encryption RX/TX mismatch, RX=%s TX=%s.", name.c_str(),
                           SrtpCryptoSuites::cryptoSuiteName(rx),
                           SrtpCryptoSuites::cryptoSuiteName(tx));
    }
    UniRef<TlcCallSDP> call = getSdpCall();
    // The handshake can finish after the medium has left its call; the result is then logged and
    // discarded.
    if (!call) {
        getLogger()->warn("%s: DTLS negotiation completed after call termination.", name.c_str());
        return;
    }
    onCryptoSuiteChangedQueued(rx, tx, KEY_EXCHANGE_DTLS);
}

// Reports suites directly, without the queued variant that DTLS completion uses. The receive value
// comes first, as in that call.
void TlcMediumSDP::setCryptoState(int receiveState, int sendState, int code) {
    onCryptoSuiteChanged(receiveState, sendState, code);
}
