#pragma once

#include <atomic>

#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"
#include "base/thread/UniMutex.h"

class AuthCertificate;
class AuthSSPI;
class DSocketTCPClient;
class SIPMessage;
class SIPRFC2616Connection;
class UniLogger;

// The TLS identity of one SIP manager: the certificate it presents on
// accepted TLS connections, the server side of their handshake, and the
// RFC 5922 checks of the peer's certificate (which SIP domains it proves,
// whether an accepted client must show one, whether the server of a new
// outgoing connection proves the name we sent to, the AUS).
//
// Without a configured endpoint certificate the manager presents one
// self-signed certificate (RSA 2048, SHA-256, one year), made on first need
// and kept for the identity's life: never a new key per connection.
//
// A client certificate counts only when its chain verifies against the
// trusted roots: an unverified one is logged and feeds no SIP domain (and so
// no alias decision).
//
// Thread-safe: the accept threads and the senders call it concurrently.
class SIPTlsIdentity {
public:
    // Bits of the TLS options word (the endpoint's setting, 0x7F7 by default).
    static constexpr unsigned OPT_CHECK_SERVER = 0x1;
    static constexpr unsigned OPT_CHECK_CLIENT = 0x2;
    static constexpr unsigned OPT_REQUIRE_SERVER_CERT = 0x4;
    static constexpr unsigned OPT_REQUIRE_CLIENT_CERT = 0x8;
    static constexpr unsigned OPT_REQUIRE_AUS_MATCH = 0x10;
    static constexpr unsigned OPT_CN_AS_DOMAIN = 0x20;
    static constexpr unsigned OPT_SIPS_AND_USER_URIS = 0x40;
    static constexpr unsigned OPT_PRESENT_CLIENT_CERT = 0x100;
    static constexpr unsigned OPT_USE_ALIASES = 0x200;
    static constexpr unsigned OPT_ALIAS_WITHOUT_PARAMETER = 0x400;
    static constexpr unsigned OPT_ALIAS_NEEDS_AUS = 0x800;
    static constexpr unsigned kDefaultOptions = 0x7F7;

    static constexpr int kMaxCommonNameLength = 60;
    static constexpr int kCertificateValidityDays = 365;
    static constexpr int kCertificateKeyBits = 2048;
    // sendToStreamDestination's result when a check closes the connection.
    static constexpr int SEND_REFUSED = -12;

    explicit SIPTlsIdentity(unsigned options = kDefaultOptions);
    ~SIPTlsIdentity();

    SIPTlsIdentity(const SIPTlsIdentity&) = delete;
    SIPTlsIdentity& operator=(const SIPTlsIdentity&) = delete;

    unsigned getOptions() const { return options_.load(); }
    void setOptions(unsigned options) { options_.store(options); }
    // A root beside the system's that client certificates may chain to (a
    // reference is taken; null clears).
    void setTrustedRoot(AuthCertificate* root);

    // --- the certificate we present -------------------------------------------
    // The endpoint's certificate when given (a reference added); otherwise the
    // identity's self-signed one, made on the first call with commonName (see
    // buildCertificateSipUri) and a random serial, then reused. Null when it
    // cannot be made. The caller releases.
    AuthCertificate* serverCertificate(AuthCertificate* endpointCertificate,
                                       const UniStr& commonName);
    // The common name for a self-signed certificate: "sip:" + the local
    // address when the endpoint runs the built-in registrar; else the local
    // sips URI, cut to 60 characters by randomising the user part (or the
    // whole URI when the user part is too short).
    static UniStr buildCertificateSipUri(bool runsRegistrar, const UniStr& localAddressText,
                                         const UniStr& localSipsUri);

    // --- accepted connections ---------------------------------------------------
    // The server handshake of an accepted TLS socket with the certificate: a
    // new server context attached to the socket (the socket keeps it); the
    // context (one reference for the caller) when the handshake succeeded. On
    // failure the ERROR "Disconnecting incoming TLS connection %s (cause =
    // "%s")", the socket is disconnected and null is returned. When the client
    // certificate is examined (OPT_CHECK_CLIENT) the server asks for one.
    AuthSSPI* acceptTls(DSocketTCPClient* socket, AuthCertificate* certificate);
    // RFC 5922 for the client of an accepted connection (with
    // OPT_CHECK_CLIENT): a verified certificate's SIP domains go to the
    // connection; an unverified one or none is logged, and without a
    // certificate OPT_REQUIRE_CLIENT_CERT closes the connection. False when
    // the connection is to be closed (the caller disconnects and drops it).
    bool examineClient(AuthSSPI* context, SIPRFC2616Connection* connection,
                       const UniStr& remoteText);

    // --- outgoing connections -----------------------------------------------------
    // RFC 5922 for the server of a new outgoing TLS connection (with
    // OPT_CHECK_SERVER), whose chain the client context has already verified:
    // its SIP domains go to the connection; a missing certificate
    // (OPT_REQUIRE_SERVER_CERT), an AUS it does not prove
    // (OPT_REQUIRE_AUS_MATCH), no AUS or a message that is not a request
    // close it. 0 to keep the connection; SEND_REFUSED after disconnecting it.
    int checkServer(AuthSSPI* context, SIPRFC2616Connection* connection, const UniStr& address,
                    int port, SIPMessage* message, const UniStr* aus);

    // --- certificates -------------------------------------------------------------
    // Clears the list and fills it with the SIP domains the certificate proves
    // (RFC 5922 section 7.1): subjectAltName sip: URIs without user part (with
    // OPT_SIPS_AND_USER_URIS also sips: URIs and URIs with a user part), else
    // its DNS names; without any subjectAltName, with OPT_CN_AS_DOMAIN, its
    // common name.
    void collectCertificateSipDomains(const AuthCertificate* certificate, UniStrList& list) const;

private:
    UniLogger* logger_;
    std::atomic<unsigned> options_;
    UniMutex certificateMutex_;
    AuthCertificate* ownCertificate_ = nullptr;
    AuthCertificate* trustedRoot_ = nullptr;
};
