#pragma once

#include <string>

namespace xmpp {

class HTTPTrafficFilter;

// How one connection attempt of a Client is made.
struct ClientOptions {
    enum UseTLS {
        NeverUseTLS,
        // TLS when the server offers it, the server checked as when required;
        // in clear (with a warning) when it offers none.
        UseTLSWhenAvailable,
        RequireTLS
    };

    // Over direct TCP: STARTTLS. Over BOSH the URL's scheme decides.
    UseTLS useTLS = UseTLSWhenAvailable;
    // The host to connect to instead of the JID's domain (a name or an IP
    // literal without brackets), and its port (-1: 5222).
    std::string manualHostname;
    int manualPort = -1;
    bool useStreamCompression = true;
    // Stream management (XEP-0198) acknowledgements, without resumption.
    bool useAcks = true;
    // SASL PLAIN sends the password itself: refused on a stream without TLS.
    bool allowPLAINWithoutTLS = false;

    // BOSH (XEP-0206) instead of TCP: "http://host:port/path" or https.
    std::string boshURL;
    // BOSH through an HTTP CONNECT proxy: "http://host:port/..." (host and
    // port used), the credentials for its challenges and the filter that
    // answers them (not owned; must outlive the client).
    std::string boshHTTPConnectProxyURL;
    std::string boshHTTPConnectProxyAuthID;
    std::string boshHTTPConnectProxyAuthPassword;
    HTTPTrafficFilter* httpTrafficFilter = nullptr;

    // PEM file of further roots that the server check trusts beside the
    // system's anchors.
    std::string trustedCAFile;
    // Bound of a TCP connect, a proxy answer and a TLS handshake step.
    int connectTimeoutMs = 10000;
};

// Why a connection ended with an error. Values are logged as numbers.
struct ClientError {
    enum Type {
        UnknownError = 0,
        DomainNameResolveError = 1,
        ConnectionError = 2,
        ConnectionReadError = 3,
        ConnectionWriteError = 4,
        XMLError = 5,
        AuthenticationFailedError = 6,
        CompressionFailedError = 7,
        ServerVerificationFailedError = 8,
        NoSupportedAuthMechanismsError = 9,
        UnexpectedElementError = 10,
        ResourceBindError = 11,
        SessionStartError = 12,
        StreamError = 13,
        TLSError = 14,
        ProxyError = 15,
        // The server sent more than the bound of one element without ending it.
        StanzaTooLargeError = 16,
        // TLS was required and the server offered none.
        TLSNotOfferedError = 17,
    };

    Type type = UnknownError;
    static const char* name(Type type);
};

}  // namespace xmpp
