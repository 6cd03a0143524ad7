#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <mutex>

#include "base/logging/UniLogger.h"
#include "chat/xmpp/detail/Transport.h"
#include "net/tls/OpenSSLHelper.h"

namespace xmpp::transport {

namespace tls {

constexpr int kChunk = 16 * 1024;

UniLogger* logger() {
    static UniLogger* const instance = UniLogger::getLogger("XmppTls");
    return instance;
}

bool isIpLiteral(const std::string& name) {
    unsigned char address[16];
    return inet_pton(AF_INET, name.c_str(), address) == 1 ||
           inet_pton(AF_INET6, name.c_str(), address) == 1;
}

// What identifies one version of a file of roots: a file replaced or
// rewritten (a CA update, a new private CA) gives another stamp.
struct RootsStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const RootsStamp& other) const {
        return exists == other.exists && device == other.device && inode == other.inode &&
               size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

RootsStamp stampOf(const char* path) {
    RootsStamp stamp;
    struct stat status {};
    if (path == nullptr || *path == '\0' || stat(path, &status) != 0) return stamp;
    stamp.exists = true;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = status.st_size;
    stamp.modified = status.st_mtim;
    stamp.changed = status.st_ctim;
    return stamp;
}

// Where OpenSSL's default paths read the system's anchors: the variables it
// honours (not for a set-user-ID program, as OpenSSL), else its built-in
// file and folder.
const char* defaultRootsPath(const char* variable, const char* builtIn) {
    const char* set = secure_getenv(variable);
    return set != nullptr ? set : builtIn;
}

// The system's bundle, its hashed folder and the client's further roots, as
// the context was built from them.
using RootsStamps = std::array<RootsStamp, 3>;

RootsStamps stampsFor(const std::string& trustedCAFile) {
    return {
        stampOf(defaultRootsPath(X509_get_default_cert_file_env(), X509_get_default_cert_file())),
        stampOf(defaultRootsPath(X509_get_default_cert_dir_env(), X509_get_default_cert_dir())),
        stampOf(trustedCAFile.c_str())};
}

SSL_CTX* newContext(const std::string& trustedCAFile, bool& rootsRead) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) return nullptr;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // The system's anchors, and the further roots the client was given.
    SSL_CTX_set_default_verify_paths(context);
    rootsRead = true;
    if (!trustedCAFile.empty() &&
        SSL_CTX_load_verify_locations(context, trustedCAFile.c_str(), nullptr) != 1) {
        rootsRead = false;
        logger()->warn("XMPP TLS: cannot read the roots in %s", trustedCAFile.c_str());
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    return context;
}

// Reading the system's bundle costs more than the rest of a login's TLS, so
// the last context is kept for the next session with the same roots. The
// context holds no per-server state: the name to verify is set on each
// session, and a client context caches no sessions. Any change to a file of
// roots builds a new one, and one whose further roots could not be read is
// never kept, so every login is checked against the roots on disk.
struct ContextCache {
    std::mutex mutex;
    std::string trustedCAFile;
    RootsStamps stamps;
    SSL_CTX* context = nullptr;
};

// A reference of the caller's own (SSL_CTX_free ends it), or null.
SSL_CTX* sharedContext(const std::string& trustedCAFile) {
    // Never destroyed: OpenSSL tears itself down at exit.
    static ContextCache* const cache = new ContextCache;
    const RootsStamps stamps = stampsFor(trustedCAFile);
    std::lock_guard<std::mutex> guard(cache->mutex);
    if (cache->context != nullptr && cache->trustedCAFile == trustedCAFile &&
        cache->stamps == stamps) {
        SSL_CTX_up_ref(cache->context);
        return cache->context;
    }
    bool rootsRead = false;
    SSL_CTX* context = newContext(trustedCAFile, rootsRead);
    if (context == nullptr || !rootsRead) return context;
    if (cache->context != nullptr) SSL_CTX_free(cache->context);
    SSL_CTX_up_ref(context);
    cache->context = context;
    cache->trustedCAFile = trustedCAFile;
    cache->stamps = stamps;
    return context;
}

}  // namespace tls

TlsSession::TlsSession(gloox::TLSHandler* handler, std::shared_ptr<Settings> settings)
    : gloox::TLSBase(handler, settings->verifyName), settings_(std::move(settings)) {}

TlsSession::~TlsSession() {
    cleanup();
}

bool TlsSession::init(const std::string&, const std::string&, const gloox::StringList&) {
    if (connection_ != nullptr) return true;
    if (!OpenSSLHelper::initialize()) return false;
    context_ = tls::sharedContext(settings_->trustedCAFile);
    if (context_ == nullptr) return false;
    connection_ = SSL_new(context_);
    input_ = BIO_new(BIO_s_mem());
    output_ = BIO_new(BIO_s_mem());
    if (connection_ == nullptr || input_ == nullptr || output_ == nullptr) {
        cleanup();
        return false;
    }
    SSL_set_bio(connection_, input_, output_);
    SSL_set_connect_state(connection_);
    // The server proves the domain of the address (RFC 7590), whatever host
    // the connection went to.
    const std::string& name = settings_->verifyName;
    X509_VERIFY_PARAM* parameters = SSL_get0_param(connection_);
    X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (tls::isIpLiteral(name)) {
        X509_VERIFY_PARAM_set1_ip_asc(parameters, name.c_str());
    } else {
        SSL_set_tlsext_host_name(connection_, name.c_str());
        SSL_set1_host(connection_, name.c_str());
    }
    m_valid = true;
    return true;
}

bool TlsSession::flushOutput() {
    char chunk[tls::kChunk];
    int got;
    while (output_ != nullptr && (got = BIO_read(output_, chunk, sizeof(chunk))) > 0) {
        m_handler->handleEncryptedData(this, std::string(chunk, static_cast<size_t>(got)));
    }
    return true;
}

void TlsSession::finishHandshake(bool success) {
    handshakeDone_ = success;
    failed_ = !success;
    m_secure = success;
    m_certInfo = gloox::CertInfo();
    m_certInfo.status = success ? gloox::CertOk : gloox::CertInvalid;
    if (success) {
        m_certInfo.protocol = SSL_get_version(connection_);
        m_certInfo.cipher = SSL_get_cipher_name(connection_);
        m_certInfo.server = settings_->verifyName;
        m_certInfo.chain = true;
    }
    m_handler->handleHandshakeResult(this, success, m_certInfo);
}

// One step of the handshake; false once it failed.
bool TlsSession::stepHandshake() {
    ERR_clear_error();
    const int result = SSL_do_handshake(connection_);
    flushOutput();
    if (result == 1) {
        finishHandshake(true);
        return true;
    }
    const int error = SSL_get_error(connection_, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return true;
    const long verify = SSL_get_verify_result(connection_);
    if (verify != X509_V_OK) {
        settings_->certificateRefused = true;
        tls::logger()->warn("XMPP TLS: the server's certificate for %s is refused: %s",
                            settings_->verifyName.c_str(), X509_verify_cert_error_string(verify));
    } else {
        char reason[256];
        ERR_error_string_n(ERR_peek_last_error(), reason, sizeof(reason));
        tls::logger()->warn("XMPP TLS: handshake with %s failed: %s", settings_->verifyName.c_str(),
                            reason);
    }
    ERR_clear_error();
    finishHandshake(false);
    return false;
}

bool TlsSession::handshake() {
    if (connection_ == nullptr && !init()) return false;
    return stepHandshake();
}

bool TlsSession::readPlain() {
    char chunk[tls::kChunk];
    for (;;) {
        ERR_clear_error();
        const int got = SSL_read(connection_, chunk, sizeof(chunk));
        if (got > 0) {
            m_handler->handleDecryptedData(this, std::string(chunk, static_cast<size_t>(got)));
            if (connection_ == nullptr) return false;
            continue;
        }
        const int error = SSL_get_error(connection_, got);
        flushOutput();
        return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ||
               error == SSL_ERROR_ZERO_RETURN;
    }
}

int TlsSession::decrypt(const std::string& data) {
    if (connection_ == nullptr || failed_) return -1;
    if (BIO_write(input_, data.data(), static_cast<int>(data.size())) !=
        static_cast<int>(data.size())) {
        return -1;
    }
    if (!handshakeDone_ && !stepHandshake()) return -1;
    if (handshakeDone_ && !readPlain()) return -1;
    return static_cast<int>(data.size());
}

bool TlsSession::encrypt(const std::string& data) {
    if (!handshakeDone_ || connection_ == nullptr) return false;
    ERR_clear_error();
    if (!data.empty() && SSL_write(connection_, data.data(), static_cast<int>(data.size())) <= 0) {
        return false;
    }
    return flushOutput();
}

void TlsSession::cleanup() {
    if (connection_ != nullptr) {
        SSL_free(connection_);  // frees both memory BIOs
    } else {
        if (input_ != nullptr) BIO_free(input_);
        if (output_ != nullptr) BIO_free(output_);
    }
    connection_ = nullptr;
    input_ = nullptr;
    output_ = nullptr;
    if (context_ != nullptr) SSL_CTX_free(context_);
    context_ = nullptr;
    handshakeDone_ = false;
    m_secure = false;
    m_valid = false;
}

TlsConnection::TlsConnection(gloox::ConnectionDataHandler* handler,
                             gloox::ConnectionBase* connection, const gloox::LogSink& log,
                             std::shared_ptr<Settings> settings)
    : gloox::ConnectionTLS(handler, connection, log), settings_(std::move(settings)) {}

gloox::ConnectionBase* TlsConnection::newInstance() const {
    gloox::ConnectionBase* inner = m_connection != nullptr ? m_connection->newInstance() : nullptr;
    return new TlsConnection(m_handler, inner, m_log, settings_);
}

gloox::TLSBase* TlsConnection::getTLSBase(gloox::TLSHandler* handler, const std::string) {
    return new TlsSession(handler, settings_);
}

}  // namespace xmpp::transport
