#pragma once

#include <openssl/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "base/thread/UniRepeatExecutor.h"
#include "rtp/srtp/SrtpProcessor.h"

class AuthCertificate;
class CallToken;
class DtlsNegotiator;
class RtpSession;
class UniLogger;

// One DTLS connection of DTLS-SRTP over OpenSSL memory buffers: fed with the
// datagrams that arrive on the medium's RTP port (or, for the RTCP
// component's own association, its RTCP port), it sends its flights through
// the RTP session out of that port, retransmits them, gives up after a fixed
// number of transmissions, compares the peer's certificate with the
// fingerprint from SDP and exports the SRTP keys (RFC 5764).
//
// DTLS 1.2 is preferred and DTLS 1.0 accepted for peers that offer only it.
// The SRTP profiles offered are "SRTP_AES128_CM_SHA1_80:SRTP_AES128_CM_SHA1_32"
// in the standard use_srtp encoding.
//
// Threads: the medium calls input/resume/verifyFingerprint/exportKeys (through
// the negotiator); the process-wide executor "DTLS connection retransmit"
// (one worker, every 50 ms) runs call(). A recursive mutex guards the state.
class DtlsConnection : public Callable {
public:
    // Connection states.
    static constexpr int STATE_UNKNOWN = 0;
    static constexpr int STATE_INPROGRESS = 1;
    // Handshake done; the peer's certificate is not yet compared.
    static constexpr int STATE_COMPLETED_FP_PENDING = 2;
    static constexpr int STATE_COMPLETED = 3;
    static constexpr int STATE_FAILED = 4;

    // Size of the last-input and last-output buffers; longer datagrams are cut.
    static constexpr int kBufferSize = 4096;
    // Transmissions (first flight plus retransmissions) before a time-out:
    // the attempt after the 21st fails the handshake.
    static constexpr int kMaxTransmissions = 21;
    // A flight is sent again once this much time passed without an answer.
    static constexpr uint32_t kRetransmitAfterMs = 200;
    static constexpr int kExecutorPeriodMs = 50;
    static constexpr const char* kExecutorName = "DTLS connection retransmit";
    // Records are cut to this size, and whole records are packed into
    // datagrams of at most this size (flights never need IP fragmentation and
    // always fit the session's packet chunks).
    static constexpr int kDatagramMtu = 1200;
    // RFC 5764 keying material: two 16-byte keys, then two 14-byte salts.
    static constexpr int kKeyingMaterialLength = 60;
    static constexpr const char* kExporterLabel = "EXTRACTOR-dtls_srtp";
    static constexpr const char* kSrtpProfiles = "SRTP_AES128_CM_SHA1_80:SRTP_AES128_CM_SHA1_32";

    // Takes references on the certificate and the session (either may be
    // null; without a usable certificate the connection stays FAILED). A
    // client that is not delayed sends its first flight at once. component
    // is the port its flights go out of: RtpSession::PROTO_RTP, or
    // PROTO_RTCP for the RTCP component's own association.
    DtlsConnection(DtlsNegotiator* negotiator, AuthCertificate* certificate, bool client,
                   RtpSession* session, bool delayed, int component = 1);
    // Leaves the executor first (waiting for a call in progress).
    ~DtlsConnection() override;

    DtlsConnection(const DtlsConnection&) = delete;
    DtlsConnection& operator=(const DtlsConnection&) = delete;

    // One received datagram (null or a length of 0 or less: a handshake step
    // without input). Answers the state. While delayed nothing runs; the
    // latest datagram is kept and run by resume.
    int input(const unsigned char* data, int length);
    // The executor's tick: restarts a failed connection, retransmits.
    void call() override;
    // Lets a delayed connection start; true when it was delayed.
    bool resume();
    // Compares the peer's certificate, fingerprinted with the type `hash`,
    // with `expected` (equal length, equal apart from letter case): COMPLETED
    // on a match, FAILED otherwise (no peer certificate, no expected text).
    // INPROGRESS, UNKNOWN and FAILED are answered unchanged.
    int verifyFingerprint(int hash, const UniStr& expected);
    // For a COMPLETED connection: new libsrtp contexts (the caller owns them)
    // for sending and receiving with the negotiated profile, keyed as RFC 5764
    // section 4.2 assigns: each side protects with its own write key and salt
    // and unprotects with the other side's. Answers the state; any failure is
    // FAILED and gives no context. Other states are answered unchanged.
    int exportKeys(SrtpContext* encrypt, SrtpProfileInfo* encryptInfo, SrtpContext* decrypt,
                   SrtpProfileInfo* decryptInfo);
    // The raw RFC 5764 keying material of a completed handshake (never
    // logged); false before completion or when the exporter fails.
    bool exportKeyingMaterial(unsigned char* out, int length);

    int getState() const { return state_.load(std::memory_order_acquire); }
    bool isClient() const { return client_; }
    int getComponent() const { return component_; }
    bool isDelayed() const { return delayed_.load(std::memory_order_acquire); }
    // Datagram flights sent since the TLS objects were (re)created.
    int getTransmissions() const;
    // The negotiated protocol version (DTLS1_2_VERSION ...), 0 before.
    int getProtocolVersion() const;
    // The selected SRTP profile's name, empty when none.
    UniStr getSrtpProfileName() const;
    // "DTLS %p CLIENT (INPROGRESS)": the start of every log line.
    UniStr describe() const;

    // "UNKNOWN", "INPROGRESS", "COMPLETED_FP_PENDING", "COMPLETED", "FAILED", "???".
    static const char* stateName(int state);

    // Test seam. SHARED: connections register with the process-wide executor
    // (the default). MANUAL: connections created from then on are not
    // registered and the test drives call() itself.
    enum class RetransmitDriver { SHARED, MANUAL };
    static void setRetransmitDriverForTesting(RetransmitDriver driver);
    // The TLS context the connection's objects were made from (null while it
    // has none): connections with one certificate and key share one.
    SSL_CTX* getContextForTesting() const;
    // How many contexts are alive (each goes with its certificate, or with
    // its last connection when that outlives it).
    static size_t sharedContextCountForTesting();

private:
    bool initSsl();
    void freeSsl();
    // Takes the context of the certificate and key, made on first use and
    // kept on the certificate; false (logged) when the library refuses them.
    bool acquireContext(const UniStr& self);
    int handshakeStep(const unsigned char* data, int length);
    int continueAfterHandshake();
    int takeOutput(unsigned char* out, int capacity);
    bool transmit(const unsigned char* data, int size);
    bool sendFlight(const unsigned char* data, int size);
    uint32_t nowMs() const;

    UniLogger* logger_;
    mutable UniMutex mutex_;
    CallToken* token_ = nullptr;
    UniRepeatExecutor* executor_ = nullptr;
    std::atomic<int> state_{STATE_UNKNOWN};
    AuthCertificate* certificate_ = nullptr;  // one reference
    RtpSession* session_ = nullptr;           // one reference
    DtlsNegotiator* const negotiator_;
    SSL_CTX* context_ = nullptr;          // the certificate's, held by contextOwner_
    std::shared_ptr<void> contextOwner_;  // keeps context_ while the objects live
    SSL* ssl_ = nullptr;
    BIO* readBuffer_ = nullptr;   // owned by ssl_
    BIO* writeBuffer_ = nullptr;  // owned by ssl_
    const bool client_;
    const int component_;
    std::atomic<bool> delayed_;
    // The TLS objects cannot be made (certificate): retrying is pointless.
    bool unusable_ = false;
    bool unusableReported_ = false;
    int transmissions_ = 0;
    uint32_t lastSendMs_ = 0;
    int lastOutputLength_ = 0;
    int lastInputLength_ = 0;
    unsigned char lastOutput_[kBufferSize];
    unsigned char lastInput_[kBufferSize];
    // The latest datagram that arrived while delayed, run at resume.
    int heldInputLength_ = 0;
    unsigned char heldInput_[kBufferSize];
};
