#include "rtp/dtls/DtlsConnection.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/srtp.h>
#include <openssl/ssl.h>
#include <srtp2/srtp.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "base/text/UniStrBuf.h"
#include "base/time/MillisecondClock.h"
#include "net/tls/AuthCertificate.h"
#include "net/tls/OpenSSLHelper.h"
#include "rtp/dtls/DtlsNegotiator.h"
#include "rtp/session/RtpSession.h"

namespace {

// RFC 5764 section 4.2: client key, server key, client salt, server salt.
constexpr int kMasterKeyLength = 16;
constexpr int kMasterSaltLength = 14;
constexpr int kClientKeyOffset = 0;
constexpr int kServerKeyOffset = kMasterKeyLength;
constexpr int kClientSaltOffset = 2 * kMasterKeyLength;
constexpr int kServerSaltOffset = kClientSaltOffset + kMasterSaltLength;
constexpr int kMasterKeyAndSalt = kMasterKeyLength + kMasterSaltLength;

// A DTLS record header: type(1) version(2) epoch(2) sequence(6) length(2).
constexpr int kRecordHeaderLength = 13;
constexpr int kRecordLengthOffset = 11;

// Our retransmission is the only one: OpenSSL's own timer is pushed out of
// reach, so that every flight on the wire is counted against the limit.
constexpr unsigned int kOpenSslTimerOffUs = 3600u * 1000u * 1000u;

std::atomic<DtlsConnection::RetransmitDriver> retransmitDriver{
    DtlsConnection::RetransmitDriver::SHARED};

UniRepeatExecutor* sharedExecutor() {
    // Created by the first connection and kept for the life of the process.
    static UniRepeatExecutor* const executor =
        new UniRepeatExecutor(1, DtlsConnection::kExecutorPeriodMs, DtlsConnection::kExecutorName);
    return executor;
}

using SecurityCallback = int (*)(const SSL*, const SSL_CTX*, int, int, int, void*, void*);
std::atomic<SecurityCallback> librarySecurityCallback{nullptr};

// DTLS 1.0 signs its handshake with MD5+SHA-1 (RSA) or SHA-1 (ECDSA) and has
// no other choice; OpenSSL 3 refuses those digests at security level 1 and
// above. They are allowed here, and only on a connection that negotiated
// DTLS 1.0; everything else is judged by the library at the context's level.
int dtlsSecurityCallback(const SSL* ssl, const SSL_CTX* context, int op, int bits, int nid,
                         void* other, void* ex) {
    const bool signatureOp = op == SSL_SECOP_SIGALG_SUPPORTED || op == SSL_SECOP_SIGALG_SHARED ||
                             op == SSL_SECOP_SIGALG_CHECK;
    if (signatureOp && ssl != nullptr && SSL_version(ssl) == DTLS1_VERSION &&
        (nid == NID_md5_sha1 || nid == NID_sha1)) {
        return 1;
    }
    SecurityCallback library = librarySecurityCallback.load(std::memory_order_acquire);
    return library != nullptr ? library(ssl, context, op, bits, nid, other, ex) : 0;
}

// The fingerprint check after the handshake decides who the peer is.
int acceptAnyCertificate(int preverified, X509_STORE_CTX* store) {
    (void)preverified;
    (void)store;
    return 1;
}

unsigned int openSslTimerOff(SSL* ssl, unsigned int timerUs) {
    (void)ssl;
    (void)timerUs;
    return kOpenSslTimerOffUs;
}

// The first queued OpenSSL error as text ("" when none) and its reason.
UniStr firstQueuedError(unsigned long* reason) {
    const unsigned long code = ERR_peek_error();
    *reason = code != 0 ? static_cast<unsigned long>(ERR_GET_REASON(code)) : 0;
    if (code == 0) return UniStr("no error queued");
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    return UniStr(text);
}

// The DTLS context of one certificate and key, kept on the certificate for
// as long as it lives. Making a context is most of the cost of a connection
// (the library fetches its ciphers, digests and signature algorithms for
// each), and every setting in it is the same for all of an endpoint's
// connections: the role, the retransmission timer and the MTU are each
// connection's own. The context holds references on the certificate and key
// it was made with, so that neither pointer can come back as another's while
// it lives.
std::atomic<size_t> liveContexts{0};
struct SharedContext {
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;
    SSL_CTX* context = nullptr;
    SharedContext(X509* certificateIn, EVP_PKEY* keyIn, SSL_CTX* contextIn)
        : certificate(certificateIn), key(keyIn), context(contextIn) {
        X509_up_ref(certificate);
        EVP_PKEY_up_ref(key);
        liveContexts.fetch_add(1);
    }
    ~SharedContext() {
        SSL_CTX_free(context);
        X509_free(certificate);
        EVP_PKEY_free(key);
        liveContexts.fetch_sub(1);
    }
    SharedContext(const SharedContext&) = delete;
    SharedContext& operator=(const SharedContext&) = delete;
};

// Two connections starting at once on one certificate make one context; its
// address tags the certificate's attachment.
std::mutex sharedContextsMutex;

// A new context with every setting a connection relies on; null (the error
// logged) when the certificate or key is refused.
SSL_CTX* makeContext(X509* certificate, EVP_PKEY* key, UniLogger* logger, const UniStr& self) {
    SSL_CTX* context = SSL_CTX_new(DTLS_method());
    if (!context) {
        logger->error("%s: Cannot create the DTLS context.", self.c_str());
        return nullptr;
    }
    // DTLS 1.2 first; DTLS 1.0 for peers that offer nothing newer.
    SSL_CTX_set_min_proto_version(context, DTLS1_VERSION);
    SecurityCallback expected = nullptr;
    librarySecurityCallback.compare_exchange_strong(expected,
                                                    SSL_CTX_get_security_callback(context));
    SSL_CTX_set_security_callback(context, dtlsSecurityCallback);
    // Every handshake is a full one with the peer's certificate, checked
    // against the fingerprint of its SDP: a context shared by connections
    // must not let one peer resume a session another peer set up.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET);

    bool ready = SSL_CTX_use_certificate(context, certificate) == 1 &&
                 SSL_CTX_use_PrivateKey(context, key) == 1 &&
                 SSL_CTX_check_private_key(context) == 1;
    // set_tlsext_use_srtp answers 0 on success.
    ready = ready && SSL_CTX_set_tlsext_use_srtp(context, DtlsConnection::kSrtpProfiles) == 0;
    if (!ready) {
        unsigned long reason = 0;
        logger->error("%s: Cannot configure the DTLS context (%s).", self.c_str(),
                      firstQueuedError(&reason).c_str());
        ERR_clear_error();
        SSL_CTX_free(context);
        return nullptr;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       acceptAnyCertificate);
    return context;
}

}  // namespace

bool DtlsConnection::acquireContext(const UniStr& self) {
    X509* const certificate = certificate_->getX509();
    EVP_PKEY* const key = certificate_->getPrivateKey();
    std::lock_guard<std::mutex> guard(sharedContextsMutex);
    auto shared =
        std::static_pointer_cast<SharedContext>(certificate_->getAttachment(&sharedContextsMutex));
    if (!shared || shared->certificate != certificate || shared->key != key) {
        SSL_CTX* context = makeContext(certificate, key, logger_, self);
        if (!context) return false;
        shared = std::make_shared<SharedContext>(certificate, key, context);
        certificate_->setAttachment(&sharedContextsMutex, shared);
    }
    context_ = shared->context;
    contextOwner_ = std::move(shared);
    return true;
}

size_t DtlsConnection::sharedContextCountForTesting() {
    return liveContexts.load();
}

DtlsConnection::DtlsConnection(DtlsNegotiator* negotiator, AuthCertificate* certificate,
                               bool client, RtpSession* session, bool delayed, int component)
    : logger_(UniLogger::getLogger("libquenbitrtp.DtlsConnection")),
      certificate_(certificate),
      session_(session),
      negotiator_(negotiator),
      client_(client),
      component_(component == RtpSession::PROTO_RTCP ? RtpSession::PROTO_RTCP
                                                     : RtpSession::PROTO_RTP),
      delayed_(delayed) {
    OpenSSLHelper::initialize();
    if (certificate_) certificate_->addRef();
    if (session_) session_->addRef();
    {
        std::lock_guard<UniMutex> guard(mutex_);
        if (initSsl()) {
            state_.store(STATE_INPROGRESS, std::memory_order_release);
            if (client_ && !delayed_.load()) handshakeStep(nullptr, 0);
        } else {
            unusable_ = true;
            state_.store(STATE_FAILED, std::memory_order_release);
        }
    }
    if (retransmitDriver.load() == RetransmitDriver::SHARED) {
        executor_ = sharedExecutor();
        token_ = executor_->add(this);
    }
}

DtlsConnection::~DtlsConnection() {
    // No tick may run on a half-destroyed connection.
    if (executor_ && token_) executor_->remove(token_);
    {
        std::lock_guard<UniMutex> guard(mutex_);
        freeSsl();
        OPENSSL_cleanse(lastInput_, sizeof(lastInput_));
        OPENSSL_cleanse(lastOutput_, sizeof(lastOutput_));
        OPENSSL_cleanse(heldInput_, sizeof(heldInput_));
    }
    if (session_) session_->release();
    if (certificate_) certificate_->release();
}

void DtlsConnection::setRetransmitDriverForTesting(RetransmitDriver driver) {
    retransmitDriver.store(driver);
}

const char* DtlsConnection::stateName(int state) {
    switch (state) {
        case STATE_UNKNOWN:
            return "UNKNOWN";
        case STATE_INPROGRESS:
            return "INPROGRESS";
        case STATE_COMPLETED_FP_PENDING:
            return "COMPLETED_FP_PENDING";
        case STATE_COMPLETED:
            return "COMPLETED";
        case STATE_FAILED:
            return "FAILED";
        default:
            return "???";
    }
}

UniStr DtlsConnection::describe() const {
    UniStrBuf text;
    text.appendFormat("DTLS %p %s (%s)", static_cast<const void*>(this),
                      client_ ? "CLIENT" : "SERVER", stateName(getState()));
    if (component_ == RtpSession::PROTO_RTCP) text.append(" RTCP");
    return UniStr(text);
}

uint32_t DtlsConnection::nowMs() const {
    if (session_) return session_->nowMs();
    return MillisecondClock::monotonicNowMs();
}

int DtlsConnection::getTransmissions() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return transmissions_;
}

int DtlsConnection::getProtocolVersion() const {
    std::lock_guard<UniMutex> guard(mutex_);
    if (!ssl_ || !SSL_is_init_finished(ssl_)) return 0;
    return SSL_version(ssl_);
}

SSL_CTX* DtlsConnection::getContextForTesting() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return context_;
}

UniStr DtlsConnection::getSrtpProfileName() const {
    std::lock_guard<UniMutex> guard(mutex_);
    if (!ssl_) return UniStr();
    const SRTP_PROTECTION_PROFILE* profile = SSL_get_selected_srtp_profile(ssl_);
    return profile ? UniStr(profile->name) : UniStr();
}

// --- TLS objects ---------------------------------------------------------------

bool DtlsConnection::initSsl() {
    transmissions_ = 0;
    lastSendMs_ = 0;
    lastInputLength_ = 0;
    lastOutputLength_ = 0;

    const UniStr self = describe();
    if (!certificate_ || certificate_->getEncoding() != AuthCertificate::CERT_ENC_X509_ASN ||
        !certificate_->getX509()) {
        const int encoding = certificate_ ? certificate_->getEncoding() : 0;
        logger_->error("%s: Unsupported certificate type %s.", self.c_str(),
                       AuthCertificate::getEncodingName(encoding));
        return false;
    }
    if (!certificate_->getPrivateKey()) {
        logger_->error("%s: The local certificate has no private key.", self.c_str());
        return false;
    }

    ERR_clear_error();
    if (!acquireContext(self)) return false;

    ssl_ = SSL_new(context_);
    readBuffer_ = BIO_new(BIO_s_mem());
    writeBuffer_ = BIO_new(BIO_s_mem());
    if (!ssl_ || !readBuffer_ || !writeBuffer_) {
        logger_->error("%s: Cannot create the DTLS connection.", self.c_str());
        BIO_free(readBuffer_);
        BIO_free(writeBuffer_);
        readBuffer_ = writeBuffer_ = nullptr;
        freeSsl();
        return false;
    }
    // An empty read buffer means "wait for the next datagram", not end of input.
    BIO_set_mem_eof_return(readBuffer_, -1);
    BIO_set_mem_eof_return(writeBuffer_, -1);
    SSL_set_bio(ssl_, readBuffer_, writeBuffer_);
    if (client_) {
        SSL_set_connect_state(ssl_);
    } else {
        SSL_set_accept_state(ssl_);
    }
    SSL_set_options(ssl_, SSL_OP_NO_QUERY_MTU);
    SSL_set_mtu(ssl_, kDatagramMtu);
    DTLS_set_timer_cb(ssl_, openSslTimerOff);

    if (session_) {
        logger_->info("%s: Initialized SSL, %s session=%p localSSRC=%08x.", self.c_str(),
                      session_->getLogId(), static_cast<void*>(session_), session_->getLocalSsrc());
    } else {
        logger_->warn("%s: Initialized SSL (no RTP session).", self.c_str());
    }
    return true;
}

void DtlsConnection::freeSsl() {
    if (ssl_) SSL_free(ssl_);  // frees both memory buffers
    ssl_ = nullptr;
    context_ = nullptr;
    contextOwner_.reset();
    readBuffer_ = nullptr;
    writeBuffer_ = nullptr;
}

// --- input and the handshake ---------------------------------------------------

int DtlsConnection::input(const unsigned char* data, int length) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (delayed_.load(std::memory_order_acquire)) {
        // Not run before the answer is known, but the latest datagram is kept
        // for resume: the peer's hello often overtakes the SIP answer, and
        // waiting for its retransmission would cost every such call 200 ms.
        if (data != nullptr && length > 0) {
            heldInputLength_ = length > kBufferSize ? kBufferSize : length;
            std::memcpy(heldInput_, data, static_cast<size_t>(heldInputLength_));
        }
        return STATE_INPROGRESS;
    }
    return handshakeStep(data, length);
}

int DtlsConnection::handshakeStep(const unsigned char* data, int length) {
    const int state = getState();
    if (state == STATE_FAILED || !ssl_) {
        logger_->error("%s: Handshake FAILED (handshaking delayed).", describe().c_str());
        state_.store(STATE_FAILED, std::memory_order_release);
        return STATE_FAILED;
    }
    const bool withData = data != nullptr && length > 0;
    if (withData) {
        // lastInputLength_ never exceeds the buffer, so neither does the compare.
        if (!client_ && length == lastInputLength_ &&
            std::memcmp(data, lastInput_, static_cast<size_t>(length)) == 0) {
            logger_->error("%s: Input packet is retransmitted.", describe().c_str());
            if (lastOutputLength_ > 0) transmit(lastOutput_, lastOutputLength_);
            return getState();
        }
        if (length > kBufferSize) {
            logger_->error("%s: Truncating input packet from %d to %d bytes.", describe().c_str(),
                           length, kBufferSize);
            length = kBufferSize;
        }
        std::memcpy(lastInput_, data, static_cast<size_t>(length));
        lastInputLength_ = length;
        logger_->debug("%s: Processing packet, size=%d.", describe().c_str(), length);
        BIO_reset(readBuffer_);
        BIO_reset(writeBuffer_);
        BIO_write(readBuffer_, data, length);
    }
    if (state == STATE_COMPLETED_FP_PENDING || state == STATE_COMPLETED) {
        // The handshake is over and its keys may be in use: later datagrams
        // never take the connection back (a re-export would restart the SRTP
        // contexts under the same keys).
        return continueAfterHandshake();
    }

    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_);
    const int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
    unsigned long reason = 0;
    const UniStr errorText = firstQueuedError(&reason);
    ERR_clear_error();
    unsigned char flight[kBufferSize];
    const int flightLength = takeOutput(flight, sizeof(flight));

    if (result == 1) {
        state_.store(STATE_COMPLETED_FP_PENDING, std::memory_order_release);
        logger_->info("%s: Handshake completed (certificate validation pending).",
                      describe().c_str());
    } else if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        state_.store(STATE_INPROGRESS, std::memory_order_release);
    } else {
        state_.store(STATE_FAILED, std::memory_order_release);
        logger_->error("%s: Handshake FAILED (%s).", describe().c_str(), errorText.c_str());
        // A peer built for the old patched use_srtp encoding answers with a
        // decode error. That mode cannot be spoken over this TLS library, and
        // an unauthenticated alert must never change how keys are made, so
        // the connection retries in the standard mode only.
        if (reason == SSL_R_TLSV1_ALERT_DECODE_ERROR ||
            reason == SSL_R_BAD_SRTP_PROTECTION_PROFILE_LIST) {
            logger_->warn(
                "%s: Decode error around the use_srtp extension (SSL reason %lu); the legacy "
                "DTLS-SRTP encoding is not supported, the retry is a standard one.",
                describe().c_str(), reason);
        }
    }
    if (flightLength > 0) transmit(flight, flightLength);
    OPENSSL_cleanse(flight, sizeof(flight));
    return getState();
}

int DtlsConnection::continueAfterHandshake() {
    // Lets the library see what came (a close or an alert after the
    // handshake); application data has no use here and is dropped.
    ERR_clear_error();
    unsigned char sink[kBufferSize];
    while (SSL_read(ssl_, sink, sizeof(sink)) > 0) {
    }
    ERR_clear_error();
    OPENSSL_cleanse(sink, sizeof(sink));
    BIO_reset(writeBuffer_);
    return getState();
}

int DtlsConnection::takeOutput(unsigned char* out, int capacity) {
    char* pending = nullptr;
    const long available = BIO_get_mem_data(writeBuffer_, &pending);
    if (available <= 0 || pending == nullptr) return 0;
    const int length = available > capacity ? capacity : static_cast<int>(available);
    if (available > capacity) {
        // Kept whole up to the buffer; transmit logs the cut of longer flights.
        logger_->error("%s: Truncating output packet from %ld to %d bytes.", describe().c_str(),
                       available, capacity);
    }
    std::memcpy(out, pending, static_cast<size_t>(length));
    BIO_reset(writeBuffer_);
    return length;
}

// --- transmission ----------------------------------------------------------------

bool DtlsConnection::transmit(const unsigned char* data, int size) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (size <= 0) {
        logger_->warn("%s: No data to send.", describe().c_str());
        return false;
    }
    const int before = transmissions_++;
    if (before >= kMaxTransmissions) {
        if (getState() == STATE_INPROGRESS) {
            state_.store(STATE_FAILED, std::memory_order_release);
            logger_->error("%s: Handshake FAILED (timeout).", describe().c_str());
        } else {
            // A finished handshake is never undone by a peer that keeps
            // repeating its last flight; it just gets no more answers.
            logger_->debug("%s: Retransmission limit reached, %d bytes not sent.",
                           describe().c_str(), size);
        }
        return false;
    }
    logger_->debug("%s: transmit size: %d.", describe().c_str(), size);
    if (size > kBufferSize) {
        logger_->error("%s: Truncating output packet from %d to %d bytes.", describe().c_str(),
                       size, kBufferSize);
        size = kBufferSize;
    }
    if (data != lastOutput_) std::memcpy(lastOutput_, data, static_cast<size_t>(size));
    lastOutputLength_ = size;
    const bool sent = sendFlight(lastOutput_, size);
    lastSendMs_ = nowMs();
    return sent;
}

bool DtlsConnection::sendFlight(const unsigned char* data, int size) {
    // Whole records are packed into datagrams of at most kDatagramMtu bytes;
    // a record that does not parse goes out with everything after it.
    int result = RtpSession::ERROR_NO_ERROR;
    int offset = 0;
    while (offset < size) {
        int end = offset;
        while (end < size) {
            const int remaining = size - end;
            int record = remaining;
            if (remaining >= kRecordHeaderLength) {
                record = kRecordHeaderLength + ((data[end + kRecordLengthOffset] << 8) |
                                                data[end + kRecordLengthOffset + 1]);
                if (record > remaining) record = remaining;
            }
            if (end > offset && end - offset + record > kDatagramMtu) break;
            end += record;
        }
        const int datagram = end - offset;
        int sent = RtpSession::ERROR_UNKNOWN_ERROR;
        if (session_) {
            sent = session_->enqueueTx(data + offset, datagram, datagram, Packet::TYPE_RAWBYTES,
                                       component_, RtpSession::DIR_DST, false);
        }
        if (sent < 0) {
            logger_->error("%s: Send of %d bytes failed (err=%s).", describe().c_str(), datagram,
                           RtpSession::resultName(sent));
            result = sent;
        }
        offset = end;
    }
    return result >= 0;
}

// --- the executor's tick -------------------------------------------------------

void DtlsConnection::call() {
    bool reportFailure = false;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        const int state = getState();
        if (state == STATE_FAILED && !unusable_) {
            freeSsl();
            logger_->debug("%s: Deinitialized SSL.", describe().c_str());
            if (initSsl()) {
                state_.store(STATE_INPROGRESS, std::memory_order_release);
                if (client_ && !delayed_.load()) handshakeStep(nullptr, 0);
            } else {
                unusable_ = true;
                unusableReported_ = true;
            }
            reportFailure = true;
        } else if (state == STATE_FAILED && !unusableReported_) {
            // Without TLS objects there is nothing to retry; said once.
            unusableReported_ = true;
            reportFailure = true;
        } else if (state == STATE_INPROGRESS && transmissions_ > 0 && lastOutputLength_ > 0 &&
                   nowMs() - lastSendMs_ >= kRetransmitAfterMs) {
            logger_->debug("%s: REtransmit size: %d.", describe().c_str(), lastOutputLength_);
            transmit(lastOutput_, lastOutputLength_);
        }
    }
    // Last, outside the mutex: the negotiator's listener may do anything,
    // even replace this connection.
    if (reportFailure && negotiator_) negotiator_->onConnectionFailed();
}

bool DtlsConnection::resume() {
    std::lock_guard<UniMutex> guard(mutex_);
    if (!delayed_.load()) return false;
    delayed_.store(false, std::memory_order_release);
    handshakeStep(nullptr, 0);
    if (heldInputLength_ > 0) {
        unsigned char held[kBufferSize];
        const int length = heldInputLength_;
        std::memcpy(held, heldInput_, static_cast<size_t>(length));
        OPENSSL_cleanse(heldInput_, sizeof(heldInput_));
        heldInputLength_ = 0;
        handshakeStep(held, length);
        OPENSSL_cleanse(held, sizeof(held));
    }
    return true;
}

// --- after the handshake ---------------------------------------------------------

int DtlsConnection::verifyFingerprint(int hash, const UniStr& expected) {
    std::lock_guard<UniMutex> guard(mutex_);
    const int state = getState();
    // A failed connection is never promoted by a certificate from an earlier
    // handshake.
    if (state == STATE_INPROGRESS || state == STATE_UNKNOWN || state == STATE_FAILED) {
        return state;
    }
    X509* peer = ssl_ ? SSL_get0_peer_certificate(ssl_) : nullptr;
    bool matches = false;
    if (peer != nullptr && !expected.isEmpty()) {
        const auto remote = UniRef<AuthCertificate>::adopt(new AuthCertificate(peer, hash));
        const UniStr& actual = remote->getFingerprint();
        matches = actual.length() == expected.length() && actual.equalsIgnoreCase(expected.c_str());
    }
    if (matches) {
        state_.store(STATE_COMPLETED, std::memory_order_release);
        logger_->info("%s: Handshake completed (remote certificate matches).", describe().c_str());
    } else {
        state_.store(STATE_FAILED, std::memory_order_release);
        logger_->error("%s: Handshake FAILED (remote certificate doesn't match).",
                       describe().c_str());
    }
    return getState();
}

bool DtlsConnection::exportKeyingMaterial(unsigned char* out, int length) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (!out || length <= 0 || !ssl_ || !SSL_is_init_finished(ssl_)) return false;
    const int state = getState();
    if (state != STATE_COMPLETED_FP_PENDING && state != STATE_COMPLETED) return false;
    return SSL_export_keying_material(ssl_, out, static_cast<size_t>(length), kExporterLabel,
                                      std::strlen(kExporterLabel), nullptr, 0, 0) == 1;
}

int DtlsConnection::exportKeys(SrtpContext* encrypt, SrtpProfileInfo* encryptInfo,
                               SrtpContext* decrypt, SrtpProfileInfo* decryptInfo) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (getState() != STATE_COMPLETED) return getState();
    if (!encrypt || !encryptInfo || !decrypt || !decryptInfo) return getState();
    const UniStr self = describe();
    auto fail = [&]() {
        state_.store(STATE_FAILED, std::memory_order_release);
        return STATE_FAILED;
    };

    const SRTP_PROTECTION_PROFILE* profile = ssl_ ? SSL_get_selected_srtp_profile(ssl_) : nullptr;
    if (profile == nullptr) {
        logger_->error("%s: No SRTP protection profile was negotiated.", self.c_str());
        return fail();
    }
    unsigned char material[kKeyingMaterialLength];
    if (!exportKeyingMaterial(material, kKeyingMaterialLength)) {
        logger_->error("%s: Failed to export keying material from OpenSSL.", self.c_str());
        OPENSSL_cleanse(material, sizeof(material));
        return fail();
    }

    const auto libProfile = static_cast<srtp_profile_t>(profile->id);
    const int keyLength = static_cast<int>(srtp_profile_get_master_key_length(libProfile));
    const int saltLength = static_cast<int>(srtp_profile_get_master_salt_length(libProfile));
    if (keyLength != kMasterKeyLength) {
        logger_->error("%s: CLIENT KEY mismatch (%d != %d).", self.c_str(), kMasterKeyLength,
                       keyLength);
        logger_->error("%s: SERVER KEY length mismatch (%d != %d).", self.c_str(), kMasterKeyLength,
                       keyLength);
        OPENSSL_cleanse(material, sizeof(material));
        return fail();
    }
    if (saltLength != kMasterSaltLength) {
        logger_->error("%s: CLIENT SALT length mismatch (%d != %d).", self.c_str(),
                       kMasterSaltLength, saltLength);
        logger_->error("%s: SERVER SALT length mismatch (%d != %d).", self.c_str(),
                       kMasterSaltLength, saltLength);
        OPENSSL_cleanse(material, sizeof(material));
        return fail();
    }

    // libsrtp must know the profile for both RTP and RTCP.
    srtp_crypto_policy_t policy;
    const char* const sides[] = {"CLIENT", "SERVER"};
    for (const char* side : sides) {
        srtp_err_status_t status = srtp_crypto_policy_set_from_profile_for_rtp(&policy, libProfile);
        if (status != srtp_err_status_ok) {
            logger_->debug("%s: Cannot set %s RTP crypto policy (err=%d).", self.c_str(), side,
                           static_cast<int>(status));
            OPENSSL_cleanse(material, sizeof(material));
            return fail();
        }
        status = srtp_crypto_policy_set_from_profile_for_rtcp(&policy, libProfile);
        if (status != srtp_err_status_ok) {
            logger_->debug("%s: Cannot set %s RTCP crypto policy (err=%d).", self.c_str(), side,
                           static_cast<int>(status));
            OPENSSL_cleanse(material, sizeof(material));
            return fail();
        }
    }

    // Each side's master key followed by its master salt.
    unsigned char clientKey[kMasterKeyAndSalt];
    unsigned char serverKey[kMasterKeyAndSalt];
    std::memcpy(clientKey, material + kClientKeyOffset, kMasterKeyLength);
    std::memcpy(clientKey + kMasterKeyLength, material + kClientSaltOffset, kMasterSaltLength);
    std::memcpy(serverKey, material + kServerKeyOffset, kMasterKeyLength);
    std::memcpy(serverKey + kMasterKeyLength, material + kServerSaltOffset, kMasterSaltLength);
    OPENSSL_cleanse(material, sizeof(material));

    // RFC 5764 section 4.2: a side protects what it sends with its own write
    // key and salt, and unprotects what it receives with the other side's.
    const unsigned char* sendKey = client_ ? clientKey : serverKey;
    const unsigned char* receiveKey = client_ ? serverKey : clientKey;
    const int suite = SrtpCryptoSuites::cryptoSuiteFromName(profile->name);
    SrtpContext sending = nullptr;
    SrtpContext receiving = nullptr;
    SrtpProfileInfo info;
    const bool created = SrtpProcessor::createSrtpContext(suite, true, 0, sendKey,
                                                          kMasterKeyAndSalt, &sending, &info) &&
                         SrtpProcessor::createSrtpContext(suite, false, 0, receiveKey,
                                                          kMasterKeyAndSalt, &receiving, &info);
    OPENSSL_cleanse(clientKey, sizeof(clientKey));
    OPENSSL_cleanse(serverKey, sizeof(serverKey));
    if (!created) {
        logger_->error("%s: Cannot create the SRTP contexts for %s.", self.c_str(), profile->name);
        SrtpProcessor::freeSrtpContext(sending, nullptr);
        SrtpProcessor::freeSrtpContext(receiving, nullptr);
        return fail();
    }
    // Named as the TLS library names the profile (a constant of the library).
    info.suiteName = profile->name;
    info.profile = static_cast<uint8_t>(profile->id);
    *encrypt = sending;
    *encryptInfo = info;
    *decrypt = receiving;
    *decryptInfo = info;
    logger_->info("%s: SRTP keys exported (%s).", self.c_str(), profile->name);
    return getState();
}
