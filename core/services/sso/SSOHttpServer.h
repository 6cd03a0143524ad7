#pragma once

#include <memory>

#include "base/text/UniStr.h"
#include "net/http/HttpServerListener.h"

class HttpResponse;
class HttpServer;
class UniLogger;

// What the loopback server hands a login's outcome to: the single-sign-on
// flow. Called on the server's worker threads.
class SSOTokenReceiver {
public:
    virtual ~SSOTokenReceiver() = default;
    // The login service's verdict for a transaction (its number as the text
    // of the request path); true when the flow accepts it for its waiting
    // transaction.
    virtual bool receivedToken(bool success, const UniStr& token, const UniStr& txnId) = 0;
    // The host of the login service the flow sent the browser to: the only
    // host an absolute "next" address may name.
    virtual UniStr loginServiceHost() = 0;
};

// The small HTTP server on 127.0.0.1 that the login service sends the browser
// back to at the end of a single-sign-on login:
//
//   /success/txnId=<n>?token=<one-time token>[&next=<address>]
//   /failure/txnId=<n>
//
// It hands the token and the transaction number to the flow and answers the
// browser: a redirect to "next", the success page, or the failure page. Any
// other path gets the server's default reply and reaches the flow not at all.
//
// "next" (percent-decoded twice) is taken only as a relative path ("/" but not
// "//" or a backslash) or an https URL on the login service's host, and
// never with a control character: anything else would send the browser to
// another site or split the response; the success page is answered instead.
// When the flow refuses the token (a wrong or stale transaction number) the
// browser gets the failure page and the request is logged as an error.
//
// Requests run on the HttpServer's worker threads (at most MAX_WORKERS); the
// handler keeps no state between them.
class SSOHttpServer : public HttpServerListener {
public:
    static constexpr const char* BIND_ADDRESS = "127.0.0.1";
    static constexpr int LAST_PORT = 65535;
    static constexpr int MAX_WORKERS = 2;
    static constexpr int IO_TIMEOUT_MS = 1000;
    static constexpr const char* SUCCESS_PATH = "/success";
    static constexpr const char* FAILURE_PATH = "/failure";
    static constexpr const char* TXN_MARK = "txnId=";
    static constexpr const char* HTML_HEADER = "Content-Type: text/html; charset=utf-8 \r\n";
    static constexpr const char* REDIRECT_STATUS = "HTTP/1.0 302 Found\r\n";
    static const char* const SUCCESS_PAGE;
    static const char* const FAILURE_PAGE;

    // receiver: the flow the requests go to (startWebServer sets it too).
    explicit SSOHttpServer(SSOTokenReceiver* receiver = nullptr);
    ~SSOHttpServer() override;
    SSOHttpServer(const SSOHttpServer&) = delete;
    SSOHttpServer& operator=(const SSOHttpServer&) = delete;

    // Listens on the first free port from firstPort to LAST_PORT; true in any
    // case (getPort says whether it runs). receiver: not owned, outlives the
    // server.
    bool startWebServer(SSOTokenReceiver* receiver, int firstPort);
    // The port listened on; -1 when the server did not start.
    int getPort() const { return port_; }

    HttpResponse handleRequest(const Url& url, const DSocketAddr& remote, int workerId) override;

    // Hands the response's TOKEN and TXNID to the flow; the result is OK when
    // the flow accepted them. A refusal turns the response into the failure
    // page. False when refused.
    bool deliverToken(bool success, HttpResponse& response);

    // Whether "next" may go into the redirect (see above).
    static bool isAcceptableNext(const UniStrAbstract& next, const UniStrAbstract& loginHost);

private:
    UniLogger* logger_;
    std::unique_ptr<HttpServer> server_;
    SSOTokenReceiver* receiver_ = nullptr;
    int port_ = -1;
};
