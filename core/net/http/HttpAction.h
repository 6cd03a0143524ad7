#pragma once

#include "base/text/UniStr.h"
#include "base/text/UniStrBuf.h"
#include "base/text/UniStrList.h"
#include "net/http/HttpResponse.h"
#include "net/http/detail/HttpTlsSettings.h"
#include "net/uri/UrlList.h"

class AuthCertificate;
class AuthCertificateChecker;
class DSocketTCPClient;
class HttpPart;
class HttpTunnel;
class ReaderDSocket;
class UniLogger;
class WriterDSocket;

// One service request against a list of alternative server URLs: a GET, or a
// POST when a body part is set, over a plain or TLS connection, directly or
// through the HTTP proxy tunnel. The reply body's "key=value" lines become the
// fields of an HttpResponse; a reply is a success only when its status is not
// an HTTP error (4xx, 5xx) and its field "res" is "OK". The URLs are tried in
// order until one succeeds (or only one, see execute).
//
// Replies are read by their Content-Length or to the end of the connection;
// the header is bounded by MAX_REPLY_HEADER_BYTES and the body by
// setMaxReplyBodySize. Chunked transfer coding is not supported: such a reply
// fails the attempt.
//
// For "https" the server is verified as the TLS context does it (chain
// against the trusted roots, name against the URL's host); the verify mode
// and certificate checker only add to that (see AuthSSPI).
//
// Parameters and URL queries never reach a log line in the clear: describe()
// and the engine's log lines show every parameter value as "***".
//
// Used by one thread at a time; execute blocks it.
class HttpAction {
public:
    static constexpr int CONNECT_TIMEOUT_MS = 5000;
    static constexpr int IO_CHUNK_BYTES = 16384;
    static constexpr int MAX_REPLY_HEADER_BYTES = 65536;
    static constexpr int DEFAULT_MAX_REPLY_BODY_BYTES = 16 * 1024 * 1024;
    // Pause before writing the rest of a partly written body piece.
    static constexpr int PARTIAL_WRITE_PAUSE_MS = 20;

    // A reply body's "key=value" lines as the response's fields: lines end at
    // CR or LF, empty lines and lines without a key or without anything after
    // "=" are skipped, key and value are trimmed of spaces, a later key
    // replaces an earlier one.
    static void parseReplyFields(const UniStrAbstract& body, HttpResponse& response);

    HttpAction();
    explicit HttpAction(const UrlList& urls);
    // Copies URLs, index, parameters, flags and TLS settings and shares the
    // kept socket and the body (references added); header lines and the
    // response are not copied.
    HttpAction(const HttpAction& other);
    HttpAction& operator=(const HttpAction& other);
    // Deletes the response, releases socket, checker and body.
    ~HttpAction();

    // Replaces the URL list by a copy; the current index becomes 0.
    void setUrls(const UrlList& urls);
    const UrlList& getUrls() const { return urls_; }

    // Appends name=value to the parameters ("&" between entries), both
    // form-encoded with encode. False when name or value is null.
    bool addParameter(const char* name, const char* value, bool encode);
    bool addParameter(const UniStr& name, const UniStr& value, bool encode);
    // Appends already encoded text unchanged; true.
    bool addRawParameter(const char* text);
    bool addRawParameter(const UniStr& text);
    void clearParameters();
    // The parameters as they go into every URL's query. Not for log lines.
    const UniStrBuf& getParameters() const { return params_; }

    // An extra header line (without CRLF) for the next request built; lines
    // holding CR or LF are refused (false). The list empties once a request
    // text has been built.
    bool addHeader(const char* line);
    int getHeaderCount() const { return headers_.size(); }

    // Releases the previous body part and keeps this one (reference added).
    void setBody(HttpPart* body);
    void clearBody();
    // A body part is set and not empty: the request is a POST.
    bool hasBody() const;

    // HTTP/1.1 requests over one kept connection from now on; true.
    bool setKeepAlive();
    bool isKeepAlive() const { return keepAlive_; }
    // When false the reply body is stored unparsed in the response's body.
    void setParseReply(bool on) { parseReply_ = on; }
    bool getParseReply() const { return parseReply_; }
    // Handed to every TLS context (AuthSSPI::setVerifyMode); initially 0.
    void setTlsVerifyMode(int mode) { tls_.setVerifyMode(mode); }
    int getTlsVerifyMode() const { return tls_.getVerifyMode(); }
    // Releases the previous checker and keeps this one (reference added; null
    // allowed).
    void setCertificateChecker(AuthCertificateChecker* checker);
    // A root that the server check trusts beside the system's (reference
    // added), for private CAs; false for null.
    bool addTrustedCertificate(AuthCertificate* root);
    // The one certificate the server's chain must end at (a CA, or the
    // server's own certificate), in place of the system's roots and the added
    // ones (reference added; null goes back to the roots).
    void setTrustAnchor(AuthCertificate* anchor);
    // The name (or IP literal) the server's certificate must carry, in place
    // of the URL's host: for URLs that carry an address found for a name.
    // Empty: the URL's host.
    void setPeerName(const UniStr& name);
    const UniStr& getPeerName() const { return tls_.getPeerName(); }
    AuthCertificate* getTrustAnchor() const { return tls_.getTrustAnchor(); }
    // Bound of a reply body in bytes (at least 0); a longer reply fails.
    void setMaxReplyBodySize(int bytes);

    // Performs the request and returns the response, owned by the engine
    // until the next execute or its destruction. startIndex in range starts
    // there (else at 0); a negative startIndex goes on to the next URL after
    // a failure, a non-negative one stops after the first URL tried. The
    // proxy, when given and enabled, is used at once, otherwise only when a
    // direct connection fails. usedTunnel receives whether the tunnel carried
    // the request; tunnelError the tunnel's error code when it failed. With
    // an empty URL list nothing happens and the previous response is
    // returned.
    HttpResponse* execute(int receiveTimeoutMs, const HttpTunnel* proxy = nullptr,
                          int startIndex = -1, bool* usedTunnel = nullptr,
                          unsigned* tunnelError = nullptr);
    HttpResponse* getResponse() const { return response_; }
    int getCurrentIndex() const { return currentIndex_; }

    // For logs: "GET ", the URL texts joined by ";", " ", then the parameters;
    // every parameter value, in the URLs' queries too, as "***".
    UniStr describe() const;

private:
    class Attempt;

    void copyFrom(const HttpAction& other);
    void releaseSocket();
    DSocketTCPClient* obtainSocket(bool tunnelled, const HttpTunnel* proxy);
    UniStr buildRequest(const Url& url, HttpPart* body);

    UrlList urls_;
    UniStrBuf params_;
    UniStrList headers_;
    int currentIndex_ = 0;
    HttpPart* body_ = nullptr;
    DSocketTCPClient* socket_ = nullptr;
    bool tunnelled_ = false;
    // The server the kept connection goes to ("scheme://host:port").
    UniStr keptOrigin_;
    bool keepAlive_ = false;
    bool parseReply_ = true;
    int maxReplyBodyBytes_ = DEFAULT_MAX_REPLY_BODY_BYTES;
    uni_detail::HttpTlsSettings tls_;
    HttpResponse* response_ = nullptr;
    UniLogger* logger_;
};
