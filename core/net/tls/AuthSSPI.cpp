#include "net/tls/AuthSSPI.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"
#include "base/time/MillisecondClock.h"
#include "net/auth/NtlmSecurityContext.h"
#include "net/socket/DSocket.h"
#include "net/tls/AuthCertificate.h"
#include "net/tls/AuthCertificateChecker.h"
#include "net/tls/OpenSSLHelper.h"
#include "net/tls/detail/TlsSocketBio.h"

namespace {

constexpr int kErrorQueueLines = 10;
constexpr int kErrorTextSize = 1024;  // 1023 characters and the NUL
constexpr unsigned kWantReadWaitMs = 1000;

constexpr const char* kErrorTexts[] = {
    "No Error",
    "Generic auth error",
    "Unimplemented",
    "Unsupported",
    "Unsupported package",
    "Failure initializing security library",
    "Failure acquiring credentials",
    "Cannot build security context",
    "Error completing security procedure",
    "Unsupported completion of security procedure",
    "Sign failed",
    "Socket send failed",
    "Socket recv failed",
    "Out of memory",
    "Error on msg recv",
    "Wrong principal",
    "Generic certificate check failure",
    "The signature of the certificate cannot be verified",
    "A certification chain terminated in a root certificate not trusted by the trust provider",
    ("The root certificate is a testing certificate and policy settings disallow test "
     "certificates"),
    "A chain of certificates was not correctly created",
    "The certificate is not valid for the requested usage",
    "A required certificate is not within its validity period",
    "The validity periods of the certification chain do not nest correctly",
    "A certificate is being used for a purpose that is not supported",
    "The basic constraints of the certificate are invalid or missing",
    "A certificate that can only be used as an end entity is being used as a CA or vice versa",
    "The CN name of the certificate does not match the passed value",
    "The certificate or signature has been revoked",
    "Revocation server offline, cannot complete the revocation check",
    "A certificate in the chain has been revoked",
    "The revocation process could not continue, the certificates could not be checked",
    "The incoming server certificate is not the expected one",
    "Socket is NULL",
    "Socket not connected",
    "Inserting server key into OSSL context failed",
    "Inserting server certificate into OSSL context failed",
    "Inserting client CA certificate into OSSL context failed",
};
constexpr int kErrorTextCount = static_cast<int>(sizeof(kErrorTexts) / sizeof(kErrorTexts[0]));

// A UDP socket whose datagrams travel as frames of a TCP stream (through the
// HTTP tunnel): TLS runs over it like over a TCP client, but each datagram must
// be written whole.
bool isStreamCarriedUdp(const DSocket* socket) {
    return socket != nullptr && socket->isTunnelled() &&
           (socket->getKind() & 0xFF) == (DSocket::KIND_UDP & 0xFF);
}

bool isIpAddress(const UniStr& host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), address) == 1;
}

bool isBlockingDescriptor(int descriptor) {
    const int flags = fcntl(descriptor, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

// Waits until the descriptor has data, within its receive time-out (none:
// without limit): 0, IO_READ_WOULD_BLOCK when the time ran out,
// IO_READ_FAILED when the wait failed.
int waitForData(int descriptor) {
    timeval timeout{};
    socklen_t length = sizeof(timeout);
    int ms = -1;
    if (getsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, &length) == 0 &&
        (timeout.tv_sec > 0 || timeout.tv_usec > 0)) {
        ms = static_cast<int>(timeout.tv_sec * 1000 + timeout.tv_usec / 1000);
        if (ms == 0) ms = 1;
    }
    const int64_t deadline = MillisecondClock::monotonicNowMs64() + ms;
    for (;;) {
        pollfd entry{descriptor, POLLIN, 0};
        const int left = ms < 0 ? -1
                                : static_cast<int>(std::max<int64_t>(
                                      0, deadline - MillisecondClock::monotonicNowMs64()));
        const int ready = poll(&entry, 1, left);
        if (ready > 0) return 0;
        if (ready == 0) return AuthSSPI::IO_READ_WOULD_BLOCK;
        if (errno != EINTR) return AuthSSPI::IO_READ_FAILED;
    }
}

// The system's trusted roots, loaded once and shared by every library context
// (loading them takes long enough to matter per connection). The store is
// safe for concurrent verifications and lives until the process ends.
X509_STORE* systemRoots() {
    static X509_STORE* const store = [] {
        X509_STORE* roots = X509_STORE_new();
        if (roots != nullptr && X509_STORE_set_default_paths(roots) != 1) {
            X509_STORE_free(roots);
            roots = nullptr;
        }
        return roots;
    }();
    return store;
}

// A private store with the system's roots, for a context that trusts more.
X509_STORE* copyOfSystemRoots() {
    X509_STORE* shared = systemRoots();
    X509_STORE* copy = X509_STORE_new();
    if (copy == nullptr || shared == nullptr) return copy;
    X509_STORE_lock(shared);
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(shared);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* root = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (root != nullptr) X509_STORE_add_cert(copy, root);
    }
    X509_STORE_unlock(shared);
    // The hashed folder is consulted on demand, as in the shared store.
    X509_LOOKUP* folder = X509_STORE_add_lookup(copy, X509_LOOKUP_hash_dir());
    if (folder != nullptr) {
        X509_LOOKUP_add_dir(folder, X509_get_default_cert_dir(), X509_FILETYPE_PEM);
    }
    return copy;
}

}  // namespace

AuthSSPI::AuthSSPI(int role, const UniStr& mode, const UniStr& realm, const UniStr& host,
                   const UniStr& targetName, const UniStr& user, const UniStr& domain,
                   const UniStr& password)
    : role_(role),
      mode_(mode),
      realm_(realm),
      host_(host),
      targetName_(targetName),
      user_(user),
      domain_(domain),
      password_(password),
      logger_(UniLogger::getLogger("dedizezuvozav.AuthSSPI")) {
    if (!OpenSSLHelper::initialize()) lastError_ = AUTH_ERR_INIT_LIBRARY;
    libraryContext_ = SSL_CTX_new(TLS_method());
    if (libraryContext_ == nullptr) {
        if (lastError_ == 0) lastError_ = AUTH_ERR_BUILD_CONTEXT;
    } else {
        // SSLv2 no longer exists in the library; SSLv3 and the TLS versions
        // below 1.2 are refused, and so is renegotiation (a read or write could
        // otherwise turn into a handshake under the lock).
        SSL_CTX_set_options(libraryContext_, SSL_OP_NO_SSLv3 | SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS |
                                                 SSL_OP_NO_RENEGOTIATION);
        SSL_CTX_set_min_proto_version(libraryContext_, TLS1_2_VERSION);
        // The system's roots are installed at the first handshake (see
        // attachConnection): loading them is most of a context's cost, and a
        // request whose server cannot be reached never needs them.
        systemRootsPending_ = true;
        // The server check runs after the handshake (see checkServer), so
        // that its failure is reported with the context's own codes.
        SSL_CTX_set_verify(libraryContext_, SSL_VERIFY_NONE, nullptr);
    }
    if (isMode("NTLM")) {
        securityContext_ = new NtlmSecurityContext("host", "host", user_, password_);
        securityContext_->setUserPrincipal(user_ + "@" + domain_);
        securityContext_->setFirstText(realm_);
        securityContext_->setSecondText(targetName_);
        securityContext_->clearToken();
    }
}

AuthSSPI::~AuthSSPI() {
    SSL_free(connection_);
    SSL_CTX_free(libraryContext_);
    delete securityContext_;
    uniReleaseAndClear(certificate_);
    uniReleaseAndClear(contextCertificate_);
    uniReleaseAndClear(contextCA_);
    uniReleaseAndClear(checker_);
}

int AuthSSPI::getLastError() const {
    return lastError_.load(std::memory_order_acquire);
}

const char* AuthSSPI::getLastErrorText() const {
    return errorText(getLastError());
}

const char* AuthSSPI::errorText(int code) {
    if (code > 0 || code <= -kErrorTextCount) return "Unknown auth error";
    return kErrorTexts[-code];
}

int AuthSSPI::mapSslError(int sslErrorClass) {
    switch (sslErrorClass) {
        case SSL_ERROR_NONE:
            return AUTH_NO_ERROR;
        case SSL_ERROR_WANT_READ:
            return AUTH_ERR_SOCKET_RECV;
        case SSL_ERROR_WANT_WRITE:
            return AUTH_ERR_SOCKET_SEND;
        case SSL_ERROR_WANT_X509_LOOKUP:
            return AUTH_ERR_UNIMPLEMENTED;
        default:
            return AUTH_ERR_GENERIC;
    }
}

bool AuthSSPI::fail(int code) {
    lastError_.store(code, std::memory_order_release);
    return false;
}

int AuthSSPI::lock() {
    lock_.lock();
    return 0;
}

int AuthSSPI::unlock() {
    lock_.unlock();
    return 0;
}

// --- certificates -----------------------------------------------------------

bool AuthSSPI::setContextCertificates(AuthCertificate* own, AuthCertificate* ca) {
    std::lock_guard<UniMutex> guard(lock_);
    uniReleaseAndClear(contextCertificate_);
    uniReleaseAndClear(contextCA_);
    if (libraryContext_ == nullptr) {
        return fail(AUTH_ERR_BUILD_CONTEXT);
    }
    if (own != nullptr) {
        if (own->getPrivateKey() == nullptr ||
            SSL_CTX_use_PrivateKey(libraryContext_, own->getPrivateKey()) != 1) {
            return fail(AUTH_ERR_SERVER_KEY);
        }
        own->addRef();
        contextCertificate_ = own;
        if (own->getX509() == nullptr ||
            SSL_CTX_use_certificate(libraryContext_, own->getX509()) != 1) {
            return fail(AUTH_ERR_SERVER_CERTIFICATE);
        }
    }
    if (ca != nullptr) {
        // The chain takes ownership of what it is given: hand it a reference.
        X509* chainCertificate = ca->getX509();
        if (chainCertificate == nullptr || X509_up_ref(chainCertificate) != 1) {
            return fail(AUTH_ERR_CLIENT_CA);
        }
        if (SSL_CTX_add_extra_chain_cert(libraryContext_, chainCertificate) != 1) {
            X509_free(chainCertificate);
            return fail(AUTH_ERR_CLIENT_CA);
        }
        ca->addRef();
        contextCA_ = ca;
    }
    return true;
}

void AuthSSPI::setCertificate(AuthCertificate* certificate) {
    if (certificate != nullptr) certificate->addRef();
    AuthCertificate* previous;
    {
        std::lock_guard<UniMutex> guard(lock_);
        previous = certificate_;
        certificate_ = certificate;
    }
    if (previous != nullptr) previous->release();
}

void AuthSSPI::setCertificateChecker(AuthCertificateChecker* checker) {
    if (checker != nullptr) checker->addRef();
    AuthCertificateChecker* previous;
    {
        std::lock_guard<UniMutex> guard(lock_);
        previous = checker_;
        checker_ = checker;
    }
    if (previous != nullptr) previous->release();
}

bool AuthSSPI::addTrustedCertificate(AuthCertificate* root) {
    std::lock_guard<UniMutex> guard(lock_);
    if (libraryContext_ == nullptr || root == nullptr || root->getX509() == nullptr) return false;
    X509_STORE* store = SSL_CTX_get_cert_store(libraryContext_);
    if (systemRootsPending_ || systemRootsShared_ || store == nullptr) {
        // The shared store must not learn this context's extra roots.
        systemRootsPending_ = false;
        systemRootsShared_ = false;
        store = copyOfSystemRoots();
        if (store == nullptr) return false;
        SSL_CTX_set_cert_store(libraryContext_, store);
    }
    return X509_STORE_add_cert(store, root->getX509()) == 1;
}

bool AuthSSPI::setTrustAnchor(AuthCertificate* anchor) {
    std::lock_guard<UniMutex> guard(lock_);
    if (libraryContext_ == nullptr) return false;
    // The roots trusted so far go first, whatever follows: a context whose
    // anchor cannot be installed trusts nothing.
    systemRootsPending_ = false;
    systemRootsShared_ = false;
    X509_STORE* store = X509_STORE_new();
    SSL_CTX_set_cert_store(libraryContext_, store);
    if (store == nullptr || anchor == nullptr || anchor->getX509() == nullptr) return false;
    // A chain may stop at the anchor even when the anchor is not self-signed
    // (a pinned server certificate, or an intermediate CA).
    return X509_STORE_add_cert(store, anchor->getX509()) == 1 &&
           X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN) == 1;
}

bool AuthSSPI::isPeerCertificateVerified() {
    std::lock_guard<UniMutex> guard(lock_);
    if (connection_ == nullptr || SSL_get0_peer_certificate(connection_) == nullptr) return false;
    return SSL_get_verify_result(connection_) == X509_V_OK;
}

AuthCertificate* AuthSSPI::getPeerCertificate() {
    std::lock_guard<UniMutex> guard(lock_);
    if (connection_ == nullptr) return nullptr;
    X509* peer = SSL_get0_peer_certificate(connection_);
    if (peer == nullptr) return nullptr;
    return new AuthCertificate(peer, 0);
}

// --- handshake ----------------------------------------------------------------

bool AuthSSPI::authenticate(DSocket* socket) {
    std::lock_guard<UniMutex> guard(lock_);
    return doAuthenticate(socket);
}

bool AuthSSPI::doAuthenticate(DSocket* socket) {
    std::lock_guard<UniMutex> guard(lock_);
    if (isMode("Kerberos") || isMode("NTLM")) return authenticateWithSecurityContext();
    if (socket == nullptr) return fail(AUTH_ERR_SOCKET_NULL);
    if (socket->getKind() != DSocket::KIND_TCP_CLIENT && !isStreamCarriedUdp(socket)) {
        return fail(AUTH_ERR_UNSUPPORTED);
    }
    if (!socket->isConnected()) return fail(AUTH_ERR_SOCKET_NOT_CONNECTED);
    if (libraryContext_ == nullptr) return fail(AUTH_ERR_BUILD_CONTEXT);

    // A new connection of the socket (a reconnect) starts afresh.
    lastError_.store(AUTH_NO_ERROR, std::memory_order_release);
    if (!attachConnection(socket)) return false;
    if (role_ == ROLE_SERVER && !installServerCredentials()) return false;
    if (!runHandshake(socket->getDescriptor())) return false;
    if (role_ == ROLE_SERVER) return true;
    return checkServer();
}

bool AuthSSPI::authenticateWithSecurityContext() {
    // Nothing is sent here: the SIP client fetches the token with getToken.
    if (securityContext_ == nullptr) return fail(AUTH_ERR_UNSUPPORTED_PACKAGE);
    if (!securityContext_->createAuthenticateMessage(realm_, targetName_, opaque_, challenge_)) {
        return fail(AUTH_ERR_COMPLETE);
    }
    lastError_.store(AUTH_NO_ERROR, std::memory_order_release);
    return true;
}

bool AuthSSPI::attachConnection(DSocket* socket) {
    if (systemRootsPending_) {
        systemRootsPending_ = false;
        if (X509_STORE* roots = systemRoots()) {
            SSL_CTX_set1_cert_store(libraryContext_, roots);
            systemRootsShared_ = true;
        }
    }
    SSL_free(connection_);
    connection_ = SSL_new(libraryContext_);
    BIO* bio = connection_ == nullptr ? nullptr : tls_socket_bio::create(socket->getDescriptor());
    if (bio == nullptr) {
        SSL_free(connection_);
        connection_ = nullptr;
        return fail(AUTH_ERR_BUILD_CONTEXT);
    }
    SSL_set_bio(connection_, bio, bio);
    // A read that meets a record without application data returns instead of
    // waiting under the lock (see sslRead).
    SSL_clear_mode(connection_, SSL_MODE_AUTO_RETRY);
    if (!socket->isBlocking()) SSL_set_mode(connection_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    if (role_ == ROLE_SERVER && requestPeerCertificate_.load()) {
        // Ask for the client's certificate but keep the connection whatever
        // its chain: the verdict stays readable (isPeerCertificateVerified).
        SSL_set_verify(connection_, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) -> int { return 1; });
    }
    if (role_ == ROLE_CLIENT && !host_.isEmpty()) {
        // The name the certificate must carry, and SNI for a host name.
        X509_VERIFY_PARAM* param = SSL_get0_param(connection_);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        bool named;
        if (isIpAddress(host_)) {
            named = X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str()) == 1;
        } else {
            named = SSL_set1_host(connection_, host_.c_str()) == 1 &&
                    SSL_set_tlsext_host_name(connection_, host_.c_str()) == 1;
        }
        if (!named) return fail(AUTH_ERR_BUILD_CONTEXT);
    }
    return true;
}

bool AuthSSPI::installServerCredentials() {
    if (certificate_ != nullptr) {
        if (certificate_->getPrivateKey() == nullptr || certificate_->getX509() == nullptr) {
            return fail(AUTH_ERR_CREDENTIALS);
        }
        if (SSL_use_certificate(connection_, certificate_->getX509()) != 1) {
            return fail(AUTH_ERR_SERVER_CERTIFICATE);
        }
        if (SSL_use_PrivateKey(connection_, certificate_->getPrivateKey()) != 1 ||
            SSL_check_private_key(connection_) != 1) {
            return fail(AUTH_ERR_SERVER_KEY);
        }
        return true;
    }
    // Without setCertificate the library context must hold the credentials.
    if (contextCertificate_ == nullptr) return fail(AUTH_ERR_CREDENTIALS);
    return true;
}

bool AuthSSPI::runHandshake(int descriptor) {
    // The handshake runs on a non-blocking descriptor (restored afterwards) and
    // waits for the peer here, within one overall bound: a peer that accepts
    // the connection but never answers must not hold the caller forever.
    const int flags = fcntl(descriptor, F_GETFL);
    const bool madeNonBlocking = flags >= 0 && (flags & O_NONBLOCK) == 0 &&
                                 fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0;
    const bool done = handshakeWithin(descriptor, handshakeTimeoutMs_.load());
    if (madeNonBlocking) fcntl(descriptor, F_SETFL, flags);
    return done;
}

bool AuthSSPI::handshakeWithin(int descriptor, int timeoutMs) {
    const int64_t deadline = MillisecondClock::monotonicNowMs64() + timeoutMs;
    for (;;) {
        ERR_clear_error();
        const int result =
            role_ == ROLE_SERVER ? SSL_accept(connection_) : SSL_connect(connection_);
        if (result == 1) return true;
        const int errorClass = SSL_get_error(connection_, result);
        const int64_t left = deadline - MillisecondClock::monotonicNowMs64();
        if ((errorClass == SSL_ERROR_WANT_READ || errorClass == SSL_ERROR_WANT_WRITE) && left > 0) {
            pollfd entry{descriptor,
                         static_cast<short>(errorClass == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT),
                         0};
            const int ready = poll(&entry, 1, static_cast<int>(left));
            if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
        }
        if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
            char text[kErrorTextSize];
            ERR_error_string_n(ERR_peek_error(), text, sizeof(text));
            logger_->debug("AuthSSPI %18p handshake(role %d) error == %d %s", this, role_,
                           errorClass, text);
        }
        ERR_clear_error();
        const int code = mapSslError(errorClass);
        return fail(code != AUTH_NO_ERROR ? code : AUTH_ERR_GENERIC);
    }
}

bool AuthSSPI::checkServer() {
    X509* peer = SSL_get0_peer_certificate(connection_);
    const bool checking = checker_ != nullptr && checker_->isChecking();
    if (certificate_ != nullptr) {
        // A pinned server: exactly the expected certificate.
        if (!certificate_->isValid()) return fail(AUTH_ERR_CERT_NOT_EXPECTED);
        AuthCertificate presented(peer, AuthCertificate::CERT_FINGERPRINT_NONE);
        if (peer == nullptr || !certificate_->isSameAs(&presented)) {
            return fail(AUTH_ERR_GENERIC);
        }
    } else {
        if (verifyMode_ != VERIFY_STANDARD && !checking) {
            return fail(AUTH_ERR_CERT_NOT_EXPECTED);
        }
        if (!verifyStandard()) return fail(AUTH_ERR_CERT_CHECK);
    }
    if (checking && !askChecker()) return fail(AUTH_ERR_GENERIC);
    return true;
}

bool AuthSSPI::verifyStandard() {
    // The library verified the chain against the trusted roots, and the name
    // against the host, during the handshake; only the result is read here.
    if (SSL_get0_peer_certificate(connection_) == nullptr) return false;
    const long result = SSL_get_verify_result(connection_);
    if (result != X509_V_OK) {
        logger_->debug("AuthSSPI %18p server certificate refused: %s", this,
                       X509_verify_cert_error_string(result));
        return false;
    }
    return true;
}

bool AuthSSPI::askChecker() {
    X509* peer = SSL_get0_peer_certificate(connection_);
    if (peer == nullptr) return false;
    AuthCertificate* presented = new AuthCertificate(peer, AuthCertificate::CERT_FINGERPRINT_NONE);
    const bool accepted = checker_->checkCertificate(presented);
    presented->release();
    return accepted;
}

// --- reads and writes -----------------------------------------------------------

int AuthSSPI::read(DSocket* socket, void* buffer, int size) {
    return sslRead(socket, buffer, size);
}

int AuthSSPI::write(DSocket* socket, const void* data, int length) {
    return sslWrite(socket, data, length);
}

void AuthSSPI::logErrorQueue(const char* operation, const void* buffer, int size) {
    if (!logger_->isEnabledFor(UniLogger::LEVEL_ERROR)) {
        ERR_clear_error();
        return;
    }
    for (int i = 0; i < kErrorQueueLines; ++i) {
        const unsigned long code = ERR_get_error();
        if (code == 0) break;
        char text[kErrorTextSize];
        ERR_error_string_n(code, text, sizeof(text));
        logger_->error("AuthSSPI %18p %s(%p, %p, %d) ERR_get_error() == %lu %s", this, operation,
                       static_cast<void*>(connection_), buffer, size, code, text);
    }
    ERR_clear_error();
}

int AuthSSPI::sslRead(DSocket*, void* buffer, int size) {
    for (;;) {
        int descriptor;
        bool pending;
        SSL* connection;
        {
            std::lock_guard<UniMutex> guard(lock_);
            connection = connection_;
            if (connection_ == nullptr || getLastError() != AUTH_NO_ERROR) return IO_FAILED;
            if (buffer == nullptr || size < 0) return IO_FAILED;
            if (size == 0) return 0;
            descriptor = SSL_get_rfd(connection_);
            pending = SSL_has_pending(connection_) == 1;
        }
        // On a blocking descriptor the wait for the peer happens here, without
        // the lock: a read that waits must not hold up the writers (a reader
        // thread waiting for a reply that a writer has yet to request would
        // never return).
        const bool blocking = descriptor >= 0 && isBlockingDescriptor(descriptor);
        if (blocking && !pending) {
            const int wait = waitForData(descriptor);
            if (wait != 0) {
                logger_->debug("AuthSSPI %18p SSL_READ(%p, %p, %d) return %d", this,
                               static_cast<void*>(connection), buffer, size, wait);
                return wait;
            }
        }
        bool again = false;
        const int result = readOnce(buffer, size, blocking, &again);
        if (!again) return result;
    }
}

int AuthSSPI::readOnce(void* buffer, int size, bool blocking, bool* again) {
    std::lock_guard<UniMutex> guard(lock_);
    if (connection_ == nullptr || getLastError() != AUTH_NO_ERROR) return IO_FAILED;
    ERR_clear_error();
    const int count = SSL_read(connection_, buffer, size);
    const int savedErrno = errno;
    logger_->debug("AuthSSPI %18p SSL_READ(%p, %p, %d) == %d", this,
                   static_cast<void*>(connection_), buffer, size, count);
    int result = count;
    if (count <= 0) {
        const int errorClass = SSL_get_error(connection_, count);
        logger_->debug("AuthSSPI %18p SSL_READ(%p, %p, %d) error == %d", this,
                       static_cast<void*>(connection_), buffer, size, errorClass);
        if (count == 0 && errorClass == SSL_ERROR_ZERO_RETURN) {
            result = IO_CLOSED;
        } else if (errorClass == SSL_ERROR_WANT_READ || errorClass == SSL_ERROR_WANT_WRITE) {
            // After a record without application data (a session ticket) a
            // blocking reader goes back to waiting.
            if (count < 0 && blocking) {
                *again = true;
                return IO_READ_WOULD_BLOCK;
            }
            result = count == 0 ? IO_READ_FAILED : IO_READ_WOULD_BLOCK;
        } else if (errorClass == SSL_ERROR_SYSCALL) {
            result = count < 0 && (savedErrno == EAGAIN || savedErrno == EWOULDBLOCK)
                         ? IO_READ_WOULD_BLOCK
                         : IO_READ_FAILED;
            ERR_clear_error();
        } else {
            if (count < 0) {
                logErrorQueue("SSL_READ", buffer, size);
            } else {
                ERR_clear_error();
            }
            result = IO_READ_FAILED;
        }
    }
    logger_->debug("AuthSSPI %18p SSL_READ(%p, %p, %d) return %d", this,
                   static_cast<void*>(connection_), buffer, size, result);
    return result;
}

int AuthSSPI::sslWrite(DSocket* socket, const void* data, int length) {
    const bool wholeDatagram = isStreamCarriedUdp(socket);
    const int attempts = wholeDatagram ? 1 : WRITE_ATTEMPTS;
    std::lock_guard<UniMutex> writeGuard(writeLock_);
    SSL* connection;
    {
        std::lock_guard<UniMutex> guard(lock_);
        connection = connection_;
        if (connection == nullptr || getLastError() != AUTH_NO_ERROR) return IO_FAILED;
    }
    if (data == nullptr || length < 0) return IO_FAILED;
    if (length == 0) return 0;

    int result = IO_FAILED;
    for (int attempt = 1;; ++attempt) {
        int count;
        int errorClass = SSL_ERROR_NONE;
        int savedErrno = 0;
        {
            std::lock_guard<UniMutex> guard(lock_);
            connection = connection_;
            ERR_clear_error();
            count = SSL_write(connection_, data, length);
            savedErrno = errno;
            if (count <= 0 || (wholeDatagram && count < length)) {
                errorClass = SSL_get_error(connection_, count);
            }
        }
        logger_->debug("AuthSSPI %18p SSL_WRITE(%p, %p, %d) == %d retry #%d", this,
                       static_cast<void*>(connection), data, length, count, attempt);
        if (count == 0) {
            ERR_clear_error();
            result = IO_FAILED;
            break;
        }
        if (count > 0 && (!wholeDatagram || count == length)) {
            result = count;
            break;
        }
        logger_->debug("AuthSSPI %18p SSL_WRITE(%p, %p, %d) error == %d retry #%d", this,
                       static_cast<void*>(connection), data, length, errorClass, attempt);
        if (errorClass == SSL_ERROR_WANT_READ) {
            if (!wholeDatagram && socket != nullptr) {
                socket->waitReadable(kWantReadWaitMs);
                UniThread::sleepMs(0);
            }
            if (attempt >= attempts) {
                result = IO_WRITE_WOULD_BLOCK;
                break;
            }
        } else if (errorClass == SSL_ERROR_WANT_WRITE) {
            if (attempt >= attempts) {
                result = IO_WRITE_WOULD_BLOCK;
                break;
            }
        } else if (errorClass == SSL_ERROR_SYSCALL) {
            ERR_clear_error();
            result = savedErrno == EAGAIN || savedErrno == EWOULDBLOCK ? IO_WRITE_WOULD_BLOCK
                                                                       : IO_FAILED;
            break;
        } else {
            std::lock_guard<UniMutex> guard(lock_);
            logErrorQueue("SSL_WRITE", data, length);
            result = IO_FAILED;
            break;
        }
    }
    logger_->debug("AuthSSPI %18p SSL_WRITE(%p, %p, %d) return %d", this,
                   static_cast<void*>(connection), data, length, result);
    return result;
}

// --- the NTLM mode ----------------------------------------------------------------

UniStr AuthSSPI::getToken() {
    std::lock_guard<UniMutex> guard(lock_);
    return securityContext_ == nullptr ? UniStr() : securityContext_->getToken();
}

int AuthSSPI::sign(const void* data, int length, char* out, int outSize) {
    std::lock_guard<UniMutex> guard(lock_);
    if (securityContext_ == nullptr) return AUTH_ERR_UNIMPLEMENTED;
    if (data == nullptr || length < 0 || out == nullptr) return AUTH_ERR_SIGN;
    const UniStr signature =
        securityContext_->GetSignature(UniStr(static_cast<const char*>(data), length));
    if (signature.isEmpty() || signature.length() > outSize) return AUTH_ERR_SIGN;
    std::memcpy(out, signature.c_str(), static_cast<size_t>(signature.length()));
    if (signature.length() < outSize) out[signature.length()] = '\0';
    return signature.length();
}

int AuthSSPI::getSequence() {
    std::lock_guard<UniMutex> guard(lock_);
    return securityContext_ == nullptr ? 0 : securityContext_->getSequence();
}

int AuthSSPI::nextSequence() {
    std::lock_guard<UniMutex> guard(lock_);
    return securityContext_ == nullptr ? 0 : securityContext_->nextSequence();
}

bool AuthSSPI::hasOpaque() {
    std::lock_guard<UniMutex> guard(lock_);
    return opaqueSet_;
}

UniStr AuthSSPI::getOpaque() {
    std::lock_guard<UniMutex> guard(lock_);
    return opaque_;
}

void AuthSSPI::setOpaque(const UniStr& opaque) {
    std::lock_guard<UniMutex> guard(lock_);
    opaque_ = opaque;
    opaqueSet_ = true;
}

bool AuthSSPI::setChallenge(const UniStr& challenge) {
    std::lock_guard<UniMutex> guard(lock_);
    challenge_ = challenge;
    return true;
}

UniStr AuthSSPI::getChallenge() {
    std::lock_guard<UniMutex> guard(lock_);
    return challenge_;
}

void AuthSSPI::setContextState(int state) {
    std::lock_guard<UniMutex> guard(lock_);
    if (securityContext_ != nullptr) securityContext_->setState(state);
}

int AuthSSPI::getContextState() {
    std::lock_guard<UniMutex> guard(lock_);
    return securityContext_ != nullptr && securityContext_->getState() ? 1 : 0;
}
