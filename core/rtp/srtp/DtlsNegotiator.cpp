#include "rtp/srtp/DtlsNegotiator.h"

#include "base/logging/UniLogger.h"
#include "net/tls/AuthCertificate.h"
#include "net/tls/OpenSSLHelper.h"
#include "rtp/srtp/DtlsConnection.h"
#include "rtp/srtp/DtlsNegotiatorListener.h"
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
    if (role != getRole()) roleChanged_ = true;
    role_.store(role, std::memory_order_release);
}

void DtlsNegotiator::setRemoteFingerprint(int hash, const UniStr& text) {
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
    if (connection_) connection_->input(data, length);
}

void DtlsNegotiator::resumeDelayedHandshake() {
    delayed_ = false;
    if (connection_ && connection_->resume() && listener_) listener_->dtlsStarted(getRole());
}

void DtlsNegotiator::onConnectionFailed() {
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
        session->setSrtpOn(true);
        if (!connection_) session->setSrtcpOn(true);
    }
    if (!certificate_) return;

    const bool wasCompleted =
        connection_ && connection_->getState() == DtlsConnection::STATE_COMPLETED;
    if (roleChanged_ || fingerprintChanged_) {
        if (connection_) {
            if (listener_) listener_->dtlsKeysChanged(getRole());
            connection_.reset();
        }
        createConnection(session);
    } else if (connection_) {
        if (connection_->getState() == DtlsConnection::STATE_COMPLETED_FP_PENDING) {
            connection_->verifyFingerprint(remoteHash_, remoteFingerprint_);
        }
    } else {
        createConnection(session);
    }

    if (!wasCompleted && connection_ &&
        connection_->getState() == DtlsConnection::STATE_COMPLETED) {
        installKeys(session);
    }
    roleChanged_ = false;
    fingerprintChanged_ = false;
}

void DtlsNegotiator::installKeys(RtpSession* session) {
    SrtpContext encrypt = nullptr;
    SrtpContext decrypt = nullptr;
    SrtpProfileInfo encryptInfo;
    SrtpProfileInfo decryptInfo;
    if (connection_->exportKeys(&encrypt, &encryptInfo, &decrypt, &decryptInfo) !=
        DtlsConnection::STATE_COMPLETED) {
        return;  // no keys: the session keeps requiring SRTP
    }
    if (!session) {
        SrtpProcessor::freeSrtpContext(encrypt, nullptr);
        SrtpProcessor::freeSrtpContext(decrypt, nullptr);
        logger_->error("DTLS negotiator %p: keys ready but no RTP session to take them.",
                       static_cast<void*>(this));
        return;
    }
    // The session owns the contexts from here on, installed or not; one that
    // it cannot install leaves its direction requiring protection.
    const bool sending = session->setKeyEncrypt(encrypt, &encryptInfo, true);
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
