#include "chat/manager/XmppProxyChallenge.h"

#include <strings.h>

#include "base/text/UniStrBuf.h"

#include "base/logging/UniLogger.h"
#include "net/auth/HttpProxyAuth.h"

namespace {

// The value of the first "Connection:" field (any letter case) up to its
// line end, trimmed of spaces; false without such a field.
bool connectionFieldOf(const std::string& response, std::string& value) {
    static const char kName[] = "connection:";
    const size_t nameLength = sizeof(kName) - 1;
    for (size_t at = 0; at + nameLength <= response.size(); ++at) {
        if (strncasecmp(response.c_str() + at, kName, nameLength) != 0) continue;
        const size_t end = response.find("\r\n", at + nameLength);
        if (end == std::string::npos) return false;
        value = response.substr(at + nameLength, end - at - nameLength);
        const size_t first = value.find_first_not_of(' ');
        const size_t last = value.find_last_not_of(' ');
        value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
        return true;
    }
    return false;
}

// An authorisation line is one header line: no control character before its
// final CR LF. The authenticator copies parts of the proxy's challenge (a
// Digest nonce, realm, opaque) into it, so a proxy could otherwise add lines
// to our request.
bool isOneHeaderLine(const UniStr& line) {
    const std::string text = line.c_str();
    const size_t end = text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0
                           ? text.size() - 2
                           : text.size();
    for (size_t i = 0; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return end > 0;
}

}  // namespace

void XmppProxyChallenge::setTarget(const UniStr& server, int port) {
    server_ = server;
    port_ = port;
}

void XmppProxyChallenge::setCredentials(const UniStr& user, const UniStr& password,
                                        const UniStr& host) {
    user_ = user;
    password_ = password;
    host_ = host;
}

UniStr XmppProxyChallenge::requestWith(const UniStr& headerLine) const {
    UniStrBuf text;
    text.appendFormat("CONNECT %s:%d HTTP/1.1\r\nHOST: %s:%d\r\n", server_.c_str(), port_,
                      server_.c_str(), port_);
    if (!headerLine.isEmpty()) text.append(headerLine);
    text.append("\r\n");
    return UniStr(text);
}

void XmppProxyChallenge::filter(const std::string& response, std::string& newRequest, bool& close,
                                UniLogger* logger) {
    if (logger != nullptr) {
        logger->info("XmppManagerImpl::filterHTTPResponseHeader IN %s", response.c_str());
    }
    if (request_.isEmpty()) request_ = requestWith(UniStr());
    HttpAuthCredentials credentials;
    credentials.user = user_;
    credentials.password = password_;
    credentials.host = host_;
    int reason = HTTP_AUTH_FAILURE_REASON_UNKNOWN;
    UniStr headerLine;
    const int status = handleChallenge(credentials, request_, UniStr(response.c_str()), &reason,
                                       headerLine, logger);
    if (status == HTTP_AUTH_STATUS_RESEND_WITH_CREDENTIALS && !headerLine.isEmpty() &&
        !isOneHeaderLine(headerLine)) {
        if (logger != nullptr) {
            logger->warn(
                "PRIM proxy challenge not answered: its answer would not be one header line");
        }
    } else if (status == HTTP_AUTH_STATUS_RESEND_WITH_CREDENTIALS && !headerLine.isEmpty()) {
        // The line ends in CR LF already when the authenticator writes it so.
        UniStr line = headerLine;
        if (!line.endsWith("\r\n")) {
            UniStrBuf withEnd(line);
            withEnd.append("\r\n");
            line = UniStr(withEnd);
        }
        request_ = requestWith(line);
        newRequest = request_.c_str();
        std::string connection;
        if (connectionFieldOf(response, connection))
            close = strcasecmp(connection.c_str(), "close") == 0;
        return;
    }
    request_ = UniStr();
    newRequest.clear();
}
