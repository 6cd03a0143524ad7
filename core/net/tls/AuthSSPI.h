#pragma once

#include <openssl/types.h>

#include <atomic>

#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "net/socket/DSocketSecurityContext.h"

class AuthCertificate;
class AuthCertificateChecker;
class DSocket;
class NtlmSecurityContext;
class UniLogger;

// The security context of one connection. Ordinarily a TLS context: one
// OpenSSL connection over an already connected TCP socket (or a UDP socket
// carried over a TCP stream), handshaken as client or server, with the
// server's certificate checked, and reads and writes with fixed retry rules.
// In mode "NTLM" it instead holds an NTLM security context for SIP
// authentication: credentials, the server's challenge, token and signatures.
//
// Server checks in the client role, after the handshake:
//  - an expected certificate (setCertificate) pins the server: the server must
//    present exactly that certificate (AUTH_ERR_CERT_NOT_EXPECTED when the
//    expected one is not valid, AUTH_ERR_GENERIC when the server's differs);
//  - otherwise the chain is verified against the trusted roots (the system's
//    and addTrustedCertificate's) and the name against the host text (SNI is
//    sent for a host name); a failure is AUTH_ERR_CERT_CHECK. Verify mode
//    VERIFY_STANDARD is enough on its own; any other verify mode also requires
//    a certificate checker that checks, else AUTH_ERR_CERT_NOT_EXPECTED;
//  - a checker that checks must then approve the certificate, else
//    AUTH_ERR_GENERIC.
// A checker adds a check; it never replaces the standard verification.
//
// Locking: every call into the OpenSSL connection holds the lock, each write
// with its retries holds the write lock as well. A read on a blocking
// descriptor waits for the peer's data without the lock, so that a waiting
// reader does not hold up the writers.
class AuthSSPI : public DSocketSecurityContext {
public:
    static constexpr int ROLE_CLIENT = 0;
    static constexpr int ROLE_SERVER = 1;
    // Verify mode: with no expected certificate, the standard verification
    // alone accepts the server.
    static constexpr int VERIFY_STANDARD = 2147483647;

    // Last-error codes (getLastErrorText gives their texts).
    static constexpr int AUTH_NO_ERROR = 0;
    static constexpr int AUTH_ERR_GENERIC = -1;
    static constexpr int AUTH_ERR_UNIMPLEMENTED = -2;
    static constexpr int AUTH_ERR_UNSUPPORTED = -3;
    static constexpr int AUTH_ERR_UNSUPPORTED_PACKAGE = -4;
    static constexpr int AUTH_ERR_INIT_LIBRARY = -5;
    static constexpr int AUTH_ERR_CREDENTIALS = -6;
    static constexpr int AUTH_ERR_BUILD_CONTEXT = -7;
    static constexpr int AUTH_ERR_COMPLETE = -8;
    static constexpr int AUTH_ERR_COMPLETE_UNSUPPORTED = -9;
    static constexpr int AUTH_ERR_SIGN = -10;
    static constexpr int AUTH_ERR_SOCKET_SEND = -11;
    static constexpr int AUTH_ERR_SOCKET_RECV = -12;
    static constexpr int AUTH_ERR_OUT_OF_MEMORY = -13;
    static constexpr int AUTH_ERR_MSG_RECV = -14;
    static constexpr int AUTH_ERR_WRONG_PRINCIPAL = -15;
    static constexpr int AUTH_ERR_CERT_CHECK = -16;
    static constexpr int AUTH_ERR_CERT_SIGNATURE = -17;
    static constexpr int AUTH_ERR_CERT_UNTRUSTED_ROOT = -18;
    static constexpr int AUTH_ERR_CERT_TEST_ROOT = -19;
    static constexpr int AUTH_ERR_CERT_CHAINING = -20;
    static constexpr int AUTH_ERR_CERT_WRONG_USAGE = -21;
    static constexpr int AUTH_ERR_CERT_EXPIRED = -22;
    static constexpr int AUTH_ERR_CERT_VALIDITY_PERIOD_NESTING = -23;
    static constexpr int AUTH_ERR_CERT_PURPOSE = -24;
    static constexpr int AUTH_ERR_CERT_BASIC_CONSTRAINTS = -25;
    static constexpr int AUTH_ERR_CERT_ROLE = -26;
    static constexpr int AUTH_ERR_CERT_CN_NO_MATCH = -27;
    static constexpr int AUTH_ERR_CERT_REVOKED = -28;
    static constexpr int AUTH_ERR_CERT_REVOCATION_OFFLINE = -29;
    static constexpr int AUTH_ERR_CERT_CHAIN_REVOKED = -30;
    static constexpr int AUTH_ERR_CERT_NO_REVOCATION_CHECK = -31;
    static constexpr int AUTH_ERR_CERT_NOT_EXPECTED = -32;
    static constexpr int AUTH_ERR_SOCKET_NULL = -33;
    static constexpr int AUTH_ERR_SOCKET_NOT_CONNECTED = -34;
    static constexpr int AUTH_ERR_SERVER_KEY = -35;
    static constexpr int AUTH_ERR_SERVER_CERTIFICATE = -36;
    static constexpr int AUTH_ERR_CLIENT_CA = -37;

    // Attempts of one write on a TCP socket (a stream-carried UDP socket gets
    // one).
    static constexpr int WRITE_ATTEMPTS = 1000;
    // Default bound of a handshake: a peer that does not complete it in time
    // fails it with AUTH_ERR_SOCKET_RECV (still waiting to read) or
    // AUTH_ERR_SOCKET_SEND (still waiting to write).
    static constexpr int HANDSHAKE_TIMEOUT_MS = 20000;

    // role ROLE_CLIENT or ROLE_SERVER; mode empty for TLS, "NTLM" or
    // "Kerberos" (ignoring case); host is the TLS peer's name as the caller
    // knows it (checked against the server's certificate when not empty).
    AuthSSPI(int role, const UniStr& mode, const UniStr& realm, const UniStr& host,
             const UniStr& targetName, const UniStr& user, const UniStr& domain,
             const UniStr& password);
    // Frees the connection and the library context (no close notification is
    // sent) and releases the certificates and the checker.
    ~AuthSSPI() override;

    virtual const UniStr& getMode() const { return mode_; }
    virtual const UniStr& getRealm() const { return realm_; }
    virtual const UniStr& getHost() const { return host_; }
    virtual const UniStr& getTargetName() const { return targetName_; }
    virtual const UniStr& getUser() const { return user_; }
    virtual const UniStr& getDomain() const { return domain_; }
    virtual const UniStr& getPassword() const { return password_; }
    virtual int getLastError() const;
    // Text of the last error; "Unknown auth error" for a code outside the table.
    virtual const char* getLastErrorText() const;
    // Puts the own certificate's key and certificate (else AUTH_ERR_SERVER_KEY,
    // AUTH_ERR_SERVER_CERTIFICATE) and a CA certificate for the served chain
    // (else AUTH_ERR_CLIENT_CA) into the library context.
    virtual bool setContextCertificates(AuthCertificate* own, AuthCertificate* ca);
    // The handshake (doAuthenticate) under the lock.
    bool authenticate(DSocket* socket) override;
    // Take and release the lock; 0.
    virtual int lock();
    virtual int unlock();
    // NTLM mode: the security context's token, empty without one.
    virtual UniStr getToken();
    // NTLM mode: the signature text of the data copied to out; its length,
    // AUTH_ERR_SIGN when it does not fit, AUTH_ERR_UNIMPLEMENTED without a
    // security context.
    virtual int sign(const void* data, int length, char* out, int outSize);
    virtual int getSequence();
    virtual int nextSequence();
    virtual bool hasOpaque();
    virtual UniStr getOpaque();
    virtual void setOpaque(const UniStr& opaque);
    virtual bool setChallenge(const UniStr& challenge);
    virtual UniStr getChallenge();
    virtual void setContextState(int state);
    virtual int getContextState();
    virtual void setVerifyMode(int mode) { verifyMode_ = mode; }
    virtual int getVerifyMode() const { return verifyMode_; }
    // Server role: the own certificate with its key. Client role: the
    // certificate the server must present. Null clears.
    virtual void setCertificate(AuthCertificate* certificate);
    int read(DSocket* socket, void* buffer, int size) override;
    int write(DSocket* socket, const void* data, int length) override;
    virtual int sslRead(DSocket* socket, void* buffer, int size);
    virtual int sslWrite(DSocket* socket, const void* data, int length);
    virtual bool doAuthenticate(DSocket* socket);
    // OpenSSL's error class (SSL_get_error) as a last-error code.
    static int mapSslError(int sslErrorClass);
    // Text of an error code; "Unknown auth error" outside the table.
    static const char* errorText(int code);

    // A checker asked after the standard checks (null clears).
    void setCertificateChecker(AuthCertificateChecker* checker);
    // Adds a root that the server check trusts beside the system's roots.
    bool addTrustedCertificate(AuthCertificate* root);
    // Makes the certificate the one trust anchor of the server check: the
    // server's chain must end at it, whether it is a CA or the server's own
    // certificate; the system's roots and the added ones no longer count.
    // False, and nothing trusted at all, when the anchor cannot be installed.
    bool setTrustAnchor(AuthCertificate* anchor);
    // The peer's certificate with one reference for the caller, or null.
    AuthCertificate* getPeerCertificate();
    int getRole() const { return role_; }
    // The bound of the handshakes that start afterwards (positive ms).
    void setHandshakeTimeout(int ms) {
        if (ms > 0) handshakeTimeoutMs_ = ms;
    }
    // Server role: the handshakes that start afterwards ask the client for a
    // certificate without requiring one; a client that shows one is not
    // refused when its chain does not verify (isPeerCertificateVerified says).
    void setRequestPeerCertificate(bool on) { requestPeerCertificate_ = on; }
    // The peer showed a certificate whose chain verified against the trusted
    // roots during the last handshake.
    bool isPeerCertificateVerified();

private:
    bool isMode(const char* name) const { return mode_.equalsIgnoreCase(name); }
    bool authenticateWithSecurityContext();
    bool attachConnection(DSocket* socket);
    bool installServerCredentials();
    bool runHandshake(int descriptor);
    bool handshakeWithin(int descriptor, int timeoutMs);
    bool checkServer();
    bool verifyStandard();
    bool askChecker();
    // One SSL_read under the lock; again is set when a reader on a blocking
    // descriptor should wait for more data and call it again.
    int readOnce(void* buffer, int size, bool blocking, bool* again);
    // Stores the code as the last error; false, for "return fail(code)".
    bool fail(int code);
    void logErrorQueue(const char* operation, const void* buffer, int size);

    const int role_;
    const UniStr mode_;
    const UniStr realm_;
    const UniStr host_;
    const UniStr targetName_;
    const UniStr user_;
    const UniStr domain_;
    const UniStr password_;
    std::atomic<int> lastError_{0};
    UniLogger* logger_;
    bool opaqueSet_ = false;
    std::atomic<int> verifyMode_{0};
    UniStr opaque_;
    AuthCertificate* certificate_ = nullptr;
    UniStr challenge_;
    UniMutex lock_;
    UniMutex writeLock_;
    SSL_CTX* libraryContext_ = nullptr;
    // The context trusts the system's roots but has not installed them yet
    // (they are loaded at the first handshake); under lock_.
    bool systemRootsPending_ = false;
    // The context's store is the shared one of the system's roots; under lock_.
    bool systemRootsShared_ = false;
    SSL* connection_ = nullptr;
    NtlmSecurityContext* securityContext_ = nullptr;
    AuthCertificate* contextCertificate_ = nullptr;
    AuthCertificate* contextCA_ = nullptr;
    AuthCertificateChecker* checker_ = nullptr;
    std::atomic<int> handshakeTimeoutMs_{HANDSHAKE_TIMEOUT_MS};
    std::atomic<bool> requestPeerCertificate_{false};
};
