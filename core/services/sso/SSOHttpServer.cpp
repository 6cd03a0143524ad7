#include "services/sso/SSOHttpServer.h"

#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "base/thread/UniThread.h"
#include "net/http/HttpResponse.h"
#include "net/http/HttpServer.h"
#include "net/uri/Url.h"

namespace {

constexpr const char* kTokenField = "TOKEN";
constexpr const char* kTxnField = "TXNID";
constexpr const char* kHttpsPrefix = "https://";

bool hasControlCharacter(const UniStrAbstract& text) {
    for (int i = 0; i < text.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text.charAt(i));
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

void setPage(HttpResponse& response, const char* page) {
    response.setStatusLine(UniStr());
    response.setHeaderText(UniStr(SSOHttpServer::HTML_HEADER));
    response.setRawBody(true);
    response.setBody(UniStr(page));
}

// The response's fields as one line, the token's value hidden.
UniStr describeFields(const HttpResponse& response) {
    UniStrBuf text;
    for (int i = 0; i < response.getFieldCount(); ++i) {
        const UniStr& key = response.getKeyAt(i);
        text.append(key);
        text.append('=');
        text.append(key.equals(kTokenField) ? UniStr("***") : response.getValue(key));
        text.append("  ");
    }
    return UniStr(text);
}

}  // namespace

const char* const SSOHttpServer::SUCCESS_PAGE =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Signed in</title>"
    "</head>\n<body><h1>You are signed in. Please switch to the desktop app for further "
    "actions.</h1></body></html>\n";
const char* const SSOHttpServer::FAILURE_PAGE =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Sign-in failed"
    "</title></head>\n<body><h1>The SSO flow <b>Failed!!</b> Please retry, and switch to the "
    "desktop app for further actions.</h1></body></html>\n";

SSOHttpServer::SSOHttpServer(SSOTokenReceiver* receiver)
    : logger_(UniLogger::getLogger("TaveshCore")), receiver_(receiver) {}

SSOHttpServer::~SSOHttpServer() {
    logger_->debug("SSOHttpServer: - Destructing");
    server_.reset();
}

bool SSOHttpServer::startWebServer(SSOTokenReceiver* receiver, int firstPort) {
    receiver_ = receiver;
    DSocketAddr address;
    address.setFromIPString(BIND_ADDRESS);
    server_ = std::make_unique<HttpServer>(address, firstPort, LAST_PORT, 1, MAX_WORKERS,
                                           IO_TIMEOUT_MS, true);
    server_->setListener(this);
    if (!server_->start()) {
        logger_->error(
            "SSOHttpServer: Cannot start webserver, HTTP facilities will not be available");
        return true;
    }
    port_ = server_->getPort();
    logger_->info("SSOHttpServer: - Starting SSO HTTP Server on 127.0.0.1:%d", port_);
    UniThread::sleepMs(0);
    logger_->debug("SSOHttpServer: - Yielded");
    return true;
}

bool SSOHttpServer::isAcceptableNext(const UniStrAbstract& next, const UniStrAbstract& loginHost) {
    if (next.isEmpty() || hasControlCharacter(next) || next.indexOf('\\') >= 0) return false;
    // A path of this origin; "//host" would be another site.
    if (next.charAt(0) == '/') return next.charAt(1) != '/';
    if (!next.startsWith(kHttpsPrefix) || loginHost.isEmpty()) return false;
    const int start = static_cast<int>(std::char_traits<char>::length(kHttpsPrefix));
    int end = next.indexOfAny("/?#", start);
    if (end < 0) end = next.length();
    UniStr authority(next, start, end - start);
    // "user@host" names the host after the '@'.
    if (authority.indexOf('@') >= 0) return false;
    const int colon = authority.indexOf(':');
    if (colon >= 0) authority = authority.substring(0, colon);
    return authority.equalsIgnoreCase(UniStr(loginHost).c_str());
}

HttpResponse SSOHttpServer::handleRequest(const Url& url, const DSocketAddr& remote, int) {
    HttpResponse response;
    const UniStr path(url.getPath());
    const UniStr token = url.getQueryParameter("token");
    UniStr next = url.getQueryParameter("next");
    if (!next.isEmpty()) next = Url::formDecode(next.c_str());
    UniStr txnId;
    const int mark = path.indexOf(TXN_MARK);
    if (mark >= 0) {
        const int start = mark + static_cast<int>(std::char_traits<char>::length(TXN_MARK));
        const int slash = path.indexOf('/', start);
        txnId = UniStr(path, start, (slash < 0 ? path.length() : slash) - start);
    }

    if (path.startsWith(SUCCESS_PATH)) {
        const UniStr loginHost = receiver_ != nullptr ? receiver_->loginServiceHost() : UniStr();
        if (!next.isEmpty() && !isAcceptableNext(next, loginHost)) {
            logger_->error(
                "SSOHttpServer: a \"next\" address that is neither a path here nor on "
                "the login service's host is not followed");
            next = UniStr();
        }
        if (next.isEmpty()) {
            setPage(response, SUCCESS_PAGE);
        } else {
            response.setStatusLine(UniStr(REDIRECT_STATUS));
            response.setHeaderText(UniStr("Location: ") + next + "\r\n");
            // The browser follows the redirect; the token is not echoed.
            response.setRawBody(true);
            response.setBody(UniStr());
        }
        response.setValue(kTokenField, token.c_str());
        response.setValue(kTxnField, txnId.c_str());
        deliverToken(true, response);
    } else if (path.startsWith(FAILURE_PATH)) {
        setPage(response, FAILURE_PAGE);
        response.setValue(kTxnField, txnId.c_str());
        deliverToken(false, response);
    }

    UniStr line = UniStr("SSOHttpServer: Incoming request from ") + remote.getHostString() + ": " +
                  path + " RESULT={ " + describeFields(response) + "}";
    line = line.replaceAll(UniStr("\r"), UniStr()).replaceAll(UniStr("\n"), UniStr(" "));
    if (response.isError()) {
        logger_->error("%s", line.c_str());
    } else {
        logger_->debug("%s", line.c_str());
    }
    return response;
}

bool SSOHttpServer::deliverToken(bool success, HttpResponse& response) {
    const UniStr token = response.getValue(kTokenField);
    const UniStr txnId = response.getValue(kTxnField);
    const bool accepted = receiver_ != nullptr && receiver_->receivedToken(success, token, txnId);
    if (!accepted) {
        // The browser learns that this login did not go through.
        setPage(response, FAILURE_PAGE);
    }
    response.setResult(accepted);
    return accepted;
}
