#pragma once

#include "net/http/detail/HttpTlsSettings.h"
#include "net/uri/Url.h"

class AuthCertificate;
class AuthCertificateChecker;
class DSocketTCPClient;
class HttpGetListener;
class ReaderDSocket;
class HttpTunnel;

// Downloads one URL with a single HTTP/1.0 GET and streams the reply body to a
// listener as it arrives, so that large files are never held in memory. The
// result is the number of body bytes received or a negative code.
//
// For "https" the server is verified as the TLS context does it: its chain
// against the trusted roots (the system's and addTrustedCertificate's) and
// its name against the URL's host; the verify mode and the certificate
// checker can only add to that check (see AuthSSPI).
//
// One download at a time; the listener runs on the downloading thread.
class HttpGet {
public:
    // Results of download besides the byte count.
    static constexpr int RESULT_CONNECT_FAILED = -1;
    // No reader, a reader in error, a read error, a connection that ended
    // before the reply header was complete, or a reply that cannot be read
    // safely (chunked transfer coding, a malformed Content-Length).
    static constexpr int RESULT_READ_FAILED = -2;
    static constexpr int RESULT_WRITE_FAILED = -3;
    // The reply header did not end within HEADER_BUFFER_BYTES.
    static constexpr int RESULT_HEADER_TOO_LONG = -4;
    // The connection ended after another number of body bytes than announced.
    static constexpr int RESULT_LENGTH_MISMATCH = -5;
    static constexpr int RESULT_STOPPED = -6;

    static constexpr int HEADER_BUFFER_BYTES = 65536;
    static constexpr int CONNECT_TIMEOUT_MS = 5000;

    // Copies the URL and keeps the listener (reference added; null allowed:
    // the body is then only counted).
    HttpGet(const Url& url, HttpGetListener* listener);
    // Releases the listener, the checker and the trusted roots.
    virtual ~HttpGet();
    HttpGet(const HttpGet&) = delete;
    HttpGet& operator=(const HttpGet&) = delete;

    // Handed to the TLS context (AuthSSPI::setVerifyMode); initially 0.
    virtual void setTlsVerifyMode(int mode);
    // Releases the previous checker and keeps this one (reference added; null
    // allowed).
    virtual void setCertificateChecker(AuthCertificateChecker* checker);
    // A root that the server check trusts beside the system's (reference
    // added), for private CAs; false for null.
    bool addTrustedCertificate(AuthCertificate* root);
    // The one anchor the server's chain must end at (reference added; null
    // clears): the system's roots and the added ones no longer count.
    void setTrustAnchor(AuthCertificate* anchor);

    // Connects (through the proxy when given and enabled), sends the request,
    // streams the reply; the body byte count or one of the RESULT_ codes.
    // The socket is released before the return in every case.
    int download(int receiveTimeoutMs, const HttpTunnel* proxy);

    const Url& getUrl() const { return url_; }

private:
    int exchange(DSocketTCPClient* socket, int receiveTimeoutMs);
    int readReply(ReaderDSocket* reader);

    Url url_;
    HttpGetListener* listener_;
    uni_detail::HttpTlsSettings tls_;
};
