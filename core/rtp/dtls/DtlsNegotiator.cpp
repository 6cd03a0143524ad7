/*
 * Turns the role and fingerprint learned from SDP into DTLS handshakes and hands the resulting
 * SRTP keys to the RTP session. The setters and datagram entry points record changes or feed a
 * connection; creating, replacing, verifying and key installation happen in applyKeysToSession,
 * which therefore has to run after them. Keys travel from a connection through exportKeysFor into
 * the session, on the call that sees the connection reach COMPLETED. The optional RTCP connection
 * takes a parallel path and shares the certificate, role, fingerprint and change flags.
 */
#include "rtp/dtls/DtlsNegotiator.h"

#include "base/logging/UniLogger.h"
#include "net/tls/AuthCertificate.h"
#include "net/tls/OpenSSLHelper.h"
#include "rtp/dtls/DtlsConnection.h"
#include "rtp/dtls/DtlsNegotiatorListener.h"
#include "rtp/session/RtpSession.h"

DtlsNegotiator::DtlsNegotiator(AuthCertificate* certificate, DtlsNegotiatorListener* listener)
    : logger_(UniLogger::getLogger("libquenbitrtp.DtlsNegotiator")), listener_(listener) {
    OpenSSLHelper::initialize();
    if (certificate && certificate->isValid()) {
        certificate_ = certificate;
        certificate_->addRef();
    } else {
        logger_->error("DTLS negotiator %p: no valid local certificate, DTLS-SRTP is off.",
                       static_cast<void*>(this));
    }
}

DtlsNegotiator::~DtlsNegotiator() {
    // Both connections hold a pointer to this object and can call onConnectionFailed from the
    // retransmit thread. They go first, while the listener and role can still be read; their
    // destructors wait for a call in progress.
    rtcpConnection_.reset();
    connection_.reset();  // leaves the retransmit executor first
    if (certificate_) certificate_->release();
}

const char* DtlsNegotiator::roleName(int role) {
    switch (role) {
        case ROLE_SERVER_PROVISIONAL:
            return "SERVER (provisional)";
        case ROLE_SERVER:
            return "SERVER";
        case ROLE_CLIENT:
            return "CLIENT";
        default:
            return "unknown";
    }
}

void DtlsNegotiator::setRole(int role) {
    // The flag stays set until applyKeysToSession clears it, so going from role 2 to 1 and back to
    // 2 before that call still replaces the connection.
    if (role != getRole()) roleChanged_ = true;
    role_.store(role, std::memory_order_release);
}

void DtlsNegotiator::setRemoteFingerprint(int hash, const UniStr& text) {
    // The first fingerprint has nothing to differ from and sets no flag. A handshake already
    // waiting in COMPLETED_FP_PENDING thus survives and is checked against it at the next
    // applyKeysToSession.
    if (remoteHash_ != 0 && !remoteFingerprint_.isEmpty() &&
        (hash != remoteHash_ || text.length() != remoteFingerprint_.length() ||
         !text.equalsIgnoreCase(remoteFingerprint_.c_str()))) {
        fingerprintChanged_ = true;
    }
    remoteHash_ = hash;
    remoteFingerprint_ = text;
}

void DtlsNegotiator::onDatagram(const unsigned char* data, int length) {
    if (!certificate_) return;
    // The peer spoke first: it is the client. Not a role change, so the
    // connection that holds this datagram stays.
    if (getRole() == ROLE_SERVER_PROVISIONAL) role_.store(ROLE_SERVER, std::memory_order_release);
    // The returned state is dropped: the applyKeysToSession call that follows reads it from the
    // connection. Without a connection the datagram is dropped.
    if (connection_) connection_->input(data, length);
}

void DtlsNegotiator::setRtcpComponent(bool on) {
    rtcpComponent_ = on;
}

void DtlsNegotiator::onRtcpDatagram(const unsigned char* data, int length) {
    if (!certificate_ || !rtcpComponent_) return;
    if (getRole() == ROLE_SERVER_PROVISIONAL) role_.store(ROLE_SERVER, std::memory_order_release);
    if (rtcpConnection_) rtcpConnection_->input(data, length);
}

void DtlsNegotiator::resumeDelayedHandshake() {
    // Clearing this first makes connections created later, for example after a role change, start
    // at once.
    delayed_ = false;
    // createConnection stays silent about a delayed connection, so its start is announced here.
    // resume answers true only when the connection was delayed, which keeps a second call from
    // announcing it again. The RTCP connection's start is not announced.
    if (connection_ && connection_->resume() && listener_) listener_->dtlsStarted(getRole());
    if (rtcpConnection_) rtcpConnection_->resume();
}

void DtlsNegotiator::onConnectionFailed() {
    // Runs on the retransmit thread without the medium's mutex, so it touches only the constant
    // listener pointer and the atomic role. Reading other members here would need synchronisation.
    if (listener_) listener_->dtlsFailed(getRole());
}

void DtlsNegotiator::createConnection(RtpSession* session) {
    const int role = getRole();
    connection_ = std::make_unique<DtlsConnection>(this, certificate_, role == ROLE_CLIENT, session,
                                                   delayed_);
    if (!delayed_ && listener_) listener_->dtlsStarted(role);
}

void DtlsNegotiator::applyKeysToSession(RtpSession* session) {
    // Nothing goes out or is accepted in clear while the keys are negotiated.
    if (session) {
        // Done before the certificate check, so that a negotiator without a certificate blocks
        // media instead of letting it pass in clear.
        session->setSrtpOn(true);
        if (!connection_) session->setSrtcpOn(true);
    }
    if (!certificate_) return;

    // Sampled before verification to detect the transition. A connection that enters in
    // COMPLETED_FP_PENDING and matches gets its keys installed below; on the next call this is
    // true and they are not installed again.
    const bool wasCompleted =
        connection_ && connection_->getState() == DtlsConnection::STATE_COMPLETED;
    const bool replace = roleChanged_ || fingerprintChanged_;
    if (replace) {
        if (connection_) {
            if (listener_) listener_->dtlsKeysChanged(getRole());
            // Destroys the old connection, waiting for its retransmit call, before the new one is
            // constructed. Assignment in createConnection alone would build the new one first.
            connection_.reset();
        }
        createConnection(session);
    } else if (connection_) {
        verifyWhenKnown(*connection_);
    } else {
        createConnection(session);
    }

    if (!wasCompleted && connection_ &&
        connection_->getState() == DtlsConnection::STATE_COMPLETED) {
        installKeys(session);
    }
    // Gets the saved decision, and the flags are cleared only afterwards, so one role or
    // fingerprint change replaces both connections.
    applyRtcpKeys(session, replace);
    roleChanged_ = false;
    fingerprintChanged_ = false;
}

void DtlsNegotiator::verifyWhenKnown(DtlsConnection& connection) {
    if (connection.getState() != DtlsConnection::STATE_COMPLETED_FP_PENDING) return;
    // The handshake may finish before the answer brings the fingerprint
    // (RFC 5763 section 5): the connection keeps the peer's certificate and
    // its keys stay unexported until the fingerprint comes and matches.
    if (remoteHash_ == 0 || remoteFingerprint_.isEmpty()) {
        logger_->debug("DTLS negotiator %p: handshake done, waiting for the remote fingerprint.",
                       static_cast<void*>(this));
        return;
    }
    connection.verifyFingerprint(remoteHash_, remoteFingerprint_);
}

void DtlsNegotiator::applyRtcpKeys(RtpSession* session, bool replace) {
    if (!rtcpComponent_) {
        if (rtcpConnection_) {
            rtcpConnection_.reset();
            if (session) session->setSeparateRtcpKeys(false);
        }
        return;
    }
    // SRTCP waits for the RTCP association's keys; the RTP ones would be
    // refused by the peer.
    if (session) session->setSeparateRtcpKeys(true);
    const bool wasCompleted =
        rtcpConnection_ && rtcpConnection_->getState() == DtlsConnection::STATE_COMPLETED;
    if (replace || !rtcpConnection_) {
        rtcpConnection_ =
            std::make_unique<DtlsConnection>(this, certificate_, getRole() == ROLE_CLIENT, session,
                                             delayed_, RtpSession::PROTO_RTCP);
    } else {
        verifyWhenKnown(*rtcpConnection_);
    }
    // The same transition test as for RTP: the SRTCP keys are exported only on the call that
    // completes the association.
    if (wasCompleted || rtcpConnection_->getState() != DtlsConnection::STATE_COMPLETED) return;
    ExportedKeys keys;
    if (!exportKeysFor(*rtcpConnection_, session, keys)) return;
    if (!session->setRtcpKeys(keys.encrypt, keys.decrypt, &keys.encryptInfo)) {
        logger_->error("DTLS negotiator %p: %s: SRTCP keys not installed; RTCP stays blocked.",
                       static_cast<void*>(this), session->getLogId());
    }
}

bool DtlsNegotiator::exportKeysFor(DtlsConnection& connection, RtpSession* session,
                                   ExportedKeys& keys) {
    if (connection.exportKeys(&keys.encrypt, &keys.encryptInfo, &keys.decrypt, &keys.decryptInfo) !=
        DtlsConnection::STATE_COMPLETED) {
        return false;  // no keys: the session keeps requiring protection
    }
    if (session) return true;
    // exportKeys made this caller the owner of both contexts, so without a session to take them
    // they have to be freed here.
    SrtpProcessor::freeSrtpContext(keys.encrypt, nullptr);
    SrtpProcessor::freeSrtpContext(keys.decrypt, nullptr);
    logger_->error("DTLS negotiator %p: keys ready but no RTP session to take them.",
                   static_cast<void*>(this));
    return false;
}

void DtlsNegotiator::installKeys(RtpSession* session) {
    ExportedKeys keys;
    if (!exportKeysFor(*connection_, session, keys)) return;
    SrtpContext encrypt = keys.encrypt;
    SrtpContext decrypt = keys.decrypt;
    const SrtpProfileInfo encryptInfo = keys.encryptInfo;
    const SrtpProfileInfo decryptInfo = keys.decryptInfo;
    // The session owns the contexts from here on, installed or not; one that
    // it cannot install leaves its direction requiring protection.
    const bool sending = session->setKeyEncrypt(encrypt, &encryptInfo, true);
    // Tried even when the sending key failed, so each direction succeeds or stays blocked on its
    // own.
    const bool receiving = session->setKeyDecrypt(decrypt, &decryptInfo, true);
    if (!sending || !receiving) {
        logger_->error(
            "DTLS negotiator %p: %s: SRTP keys not installed (send %s, receive %s); "
            "media stays blocked.",
            static_cast<void*>(this), session->getLogId(), sending ? "ok" : "failed",
            receiving ? "ok" : "failed");
    }
    if (listener_) listener_->dtlsKeysChanged(getRole());
}
