#pragma once

#include <atomic>
#include <memory>

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"
#include "rtp/srtp/SrtpProcessor.h"

class AuthCertificate;
class DtlsConnection;
class DtlsNegotiatorListener;
class RtpSession;
class UniLogger;

// Keys one medium's SRTP with DTLS-SRTP (RFC 5763/5764). Holds the local
// certificate, the DTLS role and the remote fingerprint that SDP brought,
// owns the current DtlsConnection, replaces it when the role or the
// fingerprint changes, and installs the exported keys in the medium's RTP
// session once the handshake is complete and the peer's certificate matches
// the fingerprint.
//
// Threads: the medium calls every operation under its own mutex (one caller
// at a time); only onConnectionFailed comes from the retransmit thread.
class DtlsNegotiator : public ReferencedObject {
public:
    // Roles. A negotiator starts as a provisional server and becomes a server
    // when a DTLS datagram arrives before any role was set.
    static constexpr int ROLE_SERVER_PROVISIONAL = 0;
    static constexpr int ROLE_SERVER = 1;
    static constexpr int ROLE_CLIENT = 2;

    // The certificate (with its private key) is kept, with a reference, only
    // when it is valid; without one the negotiator does nothing but keep SRTP
    // required. The listener must outlive the negotiator. Makes sure the TLS
    // library is initialised.
    DtlsNegotiator(AuthCertificate* certificate, DtlsNegotiatorListener* listener);

    DtlsNegotiator(const DtlsNegotiator&) = delete;
    DtlsNegotiator& operator=(const DtlsNegotiator&) = delete;

    // From SDP's "setup" attribute; a different role replaces the connection
    // at the next applyKeysToSession.
    void setRole(int role);
    int getRole() const { return role_.load(std::memory_order_acquire); }
    // From SDP's "fingerprint" attribute: the fingerprint type of
    // AuthCertificate (CERT_FINGERPRINT_SHA1 ...) and the text. A known
    // fingerprint that changes (type, length, or text other than in letter
    // case) replaces the connection at the next applyKeysToSession.
    void setRemoteFingerprint(int hash, const UniStr& text);
    int getRemoteFingerprintHash() const { return remoteHash_; }
    const UniStr& getRemoteFingerprint() const { return remoteFingerprint_; }

    // One received DTLS datagram (first byte 20 to 63 on the RTP port). The
    // medium calls applyKeysToSession before and after it.
    void onDatagram(const unsigned char* data, int length);
    // RTP and RTCP not multiplexed (RFC 5764 section 4.1): the RTCP port runs
    // a second association with the same role, certificate and fingerprint,
    // whose keys protect SRTCP alone. Takes effect at the next
    // applyKeysToSession; off removes that association and SRTCP takes the
    // RTP association's keys again.
    void setRtcpComponent(bool on);
    bool hasRtcpComponent() const { return rtcpComponent_; }
    // One received DTLS datagram on the RTCP port (applyKeysToSession before
    // and after it, as for onDatagram).
    void onRtcpDatagram(const unsigned char* data, int length);
    // The SDP answer is known: a delayed connection may start.
    void resumeDelayedHandshake();
    // Keeps SRTP (and, before the first connection, SRTCP) required in the
    // session, creates or replaces the connection, verifies the fingerprint
    // of a completed handshake (once one is known: a handshake that finished
    // first waits for it) and installs its keys once.
    void applyKeysToSession(RtpSession* session);
    // From the connection (retransmit thread): forwards dtlsFailed.
    void onConnectionFailed();

    // "SERVER (provisional)", "SERVER", "CLIENT", "unknown".
    static const char* roleName(int role);

    // The current connection (owned; replaced by applyKeysToSession).
    DtlsConnection* getConnection() const { return connection_.get(); }
    // The RTCP component's connection, when there is one.
    DtlsConnection* getRtcpConnection() const { return rtcpConnection_.get(); }
    // The local certificate, or null when none (or an invalid one) was given.
    AuthCertificate* getCertificate() const { return certificate_; }
    bool isDelayed() const { return delayed_; }

protected:
    ~DtlsNegotiator() override;

private:
    void createConnection(RtpSession* session);
    void installKeys(RtpSession* session);
    // Compares a completed handshake's certificate with the remote
    // fingerprint once SDP brought one; before that the connection waits in
    // COMPLETED_FP_PENDING.
    void verifyWhenKnown(DtlsConnection& connection);
    // The RTCP component's part of applyKeysToSession.
    void applyRtcpKeys(RtpSession* session, bool replace);
    struct ExportedKeys {
        SrtpContext encrypt = nullptr;
        SrtpContext decrypt = nullptr;
        SrtpProfileInfo encryptInfo;
        SrtpProfileInfo decryptInfo;
    };
    // The completed connection's keys for the session; false (nothing
    // owned) when there are none or no session takes them.
    bool exportKeysFor(DtlsConnection& connection, RtpSession* session, ExportedKeys& keys);

    UniLogger* logger_;
    DtlsNegotiatorListener* const listener_;
    AuthCertificate* certificate_ = nullptr;  // one reference
    std::unique_ptr<DtlsConnection> connection_;
    std::unique_ptr<DtlsConnection> rtcpConnection_;
    bool rtcpComponent_ = false;
    std::atomic<int> role_{ROLE_SERVER_PROVISIONAL};
    int remoteHash_ = 0;
    UniStr remoteFingerprint_;
    bool roleChanged_ = false;
    bool fingerprintChanged_ = false;
    bool delayed_ = true;
};
