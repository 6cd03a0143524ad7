#include "net/http/HttpAction.h"

#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/stream/Reader.h"
#include "base/thread/UniThread.h"
#include "net/http/HttpPart.h"
#include "net/http/detail/HttpClientText.h"
#include "net/http/detail/HttpReplyHeader.h"
#include "net/socket/DSocketTCPClient.h"
#include "net/socket/ReaderDSocket.h"
#include "net/socket/WriterDSocket.h"
#include "net/tls/AuthSSPI.h"
#include "net/tunnel/detail/HttpTunnelSeam.h"

namespace {

constexpr const char* kAcceptCharset = "Accept-Charset: utf-8,ISO-8859-1;q=0.9\r\n";

// Writes all of data, pausing before the rest of a partly written piece;
// false when a write takes nothing.
bool writeFully(WriterDSocket* writer, const char* data, int length) {
    int written = 0;
    while (written < length) {
        const int n = writer->writeBytes(data + written, length - written);
        if (n < 1) return false;
        written += n;
        if (written < length) UniThread::sleepMs(HttpAction::PARTIAL_WRITE_PAUSE_MS);
    }
    return true;
}

// Scheme, host and port: which server a kept connection goes to.
UniStr originOf(const Url& url) {
    UniStrBuf origin;
    origin.appendFormat("%s://%s:%d", url.getScheme(), url.getHost(), url.getPort());
    return UniStr(origin);
}

// The system's error number of a failed connect: the socket's pending error
// when it has one (the refusal of a non-blocking connect), else errno.
int connectErrorOf(DSocketTCPClient* socket) {
    const int number = errno;
    const int fd = socket->getDescriptor();
    int pending = 0;
    socklen_t length = sizeof(pending);
    if (fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending != 0) {
        return pending;
    }
    return number;
}

}  // namespace

// One request to one URL: connection, request, body, reply. run() answers
// false at the first step that fails.
class HttpAction::Attempt {
public:
    Attempt(HttpAction& action, const Url& url, const HttpTunnel* proxy)
        : action_(action), url_(url), proxy_(proxy) {}
    ~Attempt() {
        if (reader_ != nullptr) reader_->release();
        if (writer_ != nullptr) writer_->release();
        if (socket_ == nullptr) return;
        // Only a kept connection outlives its request.
        if (!action_.keepAlive_) socket_->disconnect();
        socket_->release();
    }
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

    bool run(int receiveTimeoutMs, bool* usedTunnel, unsigned* tunnelError);
    // Whether the reply ended the connection (read to its end).
    bool connectionEnded() const { return connectionEnded_; }

private:
    bool connect(unsigned* tunnelError);
    // After a failed direct connect: the proxy tunnel when a proxy is given and the
    // direct way was refused; the failure is described when that fails too.
    bool fallBackToTunnel(unsigned* tunnelError);
    // enableProxy: a tunnelled socket uses the proxy even when its settings
    // are switched off (the fallback).
    bool connectOnce(bool enableProxy);
    void describeConnectFailure(int savedErrno, unsigned* tunnelError);
    bool sendRequest();
    bool sendBody(HttpPart* body);
    bool readReply();
    bool readHeader(std::vector<char>& buffer, UniStrBuf& body);
    bool finishRead(bool knownLength, int64_t expected, int64_t received);

    HttpAction& action_;
    const Url& url_;
    const HttpTunnel* proxy_;
    DSocketTCPClient* socket_ = nullptr;
    bool tunnelled_ = false;
    WriterDSocket* writer_ = nullptr;
    ReaderDSocket* reader_ = nullptr;
    uni_detail::HttpReplyHeader header_;
    bool connectionEnded_ = false;
};

bool HttpAction::Attempt::run(int receiveTimeoutMs, bool* usedTunnel, unsigned* tunnelError) {
    tunnelled_ = uni_detail::isProxyEnabled(proxy_);
    socket_ = action_.obtainSocket(tunnelled_, proxy_);
    if (!connect(tunnelError)) return false;
    if (usedTunnel != nullptr) *usedTunnel = tunnelled_;

    HttpResponse& response = *action_.response_;
    writer_ = socket_->getWriter();
    if (writer_ == nullptr) {
        response.setValue(HttpResponse::KEY_ERROR_DESCRIPTION, "Error getting socket writer");
        return false;
    }
    reader_ = socket_->getReader();
    if (reader_ == nullptr) {
        response.setValue(HttpResponse::KEY_ERROR_DESCRIPTION, "Error getting socket reader");
        return false;
    }
    // The reader's time-out bounds sending as well as receiving.
    reader_->setTimeout(receiveTimeoutMs > 0 ? static_cast<unsigned>(receiveTimeoutMs) : 0);

    if (!sendRequest()) return false;
    // Without keep-alive the server sees the end of the request.
    if (!action_.keepAlive_) socket_->shutdownWrite();
    return readReply();
}

bool HttpAction::Attempt::connect(unsigned* tunnelError) {
    // A kept connection is used as it is, but only for the server it goes to.
    const UniStr origin = originOf(url_);
    if (socket_->isConnected()) {
        if (action_.keptOrigin_ == origin) return true;
        socket_->disconnect();
    }
    if (!connectOnce(false)) return fallBackToTunnel(tunnelError);
    if (action_.keepAlive_) action_.keptOrigin_ = origin;
    return true;
}

bool HttpAction::Attempt::fallBackToTunnel(unsigned* tunnelError) {
    int savedErrno = connectErrorOf(socket_);
    const int error = socket_->getLastError();
    if (proxy_ != nullptr && !tunnelled_ &&
        (error == DSocket::ERROR_CONNECT || error == DSocket::ERROR_RESOLVE_SETUP_SERVER)) {
        // The direct way is closed: try through the proxy.
        if (!action_.keepAlive_) socket_->disconnect();
        socket_->release();
        tunnelled_ = true;
        socket_ = action_.obtainSocket(true, proxy_);
        if (connectOnce(true)) {
            if (action_.keepAlive_) action_.keptOrigin_ = originOf(url_);
            return true;
        }
        savedErrno = connectErrorOf(socket_);
    }
    describeConnectFailure(savedErrno, tunnelError);
    return false;
}

bool HttpAction::Attempt::connectOnce(bool enableProxy) {
    // A socket whose earlier connection was closed needs a new descriptor.
    if (socket_->getDescriptor() < 0) socket_->open();
    if (AuthSSPI* context = action_.tls_.createContext(url_)) {
        socket_->setTLSContext(context);
        context->release();
    }
    if (tunnelled_) uni_detail::applyProxy(socket_, proxy_, enableProxy);
    return socket_->connect(uni_detail::connectHostOf(url_).c_str(), url_.getPort(),
                            CONNECT_TIMEOUT_MS);
}

void HttpAction::Attempt::describeConnectFailure(int savedErrno, unsigned* tunnelError) {
    UniStrBuf text;
    text.appendFormat("Cannot connect to server ErrNo=%d", savedErrno);
    if (socket_->getLastError() == DSocket::ERROR_CONNECT && tunnelError != nullptr && tunnelled_) {
        const int code = uni_detail::tunnelErrorOf(socket_);
        *tunnelError = static_cast<unsigned>(code);
        text.appendFormat(" httpTunnelError = %d", code);
    }
    if (DSocketSecurityContext* context = socket_->getTLSContext()) {
        if (auto* tls = dynamic_cast<AuthSSPI*>(context);
            tls != nullptr && tls->getLastError() != 0) {
            text.appendFormat(" (AuthSSPI: %s)", tls->getLastErrorText());
        }
        context->release();
    }
    action_.response_->setValue(HttpResponse::KEY_ERROR_DESCRIPTION, text.c_str());
}

bool HttpAction::Attempt::sendRequest() {
    HttpPart* body = action_.hasBody() ? action_.body_ : nullptr;
    const UniStr request = action_.buildRequest(url_, body);
    if (!writeFully(writer_, request.c_str(), request.length())) return false;
    return body == nullptr || sendBody(body);
}

bool HttpAction::Attempt::sendBody(HttpPart* body) {
    Reader* source = body->createReader();
    if (source == nullptr) return false;
    const bool knownLength = body->hasLength();
    const int64_t announced = knownLength ? body->getLength() : -1;
    std::vector<char> piece(IO_CHUNK_BYTES);
    int64_t sent = 0;
    bool ok = true;
    for (;;) {
        const int n = source->readBytes(piece.data(), IO_CHUNK_BYTES);
        if (n == 0 || n == END_OF_FILE) break;
        // A part that cannot be read to its end must not go out as a shorter
        // body than announced.
        if (n < 0 || (knownLength && sent + n > announced) ||
            !writeFully(writer_, piece.data(), n)) {
            ok = false;
            break;
        }
        sent += n;
    }
    source->release();
    return ok && (!knownLength || sent == announced);
}

bool HttpAction::Attempt::readReply() {
    std::vector<char> buffer(IO_CHUNK_BYTES);
    UniStrBuf body;
    if (!readHeader(buffer, body)) return false;

    HttpResponse& response = *action_.response_;
    const int64_t limit = action_.maxReplyBodyBytes_;
    const bool knownLength = header_.hasContentLength;
    const int64_t expected = header_.contentLength;
    if (knownLength ? expected > limit : body.length() > limit) return false;
    for (;;) {
        int ask = IO_CHUNK_BYTES;
        if (knownLength) {
            // Bytes beyond the announced length that came with the header stay.
            if (body.length() >= expected) break;
            if (expected - body.length() < ask) ask = static_cast<int>(expected - body.length());
        }
        const int n = reader_->readBytes(buffer.data(), ask);
        if (n < 1) {
            if (!finishRead(knownLength, expected, body.length())) return false;
            break;
        }
        if (body.length() + static_cast<int64_t>(n) > limit) return false;
        body.append(buffer.data(), n);
    }

    if (action_.parseReply_) {
        HttpAction::parseReplyFields(body, response);
    } else {
        response.setBody(body);
    }
    // An HTTP error is a failure whatever the body says.
    return !header_.isHttpError();
}

bool HttpAction::Attempt::readHeader(std::vector<char>& buffer, UniStrBuf& body) {
    UniStrBuf header;
    int headerEnd = -1;
    while (headerEnd < 0) {
        const int n = reader_->readBytes(buffer.data(), IO_CHUNK_BYTES);
        // The connection ended (or failed) before a complete header.
        if (n < 1) {
            connectionEnded_ = true;
            return false;
        }
        const int searchFrom = header.length() > 3 ? header.length() - 3 : 0;
        header.append(buffer.data(), n);
        headerEnd = uni_detail::findHeaderEnd(header.c_str(), header.length(), searchFrom);
        if (headerEnd > MAX_REPLY_HEADER_BYTES ||
            (headerEnd < 0 && header.length() > MAX_REPLY_HEADER_BYTES)) {
            return false;
        }
    }
    body.append(header.c_str() + headerEnd, header.length() - headerEnd);
    header.truncate(headerEnd);

    HttpResponse& response = *action_.response_;
    response.setHeaderText(header);
    header_ = uni_detail::parseReplyHeader(header.c_str(), header.length());
    response.setStatusCode(header_.statusCode);
    // Chunked coding (not supported) or an unreadable length: the body's end
    // cannot be found.
    return header_.isReadable();
}

bool HttpAction::Attempt::finishRead(bool knownLength, int64_t expected, int64_t received) {
    const int error = reader_->getLastError();
    if (error != NO_ERROR && error != END_OF_FILE) return false;
    connectionEnded_ = true;
    // A body cut short of its announced length is not a reply.
    return !knownLength || received >= expected;
}

// --- the engine ------------------------------------------------------------------

void HttpAction::parseReplyFields(const UniStrAbstract& body, HttpResponse& response) {
    const std::string_view text = body.view();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0 || equals + 1 >= line.size()) continue;
        const UniStr key = UniStr(line.data(), static_cast<int>(equals)).trim(" ");
        // Blanks (or a NUL) before "=" are no key either.
        if (key.isEmpty()) continue;
        const UniStr value =
            UniStr(line.data() + equals + 1, static_cast<int>(line.size() - equals - 1)).trim(" ");
        response.setValue(key, value.c_str());
    }
}

HttpAction::HttpAction() : headers_(), logger_(UniLogger::getLogger("dedizezuvozav.HttpAction")) {}

HttpAction::HttpAction(const UrlList& urls) : HttpAction() {
    urls_ = urls;
}

HttpAction::HttpAction(const HttpAction& other) : HttpAction() {
    copyFrom(other);
}

HttpAction& HttpAction::operator=(const HttpAction& other) {
    if (this != &other) copyFrom(other);
    return *this;
}

HttpAction::~HttpAction() {
    delete response_;
    releaseSocket();
    clearBody();
}

void HttpAction::copyFrom(const HttpAction& other) {
    urls_ = other.urls_;
    currentIndex_ = other.currentIndex_;
    params_ = other.params_;
    keepAlive_ = other.keepAlive_;
    parseReply_ = other.parseReply_;
    maxReplyBodyBytes_ = other.maxReplyBodyBytes_;
    tls_ = other.tls_;
    if (other.socket_ != nullptr) other.socket_->addRef();
    releaseSocket();
    socket_ = other.socket_;
    tunnelled_ = other.tunnelled_;
    keptOrigin_ = other.keptOrigin_;
    setBody(other.body_);
    headers_.clear();
    delete response_;
    response_ = nullptr;
}

void HttpAction::setUrls(const UrlList& urls) {
    urls_ = urls;
    currentIndex_ = 0;
}

bool HttpAction::addParameter(const char* name, const char* value, bool encode) {
    if (name == nullptr || value == nullptr) return false;
    if (params_.length() > 0) params_.append('&');
    if (encode) {
        params_.append(Url::formEncode(name));
        params_.append('=');
        params_.append(Url::formEncode(value));
    } else {
        params_.append(name);
        params_.append('=');
        params_.append(value);
    }
    return true;
}

bool HttpAction::addParameter(const UniStr& name, const UniStr& value, bool encode) {
    return addParameter(name.c_str(), value.c_str(), encode);
}

bool HttpAction::addRawParameter(const char* text) {
    if (params_.length() > 0) params_.append('&');
    if (text != nullptr) params_.append(text);
    return true;
}

bool HttpAction::addRawParameter(const UniStr& text) {
    return addRawParameter(text.c_str());
}

void HttpAction::clearParameters() {
    params_.setLength(0);
}

bool HttpAction::addHeader(const char* line) {
    if (line == nullptr) return false;
    // A line with CR or LF would add header lines of its own.
    for (const char* p = line; *p != '\0'; ++p) {
        if (*p == '\r' || *p == '\n') return false;
    }
    return headers_.addCString(line);
}

void HttpAction::setBody(HttpPart* body) {
    if (body != nullptr) body->addRef();
    HttpPart* previous = body_;
    body_ = body;
    if (previous != nullptr) previous->release();
}

void HttpAction::clearBody() {
    setBody(nullptr);
}

bool HttpAction::hasBody() const {
    return body_ != nullptr && !body_->isEmpty();
}

bool HttpAction::setKeepAlive() {
    keepAlive_ = true;
    if (socket_ == nullptr) {
        socket_ = uni_detail::newHttpSocket(tunnelled_, nullptr);
        socket_->setNoDelay(true);
    }
    return true;
}

void HttpAction::setCertificateChecker(AuthCertificateChecker* checker) {
    tls_.setChecker(checker);
}

bool HttpAction::addTrustedCertificate(AuthCertificate* root) {
    return tls_.addTrustedRoot(root);
}

void HttpAction::setTrustAnchor(AuthCertificate* anchor) {
    tls_.setTrustAnchor(anchor);
}

void HttpAction::setPeerName(const UniStr& name) {
    tls_.setPeerName(name);
}

void HttpAction::setMaxReplyBodySize(int bytes) {
    maxReplyBodyBytes_ = bytes < 0 ? 0 : bytes;
}

void HttpAction::releaseSocket() {
    if (socket_ == nullptr) return;
    socket_->release();
    socket_ = nullptr;
}

DSocketTCPClient* HttpAction::obtainSocket(bool tunnelled, const HttpTunnel* proxy) {
    if (!keepAlive_) {
        DSocketTCPClient* socket = uni_detail::newHttpSocket(tunnelled, proxy);
        socket->setNoDelay(true);
        return socket;
    }
    if (socket_ != nullptr && tunnelled_ != tunnelled) {
        if (socket_->isConnected()) socket_->disconnect();
        releaseSocket();
    }
    if (socket_ == nullptr) {
        socket_ = uni_detail::newHttpSocket(tunnelled, proxy);
        socket_->setNoDelay(true);
        tunnelled_ = tunnelled;
    }
    socket_->addRef();
    return socket_;
}

UniStr HttpAction::buildRequest(const Url& url, HttpPart* body) {
    UniStrBuf text;
    const char* version = keepAlive_ ? "HTTP/1.1" : "HTTP/1.0";
    text.appendFormat("%s %s %s\r\n", body != nullptr ? "POST" : "GET",
                      uni_detail::requestTarget(url).c_str(), version);
    text.append(kAcceptCharset);
    text.appendFormat("User-Agent: Quenbit-HttpAction/1.5 (%s)\r\n",
                      uni_detail::userAgentSystem().c_str());
    text.appendFormat("Host: %s:%d\r\n", url.getHost(), url.getPort());
    if (body != nullptr) {
        if (!body->getContentType().isEmpty()) {
            text.appendFormat("Content-Type: %s\r\n", body->getContentType().c_str());
        }
        if (body->hasLength()) {
            text.appendFormat("Content-Length: %lld\r\n",
                              static_cast<long long>(body->getLength()));
        }
    }
    if (keepAlive_) text.append("Keep-Alive: 300\r\nConnection: keep-alive\r\n");
    for (int i = 0; i < headers_.size(); ++i) {
        text.append(headers_.get(i));
        text.append("\r\n");
    }
    text.append("\r\n");
    headers_.clear();
    return UniStr(text);
}

HttpResponse* HttpAction::execute(int receiveTimeoutMs, const HttpTunnel* proxy, int startIndex,
                                  bool* usedTunnel, unsigned* tunnelError) {
    const int count = urls_.size();
    if (count == 0) return response_;
    const bool stopAfterFirst = startIndex >= 0;
    const int first = startIndex >= 0 && startIndex < count ? startIndex : 0;
    currentIndex_ = first;

    for (int i = first; i < count; ++i) {
        Url url = urls_.getAt(i);
        if (!url.isValid()) url.setScheme("http");
        if (params_.length() > 0) url.addQueryString(params_.c_str());
        delete response_;
        response_ = new HttpResponse(url);
        if (!url.isValid() || !uni_detail::isSendableUrl(url)) {
            logger_->info("HttpAction %p skips invalid URL %s", static_cast<void*>(this),
                          uni_detail::maskUrl(url).c_str());
            continue;
        }
        if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
            logger_->debug("HttpAction %p %s %s", static_cast<void*>(this),
                           hasBody() ? "POST" : "GET", uni_detail::maskUrl(url).c_str());
        }

        bool ok;
        bool connectionEnded;
        {
            Attempt attempt(*this, url, proxy);
            ok = attempt.run(receiveTimeoutMs, usedTunnel, tunnelError);
            connectionEnded = attempt.connectionEnded();
        }
        if (keepAlive_ && socket_ != nullptr && (!ok || connectionEnded)) {
            // After a failure the stream's position is unknown, and a read to
            // the end leaves nothing to reuse.
            socket_->disconnect();
        }
        if (!ok) response_->setResult(false);

        if (response_->isError()) {
            if (logger_->isEnabledFor(UniLogger::LEVEL_INFO)) {
                logger_->info("HttpAction %p %s failed: status %d, %s", static_cast<void*>(this),
                              uni_detail::maskUrl(url).c_str(), response_->getStatusCode(),
                              response_->getValue(HttpResponse::KEY_ERROR_DESCRIPTION).c_str());
            }
            if (!stopAfterFirst) continue;
        }
        currentIndex_ = i;
        break;
    }
    return response_;
}

UniStr HttpAction::describe() const {
    UniStrBuf text;
    text.append("GET ");
    for (int i = 0; i < urls_.size(); ++i) {
        if (i > 0) text.append(';');
        const Url* url = urls_.get(i);
        if (url != nullptr) text.append(uni_detail::maskUrl(*url));
    }
    text.append(' ');
    text.append(uni_detail::maskParameters(params_.view()));
    return UniStr(text);
}
